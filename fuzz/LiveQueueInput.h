// The byte layout through which a fuzz input describes a queue and the changes a live
// writer makes to it between peeks, shared by the live queue target (decoding, and
// the model of the files) and the seed writer (encoding, LiveInputWriter).
//
// An input is the queue, then steps until the input ends (at most kMaxSteps):
//
//   byte   S          1 + S % 4 segment files, numbered 1 to that, in zero-filled names
//   per file: byte    F % 7 frames, each:
//     byte flags      bit 0: removed; bit 1: a wrong magic; bit 2: a length delta byte
//                     follows; bit 3: a body-length delta byte follows; bit 4: body
//                     length -1 (unset); bits 5-7: label length, 30 bytes a step
//     byte            priority (signed)
//     2 bytes         body size, little-endian, of which the low 14 bits count (0 to 16,383)
//     [byte]          signed delta added to the stored length (560 + body size)
//     [byte]          signed delta added to the stored body length (the body size)
//
//   step: byte op (op % 10), then:
//     0 PeekHeader, 1 PeekBody     byte position (taken modulo the open count + 1)
//     2 Truncate                   byte file, 2 bytes: the new size as a fraction
//                                  (value / 65,536) of the current size
//     3 RewriteField               byte file, byte frame, byte field (low 4 bits: see
//                                  kFieldOffsets; bit 7: a 4-byte value follows, else a
//                                  signed delta byte added to the value there)
//     4 ReplaceByRename            byte file, byte frame, 2 bytes signed body size
//                                  change; a new file with that body grown or shrunk (the
//                                  frames after it moved, their lengths consistent) is
//                                  renamed over the old one
//     5 ResizeBody                 the same arguments, written into the same file
//     6 Unlink                     byte file
//     7 DirectoryInPlace           byte file: a directory replaces the file
//     8 Append                     byte file, 2 bytes body size (low 14 bits): a frame
//                                  appended to the file
//     9 Restore                    byte file: the file as it was at the open, renamed
//                                  into place
// Files and frames are taken modulo the number there is; a change that has nothing to
// change (no frame, no file, a field past the end) does nothing.
//
// Each generated frame's first guid names it: byte 0 is 0x54, byte 1 the file, bytes
// 2 to 5 the frame's offset (little-endian), bytes 6 to 15 a hash of both.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "QueueFiles.h"
#include "QueueInput.h"  // fillRepeating

namespace tavorne::fuzz::live {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeadSize = 9 + 560;
inline constexpr std::size_t kMaxSteps = 256;
inline constexpr std::size_t kMaxBody = 0x3FFF;

enum class Op : std::uint8_t {
    PeekHeader, PeekBody, Truncate, RewriteField, ReplaceByRename, ResizeBody, Unlink, DirectoryInPlace, Append, Restore
};
inline constexpr unsigned kOpCount = 10;

// Fields a RewriteField step writes: offset in the frame and width (1 or 4 bytes).
struct Field {
    std::size_t offset;
    std::size_t width;
};
inline constexpr std::array<Field, 10> kFields = {{
    {0, 4},              // magic
    {4, 1},              // removed
    {5, 4},              // length
    {9, 1},              // priority
    {9 + 1, 1},          // first byte of the first guid
    {9 + 34, 4},         // timestamp
    {9 + 43, 1},         // first label byte
    {9 + 18 + 15, 1},    // last byte of the second guid
    {9 + 556, 4},        // bodyLength
    {kHeadSize, 1},      // first body byte
}};

inline void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t getU32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

inline std::array<std::uint8_t, 10> identityHash(std::size_t file, std::size_t offset) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint64_t v : {static_cast<std::uint64_t>(file), static_cast<std::uint64_t>(offset)}) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    std::array<std::uint8_t, 10> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(h >> (8 * (i % 8)));
        if (i == 7) h = h * 6364136223846793005ull + 1442695040888963407ull;
    }
    return out;
}

inline bool decodeIdentity(const std::uint8_t* guid, std::size_t& file, std::size_t& offset) {
    if (guid[0] != 0x54) return false;
    file = guid[1];
    offset = static_cast<std::size_t>(guid[2]) | (static_cast<std::size_t>(guid[3]) << 8) |
             (static_cast<std::size_t>(guid[4]) << 16) | (static_cast<std::size_t>(guid[5]) << 24);
    const auto hash = identityHash(file, offset);
    return std::equal(hash.begin(), hash.end(), guid + 6);
}

// The 36-character text of a stored 16-byte guid: groups of b3..b0, b5 b4, b7 b6, b9 b8
// and b10..b15, lower-case hexadecimal.
inline std::array<char, 37> guidText(const std::uint8_t* g) {
    static constexpr std::array<int, 16> kOrder = {3, 2, 1, 0, 5, 4, 7, 6, 9, 8, 10, 11, 12, 13, 14, 15};
    std::array<char, 37> out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        std::snprintf(out.data() + at, 3, "%02x", g[kOrder[i]]);
        at += 2;
    }
    return out;
}
// Its inverse; false for a text that is not of that form.
inline bool parseGuidText(const char* text, std::uint8_t* g) {
    const auto text16 = [&](std::size_t at, std::uint8_t& v) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            const char c = text[at + i];
            if (c >= '0' && c <= '9') value = value * 16 + static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
            else return false;
        }
        v = static_cast<std::uint8_t>(value);
        return true;
    };
    static constexpr std::array<int, 16> kOrder = {3, 2, 1, 0, 5, 4, 7, 6, 9, 8, 10, 11, 12, 13, 14, 15};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[at++] != '-') return false;
        }
        if (!text16(at, g[kOrder[i]])) return false;
        at += 2;
    }
    return true;
}

// One segment file as the writer left it: its kind, bytes and where it put frames.
struct File {
    enum class Kind { Regular, Missing, Directory };
    Kind kind = Kind::Regular;
    Bytes bytes;
    std::vector<std::size_t> frames;  // offsets of the frames written, ascending
    Bytes atOpen;                     // the bytes at the open, for Restore
    std::vector<std::size_t> framesAtOpen;
};

struct Queue {
    std::vector<File> files;
    std::string name(std::size_t i) const { return zeroFilled(i + 1); }
    std::size_t frameCount() const {
        std::size_t n = 0;
        for (const File& f : files) n += f.frames.size();
        return n;
    }
    std::size_t largestFile() const {
        std::size_t n = 0;
        for (const File& f : files) n = std::max(n, f.bytes.size());
        return n;
    }
    static std::string zeroFilled(std::size_t number) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%08zu.q", number);
        return buf;
    }
};

inline std::uint8_t bodyByte(std::size_t file, std::size_t offset, std::size_t i) {
    return static_cast<std::uint8_t>(i * 131 + offset * 7 + file * 29 + 3);
}

struct FrameChoice {
    std::uint8_t flags = 0;
    std::int8_t priority = 0;
    std::size_t bodySize = 0;
    std::int8_t lengthDelta = 0;
    std::int8_t bodyLengthDelta = 0;
};

// Appends a generated frame at the end of `f` (file number `file`).
inline void appendFrame(File& f, std::size_t file, const FrameChoice& c) {
    const std::size_t at = f.bytes.size();
    f.frames.push_back(at);
    f.bytes.resize(at + kHeadSize + c.bodySize, 0);
    std::uint8_t* p = f.bytes.data() + at;
    putU32(f.bytes, at, (c.flags & 2) != 0 ? 0x514D7368u : 0x514D7367u);
    p[4] = (c.flags & 1) != 0 ? 1 : 0;
    putU32(f.bytes, at + 5, static_cast<std::uint32_t>(560 + static_cast<std::int64_t>(c.bodySize) + c.lengthDelta));
    std::uint8_t* h = p + 9;
    h[0] = static_cast<std::uint8_t>(c.priority);
    h[1] = 0x54;
    h[2] = static_cast<std::uint8_t>(file);
    for (int i = 0; i < 4; ++i) h[3 + i] = static_cast<std::uint8_t>(at >> (8 * i));
    const auto hash = identityHash(file, at);
    std::copy(hash.begin(), hash.end(), h + 7);
    for (int i = 0; i < 16; ++i) h[18 + i] = static_cast<std::uint8_t>(at * 3 + static_cast<std::size_t>(i) * 17 + file);
    putU32(f.bytes, at + 9 + 34, static_cast<std::uint32_t>(file * 1000003 + at * 7919));
    const std::size_t label = static_cast<std::size_t>(c.flags >> 5) * 30;
    for (std::size_t i = 0; i < label; ++i) h[43 + i] = static_cast<std::uint8_t>('a' + (at + i) % 26);
    const std::uint32_t bodyLength = (c.flags & 16) != 0 ? 0xFFFFFFFFu
                                                         : static_cast<std::uint32_t>(static_cast<std::int64_t>(c.bodySize) + c.bodyLengthDelta);
    putU32(f.bytes, at + 9 + 556, bodyLength);
    fillRepeating(p + kHeadSize, c.bodySize, [&](std::size_t i) { return bodyByte(file, at, i); });
}

inline Queue buildQueue(FuzzInput& in) {
    Queue q;
    q.files.resize(1 + in.byte() % 4);
    for (std::size_t file = 0; file < q.files.size(); ++file) {
        File& f = q.files[file];
        const unsigned frames = in.byte() % 7;
        for (unsigned k = 0; k < frames; ++k) {
            FrameChoice c;
            c.flags = in.byte();
            c.priority = static_cast<std::int8_t>(in.byte());
            c.bodySize = in.u16() & kMaxBody;
            if ((c.flags & 4) != 0) c.lengthDelta = static_cast<std::int8_t>(in.byte());
            if ((c.flags & 8) != 0) c.bodyLengthDelta = static_cast<std::int8_t>(in.byte());
            appendFrame(f, file, c);
        }
        f.atOpen = f.bytes;
        f.framesAtOpen = f.frames;
    }
    return q;
}

struct Step {
    Op op = Op::PeekHeader;
    std::size_t position = 0;
    std::uint8_t file = 0;
    std::uint8_t frame = 0;
    std::uint8_t field = 0;
    std::uint32_t value = 0;  // a raw value, or a signed delta (field bit 7 clear)
    std::int32_t delta = 0;   // body size change
    std::uint16_t amount = 0;
};

inline Step nextStep(FuzzInput& in) {
    Step s;
    s.op = static_cast<Op>(in.byte() % kOpCount);
    switch (s.op) {
        case Op::PeekHeader:
        case Op::PeekBody: s.position = in.byte(); break;
        case Op::Truncate:
            s.file = in.byte();
            s.amount = in.u16();
            break;
        case Op::RewriteField:
            s.file = in.byte();
            s.frame = in.byte();
            s.field = in.byte();
            s.value = (s.field & 0x80) != 0 ? in.u32() : static_cast<std::uint32_t>(static_cast<std::int8_t>(in.byte()));
            break;
        case Op::ReplaceByRename:
        case Op::ResizeBody:
            s.file = in.byte();
            s.frame = in.byte();
            s.delta = static_cast<std::int16_t>(in.u16());
            break;
        case Op::Unlink:
        case Op::DirectoryInPlace:
        case Op::Restore: s.file = in.byte(); break;
        case Op::Append:
            s.file = in.byte();
            s.amount = in.u16();
            break;
    }
    return s;
}

// The file with a frame's body grown or shrunk by `delta` bytes (at least 0 and at most
// kMaxBody * 2 remain), its length and body length set to match, the frames after it
// moved. False when the frame is not whole in the file.
inline bool resizeBody(File& f, std::size_t file, std::size_t k, std::int32_t delta) {
    const std::size_t start = f.frames[k];
    const std::size_t end = k + 1 < f.frames.size() ? f.frames[k + 1] : f.bytes.size();
    if (end < start + kHeadSize || end > f.bytes.size()) return false;
    const std::size_t old = end - (start + kHeadSize);
    const auto wanted = std::clamp<std::int64_t>(static_cast<std::int64_t>(old) + delta, 0, 2 * kMaxBody);
    const auto size = static_cast<std::size_t>(wanted);
    Bytes out(start + kHeadSize + size + (f.bytes.size() - end));
    std::memcpy(out.data(), f.bytes.data(), start + kHeadSize);
    fillRepeating(out.data() + start + kHeadSize, size, [&](std::size_t i) { return bodyByte(file, start + 1, i); });
    if (f.bytes.size() > end) std::memcpy(out.data() + start + kHeadSize + size, f.bytes.data() + end, f.bytes.size() - end);
    putU32(out, start + 5, static_cast<std::uint32_t>(560 + size));
    putU32(out, start + 9 + 556, static_cast<std::uint32_t>(size));
    for (std::size_t j = k + 1; j < f.frames.size(); ++j) f.frames[j] = f.frames[j] - old + size;
    f.bytes = std::move(out);
    return true;
}

// Applies a change step to the model and to the files.
inline void applyChange(Queue& q, const Step& s, QueueFiles& files) {
    const std::size_t file = s.file % q.files.size();
    File& f = q.files[file];
    const std::string name = q.name(file);
    const std::string temporary = "replacement.tmp";
    const bool regular = f.kind == File::Kind::Regular;
    switch (s.op) {
        case Op::Truncate: {
            if (!regular) return;
            const std::size_t size = static_cast<std::size_t>((static_cast<std::uint64_t>(f.bytes.size()) * s.amount) >> 16);
            f.bytes.resize(size);
            while (!f.frames.empty() && f.frames.back() >= size) f.frames.pop_back();
            files.rewrite(name, f.bytes);
            return;
        }
        case Op::RewriteField: {
            if (!regular || f.frames.empty()) return;
            const Field field = kFields[(s.field & 0x0F) % kFields.size()];
            const std::size_t at = f.frames[s.frame % f.frames.size()] + field.offset;
            if (at + field.width > f.bytes.size()) return;
            if (field.width == 4) {
                putU32(f.bytes, at, (s.field & 0x80) != 0 ? s.value : getU32(f.bytes, at) + s.value);
            } else {
                f.bytes[at] = static_cast<std::uint8_t>((s.field & 0x80) != 0 ? s.value : f.bytes[at] + s.value);
            }
            files.rewrite(name, f.bytes);
            return;
        }
        case Op::ReplaceByRename:
        case Op::ResizeBody: {
            if (!regular || f.frames.empty()) return;
            if (!resizeBody(f, file, s.frame % f.frames.size(), s.delta)) return;
            if (s.op == Op::ResizeBody) {
                files.rewrite(name, f.bytes);
            } else {
                files.write(temporary, f.bytes);
                files.rename(temporary, name);
            }
            return;
        }
        case Op::Unlink:
            if (f.kind == File::Kind::Missing) return;
            f.kind = File::Kind::Missing;
            f.bytes.clear();
            f.frames.clear();
            files.remove(name);
            return;
        case Op::DirectoryInPlace:
            f.kind = File::Kind::Directory;
            f.bytes.clear();
            f.frames.clear();
            files.makeDirectory(name);
            return;
        case Op::Append: {
            if (!regular) return;
            FrameChoice c;
            c.bodySize = s.amount & kMaxBody;
            appendFrame(f, file, c);
            files.rewrite(name, f.bytes);
            return;
        }
        case Op::Restore:
            f.kind = File::Kind::Regular;
            f.bytes = f.atOpen;
            f.frames = f.framesAtOpen;
            files.write(temporary, f.bytes);
            files.rename(temporary, name);
            return;
        case Op::PeekHeader:
        case Op::PeekBody: return;
    }
}

// Builds inputs for the seed writer, field by field in the layout above.
class LiveInputWriter {
public:
    explicit LiveInputWriter(unsigned files) { out_.push_back(static_cast<std::uint8_t>(files - 1)); }
    LiveInputWriter& frames(unsigned count) {
        out_.push_back(static_cast<std::uint8_t>(count));
        return *this;
    }
    // A frame: flags as above (the deltas' bytes follow when their flags are set).
    LiveInputWriter& frame(std::uint16_t bodySize, std::uint8_t flags = 0, std::int8_t priority = 0, std::int8_t lengthDelta = 0,
                           std::int8_t bodyLengthDelta = 0) {
        out_.push_back(flags);
        out_.push_back(static_cast<std::uint8_t>(priority));
        u16(bodySize);
        if ((flags & 4) != 0) out_.push_back(static_cast<std::uint8_t>(lengthDelta));
        if ((flags & 8) != 0) out_.push_back(static_cast<std::uint8_t>(bodyLengthDelta));
        return *this;
    }
    LiveInputWriter& peek(std::uint8_t position, bool withBody) { return op(withBody ? Op::PeekBody : Op::PeekHeader).byte(position); }
    LiveInputWriter& truncate(std::uint8_t file, std::uint16_t fraction) { return op(Op::Truncate).byte(file).u16(fraction); }
    LiveInputWriter& rewriteField(std::uint8_t file, std::uint8_t frame, std::uint8_t field, std::uint32_t value) {
        op(Op::RewriteField).byte(file).byte(frame).byte(static_cast<std::uint8_t>(field | 0x80));
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    LiveInputWriter& resize(std::uint8_t file, std::uint8_t frame, std::int16_t delta, bool byRename) {
        return op(byRename ? Op::ReplaceByRename : Op::ResizeBody).byte(file).byte(frame).u16(static_cast<std::uint16_t>(delta));
    }
    LiveInputWriter& unlink(std::uint8_t file) { return op(Op::Unlink).byte(file); }
    LiveInputWriter& directoryInPlace(std::uint8_t file) { return op(Op::DirectoryInPlace).byte(file); }
    LiveInputWriter& append(std::uint8_t file, std::uint16_t bodySize) { return op(Op::Append).byte(file).u16(bodySize); }
    LiveInputWriter& restore(std::uint8_t file) { return op(Op::Restore).byte(file); }
    const Bytes& bytes() const { return out_; }

private:
    LiveInputWriter& op(Op o) { return byte(static_cast<std::uint8_t>(o)); }
    LiveInputWriter& byte(std::uint8_t b) {
        out_.push_back(b);
        return *this;
    }
    LiveInputWriter& u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Bytes out_;
};

}  // namespace tavorne::fuzz::live
