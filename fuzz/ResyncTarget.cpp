// Fuzz target: the segment resynchroniser on one segment file made from the input.
//
// Input: two bytes (little-endian) giving the offset to resynchronise from (taken
// modulo the file size + 1), one byte choosing the reader's buffer (even: the
// smallest, odd: the default), then the file's bytes.
//
// Checked beyond "no crash, no hang, no sanitizer report", against the chain rule
// written out a second time over the bytes in memory:
//  - every accepted frame passes the rule, and no frame the rule forbids is accepted;
//  - frames and skipped regions tile the file from the start offset to its end, in
//    order; a skipped region starts where the rule fails, with that fault, and holds
//    no offset where the rule passes (no frame missed);
//  - the totals agree with what was handed over;
//  - check() at an offset named by the input and find() from the start offset give
//    the rule's answer.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "ScratchDir.h"
#include "inspect/SegmentResynchroniser.h"
#include "support/LittleEndian.h"

namespace {

using tavorne::ChainedFrame;
using tavorne::ChainFault;
using Bytes = std::vector<std::uint8_t>;

bool magicAt(const Bytes& b, std::size_t at) {
    return b.size() - at >= 4 && b[at] == 0x67 && b[at + 1] == 0x73 && b[at + 2] == 0x4D && b[at + 3] == 0x51;
}

// The chain rule, on the bytes in memory (offsets within the file, which is far below
// the largest 32-bit offset here).
ChainFault rule(const Bytes& b, std::size_t at) {
    const std::int64_t size = static_cast<std::int64_t>(b.size());
    const std::int64_t p = static_cast<std::int64_t>(at);
    if (size - p < 4) return ChainFault::TruncatedFrame;
    if (!magicAt(b, at)) return ChainFault::BadMagic;
    if (size - p < 9) return ChainFault::TruncatedFrame;
    const std::int64_t length = tavorne::le::loadI32(b.data() + at + 5);
    if (length < 560) return ChainFault::LengthTooShort;
    const std::int64_t next = p + 9 + length;
    if (next > size) return ChainFault::LengthBeyondEnd;
    const std::int64_t bodyLength = tavorne::le::loadI32(b.data() + at + 9 + 556);
    if (bodyLength != -1 && bodyLength != length - 560) return ChainFault::BodyLengthMismatch;
    if (next != size && !magicAt(b, static_cast<std::size_t>(next))) return ChainFault::BrokenChain;
    return ChainFault::None;
}

struct Event {
    bool frame;
    std::int64_t offset;
    std::int64_t bytes;
    ChainFault why;
    bool live;
};

class Recorder final : public tavorne::ResyncSink {
public:
    void frame(const ChainedFrame& f) override {
        events.push_back({true, f.offset, f.size(), ChainFault::None, f.live()});
    }
    void skipped(std::int64_t offset, std::int64_t bytes, ChainFault why) override {
        events.push_back({false, offset, bytes, why, false});
    }
    std::vector<Event> events;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavorne::fuzz::FuzzInput in(data, size);
    const std::uint16_t fromSeed = in.u16();
    const bool smallBuffer = (in.byte() & 1) == 0;
    Bytes file(in.remaining());
    in.bytes(file.data(), file.size());
    const auto fileSize = static_cast<std::int64_t>(file.size());
    const std::int64_t from = fromSeed % (fileSize + 1);

    tavorne::fuzz::ScratchDir& dir = tavorne::fuzz::ScratchDir::instance();
    const std::string path = (dir.path() / "00000001.q").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        TAV_FUZZ_CHECK(out.good());
    }
    tavorne::FileHandle handle = tavorne::FileHandle::openExisting(path, tavorne::FileHandle::Access::Read);
    TAV_FUZZ_CHECK(handle.isOpen());
    tavorne::SegmentReader reader(smallBuffer ? 1 : tavorne::SegmentReader::kDefaultBufferSize);
    reader.attach(handle);
    tavorne::SegmentResynchroniser resync(handle, reader);
    TAV_FUZZ_CHECK(resync.fileSize() == fileSize);

    Recorder recorder;
    const tavorne::ResyncTotals totals = resync.resynchronise(from, &recorder);
    TAV_FUZZ_CHECK(!totals.readError);

    std::int64_t at = from;
    std::int64_t frames = 0, liveFrames = 0, liveBytes = 0, skippedBytes = 0, regions = 0;
    for (const Event& e : recorder.events) {
        TAV_FUZZ_CHECK(e.offset == at);
        TAV_FUZZ_CHECK(e.bytes > 0);
        const auto start = static_cast<std::size_t>(e.offset);
        if (e.frame) {
            TAV_FUZZ_CHECK(rule(file, start) == ChainFault::None);
            TAV_FUZZ_CHECK(e.bytes == 9 + tavorne::le::loadI32(file.data() + start + 5));
            TAV_FUZZ_CHECK(e.live == (file[start + 4] == 0));
            ++frames;
            if (e.live) {
                ++liveFrames;
                liveBytes += e.bytes;
            }
        } else {
            TAV_FUZZ_CHECK(e.why != ChainFault::None && e.why == rule(file, start));
            for (std::int64_t q = e.offset + 1; q < e.offset + e.bytes; ++q) {
                TAV_FUZZ_CHECK(rule(file, static_cast<std::size_t>(q)) != ChainFault::None);
            }
            ++regions;
            skippedBytes += e.bytes;
        }
        at += e.bytes;
    }
    TAV_FUZZ_CHECK(at == fileSize || (from == fileSize && recorder.events.empty()));
    TAV_FUZZ_CHECK(totals.frames == frames && totals.liveFrames == liveFrames && totals.liveBytes == liveBytes);
    TAV_FUZZ_CHECK(totals.skippedBytes == skippedBytes && totals.skippedRegions == regions);

    // check() and find() on their own.
    if (fileSize > 0) {
        const auto probe = static_cast<std::size_t>((fromSeed * 2654435761u) % static_cast<std::uint64_t>(fileSize));
        ChainedFrame frame;
        TAV_FUZZ_CHECK(resync.check(static_cast<std::int64_t>(probe), frame) == rule(file, probe));
    }
    const tavorne::SegmentResynchroniser::Search search = resync.find(from);
    std::int64_t expected = -1;
    for (std::int64_t q = from; q < fileSize && expected < 0; ++q) {
        if (rule(file, static_cast<std::size_t>(q)) == ChainFault::None) expected = q;
    }
    TAV_FUZZ_CHECK(!search.readError);
    TAV_FUZZ_CHECK(search.found == (expected >= 0));
    if (search.found) TAV_FUZZ_CHECK(search.frame.offset == expected);

    reader.detach();
    return 0;
}
