// The byte layout through which a fuzz input describes a whole queue directory, shared
// by the queue fuzz target (decoding) and the seed writer (encoding).
//
// An input is a sequence of records, at most kMaxEntries of them:
//
//   byte   h      bits 0-4: name length L (0..31); bit 5: append ".q" to the name;
//                 bit 6: make a directory of that name instead of a file; bit 7: the
//                 content is padded (below)
//   L == 0 byte   a segment number 0..255; the name is its zero-filled form ("00000007.q")
//   L > 0  L bytes the name; "/" and NUL become "_", "." and ".." get a leading "_"
//   3 bytes       content size, little-endian (a directory takes no content bytes)
//   size bytes    the content, cut short by the end of the input
//   bit 7: 3 bytes a padding count P, little-endian: P bytes of a fixed pattern
//                 (byte i of the padding is i * 131 + 7, taken modulo 256) follow the
//                 content in the file, so that a short input makes long bodies; P is
//                 taken modulo kMaxPadding + 1 (256 KiB), which keeps each input cheap
//
// A later entry of the same name replaces an earlier one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tavorne::fuzz {

struct QueueEntry {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool directory = false;
    // Bytes of the padding pattern that follow `bytes` in the file.
    std::size_t padding = 0;
};

inline constexpr std::size_t kMaxEntries = 8;
inline constexpr std::uint8_t kNameLengthMask = 0x1F;
inline constexpr std::uint8_t kAppendSuffix = 0x20;
inline constexpr std::uint8_t kDirectory = 0x40;
inline constexpr std::uint8_t kPadded = 0x80;
inline constexpr std::size_t kMaxPadding = std::size_t{256} << 10;

// Fills `n` bytes at `out` with byte(i), a pattern that repeats every 256 bytes: the
// first 256 computed, the rest copied in doubling runs (no per-byte work, which the
// fuzzer's instrumentation of a loop would make costly).
template <class Byte>
inline void fillRepeating(std::uint8_t* out, std::size_t n, Byte byte) {
    const std::size_t first = n < 256 ? n : 256;
    for (std::size_t i = 0; i < first; ++i) out[i] = byte(i);
    for (std::size_t done = first; done < n;) {
        const std::size_t run = done < n - done ? done : n - done;
        std::memcpy(out + done, out, run);
        done += run;
    }
}

inline std::uint8_t paddingByte(std::size_t i) { return static_cast<std::uint8_t>(i * 131 + 7); }

// The whole content of a file entry: its bytes, then its padding.
inline std::vector<std::uint8_t> fileContent(const QueueEntry& e) {
    std::vector<std::uint8_t> out(e.bytes.size() + e.padding);
    if (!e.bytes.empty()) std::memcpy(out.data(), e.bytes.data(), e.bytes.size());
    fillRepeating(out.data() + e.bytes.size(), e.padding, [](std::size_t i) { return paddingByte(i); });
    return out;
}

inline std::string zeroFilledName(unsigned number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08u.q", number);
    return buf;
}

inline std::vector<QueueEntry> decodeQueueInput(const std::uint8_t* data, std::size_t size) {
    std::vector<QueueEntry> entries;
    std::size_t at = 0;
    while (at < size && entries.size() < kMaxEntries) {
        const std::uint8_t h = data[at++];
        QueueEntry e;
        e.directory = (h & kDirectory) != 0;
        const std::size_t nameLength = h & kNameLengthMask;
        if (nameLength == 0) {
            if (at >= size) break;
            e.name = zeroFilledName(data[at++]);
        } else {
            if (size - at < nameLength) break;
            for (std::size_t i = 0; i < nameLength; ++i) {
                const char c = static_cast<char>(data[at + i]);
                e.name.push_back(c == '/' || c == '\0' ? '_' : c);
            }
            at += nameLength;
            if (e.name == "." || e.name == "..") e.name.insert(0, "_");
            if ((h & kAppendSuffix) != 0) e.name += ".q";
        }
        if (!e.directory) {
            if (size - at < 3) break;
            std::size_t length = static_cast<std::size_t>(data[at]) |
                                 (static_cast<std::size_t>(data[at + 1]) << 8) |
                                 (static_cast<std::size_t>(data[at + 2]) << 16);
            at += 3;
            if (length > size - at) length = size - at;
            e.bytes.assign(data + at, data + at + length);
            at += length;
            if ((h & kPadded) != 0 && size - at >= 3) {
                e.padding = static_cast<std::size_t>(data[at]) | (static_cast<std::size_t>(data[at + 1]) << 8) |
                            (static_cast<std::size_t>(data[at + 2]) << 16);
                e.padding %= kMaxPadding + 1;
                at += 3;
            }
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The inverse for well-formed entries: names of the zero-filled form of 0..255 take
// the short form, other names are written out (at most 31 bytes before ".q").
inline std::vector<std::uint8_t> encodeQueueInput(const std::vector<QueueEntry>& entries) {
    std::vector<std::uint8_t> out;
    for (const QueueEntry& e : entries) {
        std::uint8_t h = e.directory ? kDirectory : 0;
        if (!e.directory && e.padding > 0) h |= kPadded;
        bool shortForm = false;
        for (unsigned n = 0; n < 256 && !shortForm; ++n) shortForm = e.name == zeroFilledName(n);
        if (shortForm) {
            out.push_back(h);
            out.push_back(static_cast<std::uint8_t>(std::stoul(e.name)));
        } else {
            std::string name = e.name;
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".q") == 0) {
                name.resize(name.size() - 2);
                h |= kAppendSuffix;
            }
            if (name.size() > kNameLengthMask) name.resize(kNameLengthMask);
            h |= static_cast<std::uint8_t>(name.size());
            out.push_back(h);
            out.insert(out.end(), name.begin(), name.end());
        }
        if (!e.directory) {
            const std::size_t n = e.bytes.size() & 0xFFFFFFu;
            out.push_back(static_cast<std::uint8_t>(n));
            out.push_back(static_cast<std::uint8_t>(n >> 8));
            out.push_back(static_cast<std::uint8_t>(n >> 16));
            out.insert(out.end(), e.bytes.begin(), e.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (e.padding > 0) {
                const std::size_t p = e.padding & 0xFFFFFFu;
                out.push_back(static_cast<std::uint8_t>(p));
                out.push_back(static_cast<std::uint8_t>(p >> 8));
                out.push_back(static_cast<std::uint8_t>(p >> 16));
            }
        }
    }
    return out;
}

}  // namespace tavorne::fuzz
