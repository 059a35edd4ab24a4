// The live-queue soak: a writer thread keeps changing the segment files (appending
// frames, rewriting bytes in place, truncating, deleting, atomically replacing) while
// ten threads peek random positions through TavPeek, with and without bodies, and the
// main thread closes and reopens the queue in rounds. It runs for
// TAVORNE_LIVE_SOAK_SECONDS (default 60).
//
// What must hold for every peek: the code is 0 or QERR_IO below the open queue's count
// and QERR_END_OF_QUEUE at or past it (the index does not change while the queue is
// open, whatever happens to the files); a successful record is well formed (guid texts,
// time digits, terminated label and body length, the reserved gaps untouched) and the
// body buffer holds nothing past the reported length; a failed peek leaves the record
// and the whole body buffer untouched. Over the whole run: no more descriptors open at
// any moment than one per peeking thread beside the writer's, none left afterwards, and
// every line the library wrote is one of its fixed texts, whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HardeningSupport.h"
#include "Sanitizers.h"
#include "SegmentWriter.h"

#ifdef TAVORNE_SANITIZED
// From the sanitizer runtime: where its reports go (a descriptor passed as a pointer).
extern "C" void __sanitizer_set_report_fd(void* fd);
#endif

namespace tavorne::hardening {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::QueueDir;
using testing::SegmentWriter;

constexpr int kPeekers = 10;
constexpr std::int64_t kSegments = 6;
// No segment file grows beyond this, so that no body the peek can read (bounded by the
// file) is larger than the callers' buffers.
constexpr std::size_t kMaxFileSize = 128 * 1024;
constexpr std::size_t kBodyBuffer = kMaxFileSize;

const char* const kWeirdLine = "QStorage::peekCursor: Weird error here";
const char* const kScanLines[] = {"error:try to sync  until another message is found...",
                                  "error:failed to read message header!"};

double soakSeconds() {
    const char* s = std::getenv("TAVORNE_LIVE_SOAK_SECONDS");
    if (s == nullptr || *s == '\0') return 60.0;
    return std::strtod(s, nullptr);
}

// ---------------------------------------------------------------------------------
// The writer.

enum class Change { Append, Rewrite, BadField, Truncate, Delete, Replace, kCount };
const char* const kChangeNames[] = {"append", "rewrite", "bad-field", "truncate", "delete", "replace"};

// Frames of bodies from 0 to a few hundred bytes, now and then one longer than a
// peek's first read; random priorities, so that the index order is not file order.
SegmentWriter freshFrames(std::mt19937& rng, int frames) {
    SegmentWriter w;
    for (int i = 0; i < frames; ++i) {
        const std::size_t body = rng() % 16 == 0 ? 4000 + rng() % 5000 : rng() % 300;
        w.add(testing::seededFrame(static_cast<std::uint8_t>(rng()), static_cast<std::int8_t>(rng() % 5) - 2, body));
    }
    return w;
}

class Writer {
public:
    explicit Writer(const QueueDir& dir) : dir_(dir), offsets_(kSegments + 1) {
        for (std::int64_t n = 1; n <= kSegments; ++n) replace(n);
    }

    // One change to a random segment file.
    void step() {
        const std::int64_t n = 1 + static_cast<std::int64_t>(rng_() % kSegments);
        const auto change = pick();
        switch (change) {
            case Change::Append: append(n); break;
            case Change::Rewrite: rewrite(n); break;
            case Change::BadField: badField(n); break;
            case Change::Truncate: truncate(n); break;
            case Change::Delete: remove(n); break;
            case Change::Replace: replace(n); break;
            case Change::kCount: break;
        }
        ++counts_[static_cast<std::size_t>(change)];
    }

    const std::array<std::uint64_t, static_cast<std::size_t>(Change::kCount)>& counts() const { return counts_; }

private:
    Change pick() {
        // Weights: appends and replacements keep the files full of frames to peek.
        static constexpr std::array<int, static_cast<std::size_t>(Change::kCount)> kWeights = {35, 20, 10, 10, 5, 20};
        int r = static_cast<int>(rng_() % 100);
        for (std::size_t i = 0; i < kWeights.size(); ++i) {
            if (r < kWeights[i]) return static_cast<Change>(i);
            r -= kWeights[i];
        }
        return Change::Append;
    }

    fs::path path(std::int64_t n) const { return dir_.path() / QueueDir::segmentName(n); }
    std::int64_t size(std::int64_t n) const {
        std::error_code ec;
        const std::uintmax_t bytes = fs::file_size(path(n), ec);
        return ec ? -1 : static_cast<std::int64_t>(bytes);
    }

    void append(std::int64_t n) {
        const SegmentWriter w = freshFrames(rng_, 1 + static_cast<int>(rng_() % 8));
        const std::int64_t now = size(n);
        if (now < 0 || static_cast<std::size_t>(now) + w.size() > kMaxFileSize) {
            replace(n);
            return;
        }
        // Opened for reading as well, so that a file deleted since its size was taken is
        // not created again; the frames go at the end.
        std::fstream out(path(n), std::ios::in | std::ios::out | std::ios::binary);
        if (!out) return;
        out.seekp(0, std::ios::end);
        out.write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.size()));
        if (out.flush()) {
            for (const std::size_t at : w.frameOffsets()) offsets_[static_cast<std::size_t>(n)].push_back(static_cast<std::size_t>(now) + at);
        }
    }

    void overwrite(std::int64_t n, std::size_t at, const void* bytes, std::size_t count) {
        std::fstream out(path(n), std::ios::in | std::ios::out | std::ios::binary);  // never creates
        if (!out) return;
        out.seekp(static_cast<std::streamoff>(at));
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    }

    // A few random bytes anywhere in the file.
    void rewrite(std::int64_t n) {
        const std::int64_t now = size(n);
        if (now <= 0) return;
        unsigned char bytes[16];
        const std::size_t count = 1 + rng_() % sizeof bytes;
        for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(rng_());
        overwrite(n, rng_() % static_cast<std::size_t>(now), bytes, count);
    }

    // A frame's length or body length set to a value the reader must refuse or bound:
    // a length below 560, a negative body length (which writes the diagnostic line), a
    // body length past the end of the file, or no body length at all.
    void badField(std::int64_t n) {
        const auto& frames = offsets_[static_cast<std::size_t>(n)];
        if (frames.empty()) return;
        const std::size_t frame = frames[rng_() % frames.size()];
        static constexpr std::int32_t kValues[] = {-2, -1000, -1, 0x7FFFFFFF, 200000, 0};
        const std::int32_t value = kValues[rng_() % std::size(kValues)];
        const bool body = rng_() % 4 != 0;
        unsigned char le[4];
        for (int i = 0; i < 4; ++i) le[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i));
        const std::size_t at = body ? SegmentWriter::bodyLengthAt(frame) : SegmentWriter::lengthAt(frame);
        overwrite(n, at, le, sizeof le);
    }

    void truncate(std::int64_t n) {
        const std::int64_t now = size(n);
        if (now <= 0) return;
        const auto to = static_cast<std::size_t>(rng_() % static_cast<std::uint64_t>(now));
        std::error_code ec;
        fs::resize_file(path(n), to, ec);
        if (ec) return;
        auto& frames = offsets_[static_cast<std::size_t>(n)];
        frames.erase(std::remove_if(frames.begin(), frames.end(), [&](std::size_t at) { return at + 569 > to; }),
                     frames.end());
    }

    void remove(std::int64_t n) {
        std::error_code ec;
        fs::remove(path(n), ec);
        offsets_[static_cast<std::size_t>(n)].clear();
    }

    // A whole new file written beside the segment and renamed over it.
    void replace(std::int64_t n) {
        const SegmentWriter w = freshFrames(rng_, 20 + static_cast<int>(rng_() % 60));
        if (w.size() > kMaxFileSize) return;
        const fs::path tmp = dir_.path() / (QueueDir::segmentName(n) + ".new");
        w.writeTo(tmp);
        std::error_code ec;
        fs::rename(tmp, path(n), ec);  // replaces the segment in one step
        if (ec) return;
        offsets_[static_cast<std::size_t>(n)] = w.frameOffsets();
    }

    const QueueDir& dir_;
    std::mt19937 rng_{20261223};
    std::vector<std::vector<std::size_t>> offsets_;  // frame starts the writer knows of, per segment
    std::array<std::uint64_t, static_cast<std::size_t>(Change::kCount)> counts_{};
};

// ---------------------------------------------------------------------------------
// The peekers' checks.

bool isGuidText(const char* text) {
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool allAre(const char* p, std::size_t n, unsigned char value) {
    return std::all_of(p, p + n, [&](char c) { return static_cast<unsigned char>(c) == value; });
}

// The record of a successful peek; `length` gets the reported body length.
bool wellFormed(const PeekResult& r, std::uint64_t& length) {
    if (!isGuidText(r.firstGuidText) || !isGuidText(r.secondGuidText)) return false;
    if (!allAre(r.reserved36, sizeof r.reserved36, kMarker) || !allAre(r.reserved308, sizeof r.reserved308, kMarker) ||
        !allAre(r.reserved609, sizeof r.reserved609, kMarker)) {
        return false;
    }
    const bool digits = std::all_of(r.timeText, r.timeText + 14, [](char c) { return c >= '0' && c <= '9'; });
    if (!digits && !allAre(r.timeText, 14, 0)) return false;
    if (std::memchr(r.labelText, 0, sizeof r.labelText) == nullptr) return false;
    const void* end = std::memchr(r.bodyLengthText, 0, sizeof r.bodyLengthText);
    if (end == nullptr || end == r.bodyLengthText) return false;
    const auto chars = static_cast<std::size_t>(static_cast<const char*>(end) - r.bodyLengthText);
    if (!std::all_of(r.bodyLengthText, r.bodyLengthText + chars, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    length = std::strtoull(r.bodyLengthText, nullptr, 10);
    return length <= 0xFFFFFFFFull;
}

// Per-thread tallies, added up after each round.
struct Tally {
    std::map<std::int32_t, std::uint64_t> codes;
    std::uint64_t peeks = 0;
    std::uint64_t withBody = 0;
    std::uint64_t wrongCode = 0;
    std::uint64_t malformed = 0;
    std::uint64_t touchedOnFailure = 0;
    std::uint64_t bodyOverrun = 0;

    void add(const Tally& t) {
        for (const auto& [code, count] : t.codes) codes[code] += count;
        peeks += t.peeks;
        withBody += t.withBody;
        wrongCode += t.wrongCode;
        malformed += t.malformed;
        touchedOnFailure += t.touchedOnFailure;
        bodyOverrun += t.bodyOverrun;
    }
};

// One peeker's buffers: a record and a body buffer of exactly kBodyBuffer bytes (its own
// heap block, so the address sanitizer sees a write past it), kept filled with the
// marker between peeks.
class Peeker {
public:
    Peeker() : body_(new unsigned char[kBodyBuffer]) {
        std::memset(&record_, kMarker, sizeof record_);
        std::memset(body_.get(), kMarker, kBodyBuffer);
    }

    void peek(std::int32_t n, std::int32_t withBody, std::int32_t count, Tally& t) {
        const std::int32_t rc = TavPeek(n, withBody, &record_, body_.get());
        ++t.peeks;
        ++t.codes[rc];
        const bool wantBody = (withBody & 0xFF) != 0;
        if (wantBody) ++t.withBody;
        const bool inQueue = n >= 0 && n < count;
        if (inQueue ? (rc != TAV_OK && rc != QERR_IO) : rc != QERR_END_OF_QUEUE) ++t.wrongCode;
        if (rc != TAV_OK) {
            const bool untouched = allAre(reinterpret_cast<const char*>(&record_), sizeof record_, kMarker) &&
                                   allAre(reinterpret_cast<const char*>(body_.get()), kBodyBuffer, kMarker);
            if (!untouched) {
                ++t.touchedOnFailure;
                reset(kBodyBuffer);
            }
            return;
        }
        std::uint64_t length = 0;
        if (!wellFormed(record_, length)) ++t.malformed;
        std::size_t written = 0;
        if (wantBody && length <= kBodyBuffer) {
            // The reported length was copied, and nothing after it.
            written = static_cast<std::size_t>(length);
            const std::size_t guard = std::min<std::size_t>(64, kBodyBuffer - written);
            if (!allAre(reinterpret_cast<const char*>(body_.get()) + written, guard, kMarker)) ++t.bodyOverrun;
        } else {
            // No body asked for, or a negative body length shown as a large unsigned
            // number (no file holds that many bytes): nothing copied.
            const std::size_t checked = wantBody ? kBodyBuffer : 4096;
            if (!allAre(reinterpret_cast<const char*>(body_.get()), checked, kMarker)) ++t.bodyOverrun;
        }
        if (t.bodyOverrun != 0) written = kBodyBuffer;
        reset(written);
    }

private:
    void reset(std::size_t bodyBytes) {
        std::memset(&record_, kMarker, sizeof record_);
        std::memset(body_.get(), kMarker, bodyBytes);
    }

    PeekResult record_{};
    std::unique_ptr<unsigned char[]> body_;
};

// The number of messages of the open queue: the first position that answers
// QERR_END_OF_QUEUE (the index stays as it is while the queue is open).
std::int32_t openCount() {
    PeekResult r;
    std::int32_t lo = 0;
    std::int32_t hi = 1 << 20;
    while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (TavPeek(mid, 0, &r, nullptr) == QERR_END_OF_QUEUE) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// Sends a standard stream's descriptor to a file for the lifetime of the object. A
// sanitizer's reports keep going to the standard error the test started with.
class Capture {
public:
    Capture(int fd, const fs::path& file) : fd_(fd), saved_(::dup(fd)) {
#ifdef TAVORNE_SANITIZED
        if (fd_ == STDERR_FILENO) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved_)));
#endif
        const int to = ::open(file.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (to >= 0) {
            ::dup2(to, fd_);
            ::close(to);
        }
    }
    ~Capture() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
#ifdef TAVORNE_SANITIZED
        if (fd_ == STDERR_FILENO) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_)));
#endif
        ::close(saved_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

private:
    int fd_;
    int saved_;
};

// Lines of a captured file that are not one of `allowed`, and the count of allowed ones.
struct Lines {
    std::uint64_t allowed = 0;
    std::vector<std::string> other;
};
template <class Texts>
Lines readLines(const fs::path& file, const Texts& allowed) {
    Lines lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows line end
        if (std::find(std::begin(allowed), std::end(allowed), line) != std::end(allowed)) {
            ++lines.allowed;
        } else if (lines.other.size() < 5) {
            lines.other.push_back(line);
        }
    }
    return lines;
}

TEST(LiveQueueSoak, PeeksStayWithinTheirCodesWhileAWriterChangesEveryFile) {
    const double seconds = soakSeconds();
    ASSERT_GT(seconds, 0.0);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    QueueDir dir;
    QueueDir captures;
    const fs::path outFile = captures.path() / "stdout.txt";
    const fs::path errFile = captures.path() / "stderr.txt";
    const std::size_t descriptorsBefore = openDescriptorCount();

    Writer writer(dir);
    // One frame the writer never touches, first in every round's index, whose stored
    // body length is negative as the scan sees it: its peeks with the body write the
    // diagnostic line, however few peeks a round makes.
    {
        testing::FrameSpec negative = testing::seededFrame(250, 127, 16);
        negative.bodyLength = -2;
        SegmentWriter w;
        w.add(negative);
        dir.write(kSegments + 1, w);
    }
    std::atomic<bool> stopWriter{false};
    std::uint64_t rounds = 0;
    std::uint64_t emptyRounds = 0;
    std::size_t mostDescriptors = 0;
    std::size_t descriptorsOver = 0;
    Tally total;
    {
        // The scan's lines go to standard output, the peek's one line to standard error;
        // both are kept and checked afterwards.
        Capture out(STDOUT_FILENO, outFile);
        Capture err(STDERR_FILENO, errFile);
        // While the writer runs: the peekers' descriptors (one each at most), the writer's
        // (one at a time) and the directory that counts them.
        const std::size_t descriptorLimit = openDescriptorCount() + kPeekers + 2;
        std::thread writing([&] {
            while (!stopWriter.load(std::memory_order_relaxed)) {
                writer.step();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

        std::mt19937 rng(7);
        while (Clock::now() < deadline) {
            TavOpen(dir.str().c_str());
            const std::int32_t count = openCount();
            if (count == 0) ++emptyRounds;
            const auto roundEnd = std::min(deadline, Clock::now() + std::chrono::milliseconds(100 + rng() % 400));
            std::atomic<bool> stop{false};
            std::vector<Tally> tallies(kPeekers);
            // The round's first peek takes the untouched frame first in the index with its
            // body, so every round meets its negative body length, however slowly its
            // peekers run (under Wine a loaded machine gives them few peeks a round).
            Peeker().peek(0, 1, count, tallies[0]);
            std::vector<std::thread> peekers;
            for (int t = 0; t < kPeekers; ++t) {
                peekers.emplace_back([&, t, seed = static_cast<std::uint32_t>(rng())] {
                    std::mt19937 own(seed);
                    Peeker peeker;
                    // No body, the body, and 256 and 257 (only the low 8 bits count).
                    static constexpr std::int32_t kWithBody[] = {0, 1, 256, 257};
                    while (!stop.load(std::memory_order_relaxed)) {
                        const auto r = static_cast<std::uint32_t>(own());
                        // Mostly inside the queue; now and then at or just past its end, or negative.
                        std::int32_t n = static_cast<std::int32_t>(r % static_cast<std::uint32_t>(std::max(count, 1)));
                        if (r % 20 == 0) n = count + static_cast<std::int32_t>(r % 3);
                        if (r % 40 == 0) n = -1 - static_cast<std::int32_t>(r % 5);
                        peeker.peek(n, kWithBody[(r >> 8) % 4], count, tallies[static_cast<std::size_t>(t)]);
                    }
                });
            }
            while (Clock::now() < roundEnd) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                mostDescriptors = std::max(mostDescriptors, openDescriptorCount());
            }
            stop = true;
            for (auto& p : peekers) p.join();
            TavClose();
            for (const Tally& t : tallies) total.add(t);
            ++rounds;
        }
        descriptorsOver = mostDescriptors > descriptorLimit ? mostDescriptors - descriptorLimit : 0;
        stopWriter = true;
        writing.join();
    }

    PeekResult after;
    EXPECT_EQ(TavPeek(0, 0, &after, nullptr), QERR_NOT_OPEN);
    if (testing::openHandleCountIsFilesOnly()) {
        EXPECT_EQ(descriptorsOver, 0u) << "more descriptors open at once than one per peek";
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    } else {
        std::printf("note: the bound of one open file per peek is not checked here: this platform's "
                    "handle count includes the peeking threads' own handles\n");
    }
    EXPECT_EQ(total.wrongCode, 0u);
    EXPECT_EQ(total.malformed, 0u);
    EXPECT_EQ(total.touchedOnFailure, 0u);
    EXPECT_EQ(total.bodyOverrun, 0u);
    EXPECT_GT(total.codes[TAV_OK], 0u);
    EXPECT_GT(total.codes[QERR_IO], 0u) << "the writer never broke a frame a peek met";
    EXPECT_GT(total.codes[QERR_END_OF_QUEUE], 0u);

    const Lines out = readLines(outFile, kScanLines);
    EXPECT_TRUE(out.other.empty()) << "an unexpected line on standard output: " << out.other.front();
    const std::string weird[] = {kWeirdLine};
    const Lines err = readLines(errFile, weird);
    EXPECT_TRUE(err.other.empty()) << "a broken or unexpected line on standard error: " << err.other.front();
    EXPECT_GT(err.allowed, 0u) << "no peek met a negative body length";

    std::string codes;
    for (const auto& [code, count] : total.codes) codes += " " + std::to_string(code) + ":" + std::to_string(count);
    std::string changes;
    for (std::size_t i = 0; i < writer.counts().size(); ++i) {
        changes += std::string(" ") + kChangeNames[i] + ":" + std::to_string(writer.counts()[i]);
    }
    std::printf("[ figures  ] live soak: %.0f s, %llu rounds (%llu empty), %llu peeks (%llu with the body), codes%s; "
                "writer%s; %llu scan lines, %llu weird-body lines; at most %zu descriptors\n",
                seconds, static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(emptyRounds),
                static_cast<unsigned long long>(total.peeks), static_cast<unsigned long long>(total.withBody),
                codes.c_str(), changes.c_str(), static_cast<unsigned long long>(out.allowed),
                static_cast<unsigned long long>(err.allowed), mostDescriptors);
}

}  // namespace
}  // namespace tavorne::hardening
