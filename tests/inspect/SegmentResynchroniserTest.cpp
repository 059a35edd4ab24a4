// The resynchroniser: which offsets the chain rule accepts, what a resynchronisation
// from a damage takes and skips, that magic bytes inside bodies start no false frame
// (and the one shape that still does), and that windows, block edges and read
// errors do not change the answer.
#include "inspect/SegmentResynchroniser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScanTestSupport.h"
#include "SegmentWriter.h"

namespace tavorne {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;
using testing::removedFrame;
using testing::seededFrame;
using Bytes = std::vector<std::uint8_t>;

// Stored low byte first, so the file holds 67 73 4D 51. The cases that append a magic by hand
// write its bytes in that order.
constexpr std::uint32_t kMagic = 0x514D7367u;

// One callback of the sink in a form that compares with ==. The fault takes part in the
// comparison, so a region skipped for the wrong reason fails a case just like a wrong offset.
// Accepted frames leave it at None on both sides.
struct Event {
    bool frame;  // an accepted frame, else a skipped region
    std::int64_t offset;
    std::int64_t bytes;
    ChainFault why = ChainFault::None;  // for skipped regions
    bool operator==(const Event&) const = default;
};

std::string describe(const std::vector<Event>& events) {
    std::string s;
    for (const Event& e : events) {
        s += e.frame ? "frame " : std::string("skip(") + chainFaultName(e.why) + ") ";
        s += std::to_string(e.offset) + "+" + std::to_string(e.bytes) + "; ";
    }
    return s;
}

// Both callbacks append to one list, so the order in which frames and skipped regions are reported
// is checked too.
class RecordingSink final : public ResyncSink {
public:
    void frame(const ChainedFrame& f) override { events.push_back({true, f.offset, f.size()}); }
    void skipped(std::int64_t offset, std::int64_t bytes, ChainFault why) override {
        events.push_back({false, offset, bytes, why});
    }
    std::vector<Event> events;
};

struct Outcome {
    std::vector<Event> events;
    ResyncTotals totals;
};

// Writes `bytes` as a segment file and resynchronises it from `from`.
Outcome resyncBytes(const Bytes& bytes, std::int64_t from, std::size_t bufferSize = SegmentReader::kDefaultBufferSize) {
    QueueDir dir;
    const auto path = dir.writeFile(QueueDir::segmentName(1), bytes).string();
    FileHandle file = FileHandle::openExisting(path, FileHandle::Access::Read);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns an Outcome.
    EXPECT_TRUE(file.isOpen());
    SegmentReader reader(bufferSize);
    reader.attach(file);
    SegmentResynchroniser resync(file, reader);
    RecordingSink sink;
    Outcome out;
    out.totals = resync.resynchronise(from, &sink);
    out.events = sink.events;
    reader.detach();
    return out;
}

// Applies the chain rule at this one offset, without searching on as resyncBytes does. The frame
// that check fills in is dropped; the fault alone is compared.
ChainFault checkAt(const Bytes& bytes, std::int64_t offset) {
    QueueDir dir;
    const auto path = dir.writeFile(QueueDir::segmentName(1), bytes).string();
    FileHandle file = FileHandle::openExisting(path, FileHandle::Access::Read);
    SegmentReader reader;
    reader.attach(file);
    SegmentResynchroniser resync(file, reader);
    ChainedFrame frame;
    const ChainFault fault = resync.check(offset, frame);
    reader.detach();
    return fault;
}

Event frameAt(std::int64_t offset, std::int64_t bytes) { return {true, offset, bytes}; }
Event skipAt(std::int64_t offset, std::int64_t bytes, ChainFault why) { return {false, offset, bytes, why}; }

// The stored length is 560 plus the body, and the frame takes nine bytes more than its length. A
// 30-byte body gives length 590 and 599 bytes in the file, so the second of the three frames
// starts at 599.
std::int64_t frameSize(std::size_t body) { return 569 + static_cast<std::int64_t>(body); }

using testing::kF1;
using testing::kF2;
using testing::threeFrames;
// The third frame has an empty body, so this is also the file size: 599 + 579 + 569 = 1747.
constexpr std::int64_t kEnd = kF2 + 569;

// A body that starts with what looks like a frame header and message header: the magic,
// `length` and a matching `bodyLength`, padded to `size` bytes.
Bytes fakeFrameBody(std::int32_t length, std::size_t size) {
    SegmentWriter fake;
    FrameSpec f = seededFrame(77, 0, 0);
    f.length = length;
    // Keeps the two lengths in agreement, so that the fake can be refused only for where its
    // length leads.
    f.bodyLength = length - 560;
    fake.add(f);
    Bytes body = fake.bytes();
    // The fake takes 569 bytes before the padding, so a smaller size would cut it off. The filler
    // contains no magic byte, so a length that ends in the padding finds no next frame there.
    body.resize(size, 0xAA);
    return body;
}

struct ResyncCase {
    const char* name;
    std::function<Bytes()> build;
    std::int64_t from;
    std::vector<Event> expected;
};

TEST(SegmentResynchroniser, ResynchronisationTable) {
    const ResyncCase cases[] = {
        {"CleanFileIsOneChain", [] { return threeFrames().bytes(); }, 0,
         {frameAt(0, frameSize(30)), frameAt(kF1, frameSize(10)), frameAt(kF2, frameSize(0))}},
        {"FromTheEndTakesNothing", [] { return threeFrames().bytes(); }, kEnd, {}},
        {"BadMagicIsSkippedUpToTheNextFrame",
         [] {
             auto w = threeFrames();
             w.setU32(SegmentWriter::magicAt(kF1), 0x12345678u);
             return w.bytes();
         },
         kF1, {skipAt(kF1, kF2 - kF1, ChainFault::BadMagic), frameAt(kF2, frameSize(0))}},
        {"FrameHeaderCutByARewrite",
         [] {
             // The second frame's header is overwritten from its fifth byte on.
             auto w = threeFrames();
             // The magic survives, so the length is the first thing to fail: it reads 0xEEEEEEEE,
             // which is negative as a signed number.
             for (std::size_t i = 4; i < 40; ++i) w.setByte(static_cast<std::size_t>(kF1) + i, 0xEE);
             return w.bytes();
         },
         kF1, {skipAt(kF1, kF2 - kF1, ChainFault::LengthTooShort), frameAt(kF2, frameSize(0))}},
        {"LengthPointingBackwards",
         [] {
             auto w = threeFrames();
             w.setU32(SegmentWriter::lengthAt(static_cast<std::size_t>(kF1)), static_cast<std::uint32_t>(-100));
             return w.bytes();
         },
         kF1, {skipAt(kF1, kF2 - kF1, ChainFault::LengthTooShort), frameAt(kF2, frameSize(0))}},
        {"LengthPastTheEndWithFramesAfterIt",
         [] {
             auto w = threeFrames();
             // The claimed end is far past the 1747 bytes of the file. The search goes on from
             // just behind the damaged frame's start, not from where its length points, and so
             // still finds the frame at 599.
             w.setU32(SegmentWriter::lengthAt(0), 100000);
             return w.bytes();
         },
         0, {skipAt(0, kF1, ChainFault::LengthBeyondEnd), frameAt(kF1, frameSize(10)), frameAt(kF2, frameSize(0))}},
        {"LengthOneByteOffIsABrokenChain",
         [] {
             auto w = threeFrames();
             // Both lengths change together, so they still agree. The frame now claims to end at
             // 600, one byte past the real next frame at 599, and no magic starts there.
             w.setU32(SegmentWriter::lengthAt(0), 560 + 31);
             w.setU32(SegmentWriter::bodyLengthAt(0), 31);
             return w.bytes();
         },
         0, {skipAt(0, kF1, ChainFault::BrokenChain), frameAt(kF1, frameSize(10)), frameAt(kF2, frameSize(0))}},
        {"BodyLengthThatDisagreesIsRefused",
         [] {
             auto w = threeFrames();
             w.setU32(SegmentWriter::bodyLengthAt(0), 29);
             return w.bytes();
         },
         0, {skipAt(0, kF1, ChainFault::BodyLengthMismatch), frameAt(kF1, frameSize(10)), frameAt(kF2, frameSize(0))}},
        {"UnsetBodyLengthIsAccepted",
         [] {
             auto w = threeFrames();
             // Minus one stands for a body length that was not set and is not compared. Minus two
             // gets no such exception, as the check table below shows.
             w.setU32(SegmentWriter::bodyLengthAt(static_cast<std::size_t>(kF1)), 0xFFFFFFFFu);
             return w.bytes();
         },
         kF1, {frameAt(kF1, frameSize(10)), frameAt(kF2, frameSize(0))}},
        {"RemovedFramesChainLikeLiveOnes",
         [] {
             SegmentWriter w;
             w.add(seededFrame(1, 0, 30));
             FrameSpec odd = removedFrame(2, 10);
             // The bodies are those of threeFrames, so kF1 and kF2 still hold. With the first
             // magic broken, the search itself has to land on this removed frame, and its unusual
             // flag value must not matter.
             odd.removed = 0xFF;
             w.add(odd);
             w.add(seededFrame(3, 0, 0));
             w.setByte(0, 0);
             return w.bytes();
         },
         0, {skipAt(0, kF1, ChainFault::BadMagic), frameAt(kF1, frameSize(10)), frameAt(kF2, frameSize(0))}},
        {"MagicInsideABodyRightAfterTheDamageStartsNoFrame",
         [] {
             // Frame 1 has a bad magic; its body begins with a fake frame whose length
             // agrees with its body length but lands in the middle of the body.
             SegmentWriter w;
             FrameSpec first = seededFrame(1, 0, 0);
             // The fake starts at 569 and claims to end at 569 + 609 = 1178, inside a body that
             // runs to 1469. Only padding is there, so it is passed over. The region keeps
             // BadMagic, the fault at its first offset, and not the fault of the fake.
             first.body = fakeFrameBody(600, 900);
             w.add(first);
             w.add(seededFrame(2, 0, 10));
             w.setU32(SegmentWriter::magicAt(0), 0);
             return w.bytes();
         },
         0, {skipAt(0, frameSize(900), ChainFault::BadMagic), frameAt(frameSize(900), frameSize(10))}},
        {"MagicInsideABodyWithALengthPastTheEnd",
         [] {
             SegmentWriter w;
             FrameSpec first = seededFrame(1, 0, 0);
             // This fake would end at 569 + 5009 = 5578 in a file of 1848 bytes, so it already
             // fails on the end of the file.
             first.body = fakeFrameBody(5000, 700);
             w.add(first);
             w.add(seededFrame(2, 0, 10));
             w.setU32(SegmentWriter::magicAt(0), 0);
             return w.bytes();
         },
         0, {skipAt(0, frameSize(700), ChainFault::BadMagic), frameAt(frameSize(700), frameSize(10))}},
        {"FurtherDamageResynchronisesAgain",
         [] {
             SegmentWriter w;
             for (std::uint8_t i = 0; i < 6; ++i) w.add(seededFrame(i, 0, 20));
             w.setU32(SegmentWriter::magicAt(0), 0);
             // Frame 3 keeps its magic and loses only its length. Frame 2 is still taken, because
             // the look-ahead wants the magic of the next frame and does not judge its length. The
             // fault appears once the chain reaches frame 3.
             w.setU32(SegmentWriter::lengthAt(3 * 589), 7);
             return w.bytes();
         },
         0, {skipAt(0, 589, ChainFault::BadMagic), frameAt(589, 589), frameAt(2 * 589, 589),
             skipAt(3 * 589, 589, ChainFault::LengthTooShort), frameAt(4 * 589, 589), frameAt(5 * 589, 589)}},
        {"FrameBeforeALostMagicIsNotTaken",
         [] {
             // The price of the look-ahead: frame 1 is intact, but the frame after it
             // lost its magic, so nothing vouches for frame 1's length.
             SegmentWriter w;
             for (std::uint8_t i = 0; i < 4; ++i) w.add(seededFrame(i, 0, 20));
             w.setU32(SegmentWriter::magicAt(0), 0);
             // Frame 3 needs no successor to vouch for it, because it ends exactly at the end of
             // the file, 4 * 589 = 2356.
             w.setU32(SegmentWriter::magicAt(2 * 589), 0);
             return w.bytes();
         },
         0, {skipAt(0, 3 * 589, ChainFault::BadMagic), frameAt(3 * 589, 589)}},
        {"NothingButGarbage", [] { return Bytes(3000, 0x5C); }, 0, {skipAt(0, 3000, ChainFault::BadMagic)}},
        {"LastFrameCutShortLeavesNothingBehind",
         [] {
             auto w = threeFrames();
             // 300 bytes hold a whole frame header, so the length can be read and is seen to run
             // past the end. With the six bytes of the next case it cannot, and the fault is
             // TruncatedFrame.
             w.truncateTo(static_cast<std::size_t>(kF2) + 300);
             return w.bytes();
         },
         kF2, {skipAt(kF2, 300, ChainFault::LengthBeyondEnd)}},
        {"TooFewBytesForAFrameHeader",
         [] {
             auto w = threeFrames();
             w.truncateTo(static_cast<std::size_t>(kF2) + 6);
             return w.bytes();
         },
         kF2, {skipAt(kF2, 6, ChainFault::TruncatedFrame)}},
        {"NextFrameStartWithOneToThreeBytesLeftIsABrokenChain",
         [] {
             auto w = threeFrames();
             // These bytes match the start of a magic, but a partial one does not count. The third
             // frame, intact in itself, is skipped together with them as one region of 572 bytes.
             w.addRaw({0x67, 0x73, 0x4D});
             return w.bytes();
         },
         kF2, {skipAt(kF2, 569 + 3, ChainFault::BrokenChain)}},
        {"NextFrameStartThatIsOnlyAMagicKeepsTheChain",
         [] {
             auto w = threeFrames();
             // A complete magic is enough to confirm the third frame, although the five bytes are
             // too few for a frame header and end up as a region of their own.
             w.addRaw({0x67, 0x73, 0x4D, 0x51, 0x00});
             return w.bytes();
         },
         kF2, {frameAt(kF2, 569), skipAt(kEnd, 5, ChainFault::TruncatedFrame)}},
        {"MagicAcrossTheEndOfASearchWindow",
         [] {
             // Garbage, then a frame whose magic straddles the first 4096-byte window.
             SegmentWriter w;
             // The magic lies at 4094 to 4097, two bytes on either side of the edge. A search that
             // took the windows separately would miss it.
             w.addRaw(Bytes(4094, 0xAA));
             w.add(seededFrame(4, 0, 5));
             return w.bytes();
         },
         0, {skipAt(0, 4094, ChainFault::BadMagic), frameAt(4094, frameSize(5))}},
        {"FrameFarBehindTheDamage",
         [] {
             SegmentWriter w;
             w.addRaw(Bytes(700000, 0x3C));
             w.add(seededFrame(4, 0, 5000));
             return w.bytes();
         },
         0, {skipAt(0, 700000, ChainFault::BadMagic), frameAt(700000, frameSize(5000))}},
    };
    for (const ResyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.build();
        const Outcome out = resyncBytes(bytes, c.from);
        EXPECT_EQ(out.events, c.expected) << "got " << describe(out.events);
        // The events tile the file from `from` to its end.
        std::int64_t at = c.from;
        for (const Event& e : out.events) {
            EXPECT_EQ(e.offset, at);
            at += e.bytes;
        }
        // The maximum covers a start past the end of the file, where no event is due and the
        // position stays at the start.
        EXPECT_EQ(at, std::max<std::int64_t>(c.from, static_cast<std::int64_t>(bytes.size())));
        EXPECT_FALSE(out.totals.readError);
        // The smallest buffer the reader takes gives the same answer.
        EXPECT_EQ(resyncBytes(bytes, c.from, 1).events, c.expected);
    }
}

TEST(SegmentResynchroniser, FramesInsideABodyThatIsItselfASegmentAreTaken) {
    // The remaining risk of the chain rule: a body that holds whole frames ending exactly
    // where the next real frame starts chains like real frames. After a damage at the
    // outer frame's header, its body's frames are taken.
    SegmentWriter inner;
    inner.add(seededFrame(10, 0, 3));
    inner.add(seededFrame(11, 0, 4));
    SegmentWriter w;
    FrameSpec outer = seededFrame(1, 0, 0);
    // The inner frames take 572 and 573 bytes, so this body runs from 569 to 1714, exactly where
    // the next real frame starts. The second inner frame therefore finds a genuine magic behind
    // it.
    outer.body = inner.bytes();
    const std::size_t outerAt = w.add(outer);
    const std::size_t nextAt = w.add(seededFrame(2, 0, 10));
    w.setU32(SegmentWriter::magicAt(outerAt), 0);
    const Outcome out = resyncBytes(w.bytes(), 0);
    const std::int64_t innerAt = 569;
    EXPECT_EQ(out.events, (std::vector<Event>{skipAt(0, innerAt, ChainFault::BadMagic), frameAt(innerAt, frameSize(3)),
                                               frameAt(innerAt + frameSize(3), frameSize(4)),
                                               frameAt(static_cast<std::int64_t>(nextAt), frameSize(10))}))
        << describe(out.events);
}

TEST(SegmentResynchroniser, CheckNamesTheFirstRuleBroken) {
    const Bytes good = threeFrames().bytes();
    struct CheckCase {
        const char* name;
        std::function<Bytes()> build;
        std::int64_t offset;
        ChainFault fault;
    };
    const CheckCase cases[] = {
        {"GoodFrame", [&] { return good; }, kF1, ChainFault::None},
        {"LastFrameEndsTheFile", [&] { return good; }, kF2, ChainFault::None},
        {"InsideAFrame", [&] { return good; }, kF1 + 1, ChainFault::BadMagic},
        {"AtTheEnd", [&] { return good; }, kEnd, ChainFault::TruncatedFrame},
        {"MagicWithoutAFrameHeader",
         [&] {
             Bytes b = good;
             // The six new bytes are zero, and the first four then become a magic. It is correct,
             // but the rest is too short for a frame header, so the fault is truncation.
             b.resize(static_cast<std::size_t>(kEnd) + 6);
             for (std::size_t i = 0; i < 4; ++i) b[static_cast<std::size_t>(kEnd) + i] = static_cast<std::uint8_t>(kMagic >> (8 * i));
             return b;
         },
         kEnd, ChainFault::TruncatedFrame},
        {"Length559",
         [&] {
             SegmentWriter w = threeFrames();
             w.setU32(SegmentWriter::lengthAt(static_cast<std::size_t>(kF1)), 559);
             return w.bytes();
         },
         kF1, ChainFault::LengthTooShort},
        {"LengthWithTheTopBitSet",
         [&] {
             SegmentWriter w = threeFrames();
             // The low bits are 0x230, which is 560 and would be valid alone. With the top bit the
             // signed value is negative, hence LengthTooShort and not LengthBeyondEnd.
             w.setU32(SegmentWriter::lengthAt(static_cast<std::size_t>(kF1)), 0x80000230u);
             return w.bytes();
         },
         kF1, ChainFault::LengthTooShort},
        {"LengthOneByteTooLong",
         [&] {
             SegmentWriter w = threeFrames();
             // The claimed end is 1178 + 570 = 1748, one byte past the file. The body length is
             // raised as well, so that the two still agree.
             w.setU32(SegmentWriter::lengthAt(static_cast<std::size_t>(kF2)), 561);
             w.setU32(SegmentWriter::bodyLengthAt(static_cast<std::size_t>(kF2)), 1);
             return w.bytes();
         },
         kF2, ChainFault::LengthBeyondEnd},
        {"BodyLengthMinusTwo",
         [&] {
             SegmentWriter w = threeFrames();
             w.setU32(SegmentWriter::bodyLengthAt(static_cast<std::size_t>(kF1)), 0xFFFFFFFEu);
             return w.bytes();
         },
         kF1, ChainFault::BodyLengthMismatch},
        {"NextFrameWithoutMagic",
         [&] {
             SegmentWriter w = threeFrames();
             w.flipBit(static_cast<std::size_t>(kF2) + 3, 0);
             return w.bytes();
         },
         kF1, ChainFault::BrokenChain},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkAt(c.build(), c.offset), c.fault);
    }
}

TEST(SegmentResynchroniser, TotalsCountLiveFramesAndTheirBytes) {
    SegmentWriter w;
    w.add(seededFrame(1, 0, 30));
    w.add(removedFrame(2, 10));
    w.add(seededFrame(3, 0, 5));
    w.setU32(SegmentWriter::magicAt(0), 0);
    const Outcome out = resyncBytes(w.bytes(), 0);
    // The removed frame counts as a frame but not as a live one. Its 579 bytes are in neither byte
    // total: liveBytes is the 574 of the last frame, header included, and skippedBytes the 599 of
    // the damaged one.
    EXPECT_EQ(out.totals.frames, 2);
    EXPECT_EQ(out.totals.liveFrames, 1);
    EXPECT_EQ(out.totals.liveBytes, frameSize(5));
    EXPECT_EQ(out.totals.skippedBytes, frameSize(30));
    EXPECT_EQ(out.totals.skippedRegions, 1);
}

TEST(SegmentResynchroniser, ReadErrorSkipsTheRestAndSaysSo) {
    SegmentWriter w = threeFrames();
    w.setU32(SegmentWriter::magicAt(0), 0);
    QueueDir dir;
    const auto path = dir.writeFile(QueueDir::segmentName(1), w.bytes()).string();
    FileHandle file = FileHandle::openExisting(path, FileHandle::Access::Read);
    ASSERT_TRUE(file.isOpen());
    SegmentReader reader;
    reader.attach(file);
    SegmentResynchroniser resync(file, reader);
    // Set only after the file is open and attached, so that just the search meets the error;
    // resyncBytes leaves no room for that. The hook is not tied to one handle, so it is taken out
    // before later tests read.
    setFileFaultHook([](FileOp op, void*) { return op == FileOp::Read; }, nullptr);
    RecordingSink sink;
    const ResyncTotals totals = resync.resynchronise(0, &sink);
    setFileFaultHook(nullptr, nullptr);
    reader.detach();
    EXPECT_TRUE(totals.readError);
    EXPECT_EQ(totals.frames, 0);
    // The second and third frames are intact on disk, but unread bytes cannot confirm them. The
    // whole file becomes one region, and its reason is the read error, not the bad magic at 0.
    EXPECT_EQ(sink.events, (std::vector<Event>{skipAt(0, kEnd, ChainFault::ReadError)}));
}

}  // namespace
}  // namespace tavorne
