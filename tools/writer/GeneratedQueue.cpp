/*
 * Writes test segments frame by frame straight into an output buffer. shapeProblem vets the shape,
 * then writeGeneratedQueue takes all its randomness from one Random, so the order of the draws is
 * part of the output: adding, dropping or moving one changes what is written after it. The message
 * number and the counts of frames and removals still due run on across files, while
 * messagesInSegment decides where each file ends.
 */
#include "writer/GeneratedQueue.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "writer/SegmentWriter.h"

namespace tavorne::writer {

namespace {

constexpr const char* kLabels[] = {"order.created", "order.shipped", "order.cancelled", "alert.cpu",
                                   "alert.disk-full", "log.debug",     "heartbeat",       "report.daily"};
// Must stay a multiple of 8, because the pool is filled eight bytes at a time.
constexpr std::size_t kBodyPoolSize = 1 << 16;
constexpr std::size_t kFrameOverhead = kFrameHeaderBytes + kMessageHeaderBytes;
constexpr std::size_t kOutputBuffer = 1 << 20;

// splitmix64: small, fast and good enough for test data.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Evenly from [low, high].
    std::int64_t between(std::int64_t low, std::int64_t high) {
        // Both ends count: between(-3, 5) has a span of 9 and gives -3 to 5. The span must not
        // wrap to 0, which the 32-bit bounds passed in this file cannot cause.
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<std::int64_t>(next() % span);
    }

private:
    std::uint64_t state_;
};

// Stores the lowest byte first whatever the byte order of the machine.
void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// `path` as UTF-8 text, for messages.
std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Frames go out through one buffer per file, written when full. The file is opened by
// its std::filesystem path, so on Windows by its UTF-16 name.
class FileOut {
public:
    explicit FileOut(const std::filesystem::path& path)
        : path_(textOf(path)), file_(path, std::ios::binary | std::ios::trunc), buffer_(kOutputBuffer) {
        if (!file_.is_open()) throw std::runtime_error("cannot create " + path_);
    }
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;

    // Reserves `size` bytes for the caller to fill. The pointer holds only until the next call,
    // which may reuse or reallocate the buffer, and the bytes may be left over from earlier
    // frames. A frame larger than the buffer enlarges it, after the flush has emptied it.
    std::uint8_t* room(std::size_t size) {
        if (used_ + size > buffer_.size()) {
            flush();
            if (size > buffer_.size()) buffer_.resize(size);
        }
        std::uint8_t* at = buffer_.data() + used_;
        used_ += size;
        return at;
    }
    // The last buffered bytes reach the file only through this call; destroying a FileOut without
    // it drops them. The stream is checked after closing, so a failure of its own final flush is
    // reported too.
    void close() {
        flush();
        file_.close();
        if (!file_) throw std::runtime_error("cannot write " + path_);
    }

private:
    void flush() {
        if (used_ > 0 && !file_.write(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::streamsize>(used_))) {
            throw std::runtime_error("cannot write " + path_);
        }
        used_ = 0;
    }
    std::string path_;
    std::ofstream file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

// Halves round away from zero: 5 messages with a fraction of 0.5 give 3 removed.
std::int64_t removedCount(const QueueShape& s) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(s.messages) * s.removedFraction));
}

// The difference of two running totals, so the counts of the files add up to s.messages exactly:
// 10 messages in 3 files give 3, 3 and 4.
std::int64_t messagesInSegment(const QueueShape& s, std::int32_t files, std::int32_t index) {
    return s.messages * (index + 1) / files - s.messages * index / files;
}

// No messages still give one file, which is then empty; 3 messages with 8 segments asked for give
// 3 files.
std::int32_t fileCount(const QueueShape& s) {
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(s.segments, s.messages)));
}

}  // namespace

std::string shapeProblem(const QueueShape& s) {
    if (s.messages < 0) return "the number of messages must be 0 or more";
    if (s.segments < 1) return "the number of segments must be 1 or more";
    if (s.bodyMin < 0 || s.bodyMin > s.bodyMax) return "the body sizes must be MIN:MAX with 0 <= MIN <= MAX";
    if (s.priorityLow < -128 || s.priorityHigh > 127 || s.priorityLow > s.priorityHigh) {
        return "the priorities must be LO:HI with -128 <= LO <= HI <= 127";
    }
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(s.removedFraction >= 0.0 && s.removedFraction <= 1.0)) return "the removed fraction must be from 0 to 1";
    const std::int32_t files = fileCount(s);
    // Added up in 64 bits, since the sum can pass the 32-bit range: first segment 2147483647 is
    // accepted with one file and refused with two.
    if (s.firstSegment < 0 || std::int64_t{s.firstSegment} + files - 1 > std::numeric_limits<std::int32_t>::max()) {
        return "the segment numbers must stay from 0 to 2147483647";
    }
    const std::int64_t perFile = messagesInSegment(s, files, 0);  // the first file is never the smallest
    const double largest = static_cast<double>(perFile) * static_cast<double>(kFrameOverhead + static_cast<std::size_t>(s.bodyMax));
    if (largest > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return "a segment file could pass 2 GiB: give more segments or smaller bodies";
    }
    return std::string();
}

QueueSummary writeGeneratedQueue(const QueueShape& s, const std::filesystem::path& directory) {
    if (const std::string problem = shapeProblem(s); !problem.empty()) throw std::invalid_argument(problem);
    std::uint64_t seed = s.seed;
    if (s.firstSegment != 1) seed ^= std::uint64_t{0x9E3779B97F4A7C15} * static_cast<std::uint32_t>(s.firstSegment);
    Random random(seed);
    std::vector<std::uint8_t> pool(kBodyPoolSize);
    for (std::size_t i = 0; i < pool.size(); i += 8) {
        const std::uint64_t v = random.next();
        std::memcpy(pool.data() + i, &v, 8);
    }
    std::array<std::array<std::uint8_t, format::header::kLabelSize>, std::size(kLabels)> labels{};
    // Labels are padded with zeros to the full field here, so each frame can copy a fixed size. A
    // new entry in kLabels must fit in kLabelSize.
    for (std::size_t i = 0; i < std::size(kLabels); ++i) {
        std::memcpy(labels[i].data(), kLabels[i], std::strlen(kLabels[i]));
    }

    QueueSummary summary;
    const std::int32_t files = fileCount(s);
    std::int64_t removedLeft = removedCount(s);
    std::int64_t framesLeft = s.messages;
    std::int64_t message = 0;
    for (std::int32_t index = 0; index < files; ++index) {
        FileOut out(directory / segmentFileName(s.firstSegment + index));
        const std::int64_t count = messagesInSegment(s, files, index);
        // `message` is the number within the whole queue and sets the time, kByte17 and kInt38; k
        // only counts the frames of this file.
        for (std::int64_t k = 0; k < count; ++k, ++message) {
            const auto bodySize = static_cast<std::size_t>(random.between(s.bodyMin, s.bodyMax));
            // Selection sampling: exactly removedLeft of the framesLeft frames are removed.
            const bool removed = static_cast<std::int64_t>(random.next() % static_cast<std::uint64_t>(framesLeft)) <
                                 removedLeft;
            // Lowered after the draw, which needs the count with this frame included. With 4
            // frames left and 1 to remove the chance is 1 in 4; once both counts are equal every
            // further frame is removed, and at 0 removals none is.
            --framesLeft;
            if (removed) --removedLeft;
            std::uint8_t* f = out.room(kFrameOverhead + bodySize);
            // The buffer may hold bytes of earlier frames, so header fields not set below, such as
            // kByte42, would otherwise carry them.
            std::memset(f, 0, kFrameOverhead);
            putU32(f + format::frame::kMagic, format::kMagic);
            f[format::frame::kRemoved] = removed ? 1 : 0;
            // The length covers the message header and the body, not the frame header itself.
            putU32(f + format::frame::kLength, static_cast<std::uint32_t>(kMessageHeaderBytes + bodySize));
            std::uint8_t* h = f + kFrameHeaderBytes;
            namespace field = format::header;
            // A negative priority is kept as its two's complement byte: -3 becomes 253.
            h[field::kPriority] = static_cast<std::uint8_t>(random.between(s.priorityLow, s.priorityHigh));
            // A braced list is evaluated from left to right, so the order of these four draws is
            // fixed. The first two make the first id, the last two the second.
            const std::uint64_t ids[4] = {random.next(), random.next(), random.next(), random.next()};
            std::memcpy(h + field::kFirstGuid, ids, field::kGuidSize);
            h[field::kByte17] = static_cast<std::uint8_t>(message % 3);
            std::memcpy(h + field::kSecondGuid, ids + 2, field::kGuidSize);
            putU32(h + field::kTimestamp, static_cast<std::uint32_t>(s.firstTime) + static_cast<std::uint32_t>(message));
            putU32(h + field::kInt38, static_cast<std::uint32_t>(message));
            std::memcpy(h + field::kLabel, labels[static_cast<std::size_t>(random.next() % labels.size())].data(),
                        field::kLabelSize);
            putU32(h + field::kBodyLength, static_cast<std::uint32_t>(bodySize));
            std::uint8_t* body = f + kFrameOverhead;
            // The body is pieced together from slices of the pool, each cut at the pool's end. For
            // 1000 bytes starting at 65000, the first slice gives 536 and a new draw supplies
            // more. An empty body draws nothing.
            for (std::size_t done = 0; done < bodySize;) {
                const std::size_t from = random.next() % kBodyPoolSize;
                const std::size_t n = std::min(bodySize - done, kBodyPoolSize - from);
                std::memcpy(body + done, pool.data() + from, n);
                done += n;
            }
            summary.bytes += static_cast<std::int64_t>(kFrameOverhead + bodySize);
            if (removed) ++summary.removed;
        }
        // A failure here throws and leaves the files written so far in the directory.
        out.close();
        ++summary.segments;
    }
    summary.messages = s.messages;
    return summary;
}

}  // namespace tavorne::writer
