/*
 * Drives walkSegmentFile over segment files built byte by byte and checks what it visits, counts,
 * reports and prints. A walk starts at offset 0 and goes from a frame at F to F + 9 + length,
 * calling the visitor for each frame it accepts and the reporter for damage. Most tests build
 * bytes with SegmentWriter, write them into a temporary QueueDir and compare the WalkResult, the
 * visitor's calls and the recorded damages with expected values. Several run each file through
 * both ways of opening it, which must give equal results. The rest inject read faults or use
 * sparse files to reach the largest offsets.
 */
#include "storage/SegmentWalker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScanTestSupport.h"
#include "SegmentWriter.h"
#include "TestPlatform.h"
#include "support/DirectoryHandle.h"

namespace tavorne {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::RecordingReporter;
using testing::SegmentWriter;
using testing::frameHeaderBytes;
using testing::kHeaderLine;
using testing::kSyncLine;
using testing::removedFrame;
using testing::seededFrame;

// Sends every report to a recorder and to the library's own reporter.
class TeeReporter final : public DamageReporter {
public:
    void report(const Damage& d) override {
        recorder.report(d);
        library.report(d);
    }
    // Progress goes to the recorder alone, so the captured text that the tests compare comes from
    // damage reports only.
    void progress(std::int64_t files, std::int64_t frames) override { recorder.progress(files, frames); }
    RecordingReporter recorder;
    StandardOutputReporter library;
};

// One visitor call, copied out of the walk. The entry is filled for live frames only, so a test
// must know that a visit is live before it dereferences it.
struct Visit {
    std::int64_t offset;
    bool live;
    std::int32_t length;
    std::optional<IndexEntry> entry;
};

// Everything a test checks about one walk, held by value so that it outlives the directory, reader
// and reporter that walkBytes creates and drops.
struct WalkOutcome {
    WalkResult result;
    std::vector<Visit> visits;
    std::vector<testing::RecordedDamage> damages;
    std::string output;  // what the library's reporter printed
};

// How a walk opens its file: checked by its path, or as a file the listing of its
// directory has just shown as regular (by its name in the held-open directory, with no
// size known at the open).
enum class OpenWay { Checked, Listed };
// Tests that loop over this array hold both ways of opening to the same expectations.
const OpenWay kBothWays[] = {OpenWay::Checked, OpenWay::Listed};
const char* nameOf(OpenWay way) { return way == OpenWay::Checked ? "checked open" : "listed open"; }

// Runs one walk with the open chosen by the last argument of walkSegmentFile: a directory handle
// selects the listed open, a null pointer the checked one. The null before it means that no
// running totals are kept.
WalkResult walkWay(OpenWay way, const QueueDir& dir, const std::string& path, std::int32_t segment,
                   SegmentReader& reader, DamageReporter& reporter, FrameVisitor visitor) {
    // Opened for either way, though only Listed passes it on. It is a local of this function, so
    // it stays open until the walk has returned.
    const DirectoryHandle listedIn = DirectoryHandle::open(dir.str());
    return walkSegmentFile(path, segment, reader, reporter, visitor, nullptr,
                           way == OpenWay::Listed ? &listedIn : nullptr);
}

// Writes the bytes as a segment file in a fresh directory, walks it once and gathers the outcome.
// The segment number both names the file and goes into the decoded entries.
WalkOutcome walkBytes(const std::vector<std::uint8_t>& bytes, std::int32_t segment = 3, OpenWay way = OpenWay::Checked) {
    QueueDir dir;
    const auto path = dir.writeFile(QueueDir::segmentName(segment), bytes).string();
    SegmentReader reader;
    TeeReporter reporter;
    WalkOutcome out;
    ::testing::internal::CaptureStdout();
    out.result = walkWay(way, dir, path, segment, reader, reporter, [&](const WalkedFrame& f) {
        Visit v{f.offset, f.live, f.header.length, std::nullopt};
        // Decoded inside the callback, while the walker's frame is at hand. The offset is narrowed
        // because an IndexEntry stores it in 32 bits.
        if (f.live) v.entry = indexEntryFromHeader(f.indexedHeader, segment, static_cast<std::int32_t>(f.offset));
        out.visits.push_back(v);
    });
    // The capture ends before the first expectation below, since a failing one prints to standard
    // output and its message would otherwise be swallowed into the compared text.
    out.output = ::testing::internal::GetCapturedStdout();
    out.damages = reporter.recorder.damages;
    for (const auto& d : out.damages) EXPECT_EQ(d.path, path);
    return out;
}

// Keeps the order of the visits, so comparing the result with a list checks the order of the walk
// as well as the set of frames.
std::vector<std::int64_t> liveOffsets(const WalkOutcome& o) {
    std::vector<std::int64_t> r;
    for (const auto& v : o.visits)
        if (v.live) r.push_back(v.offset);
    return r;
}

// One row of the damage table. A row can expect a damage and still have an empty line, because
// some kinds are reported without being printed. Without a kind, damageOffset is not looked at.
struct DamageCase {
    const char* name;
    std::function<SegmentWriter()> build;
    std::vector<std::int64_t> live;          // offsets of the live frames visited
    std::size_t visited;                     // frames visited, live and removed
    std::optional<DamageKind> kind;          // the one damage, if any
    std::int64_t damageOffset;               // its offset
    const char* line;                        // what the library prints
};

using testing::kF1;
using testing::kF2;
using testing::threeFrames;

TEST(SegmentWalker, DamageTable) {
    const DamageCase cases[] = {
        {"EmptyFileHoldsNoFrames", [] { return SegmentWriter{}; }, {}, 0, std::nullopt, 0, ""},
        {"ThreeGoodFrames", threeFrames, {0, kF1, kF2}, 3, std::nullopt, 0, ""},
        {"BadMagicEndsTheWalk",
         [] {
             auto w = threeFrames();
             // The frame with the wrong magic is not visited itself, and the good third frame is
             // not reached: without a trusted header there is no length to step by. Hence one
             // visit, at 0.
             w.setU32(SegmentWriter::magicAt(kF1), 0x12345678u);
             return w;
         },
         {0}, 1, DamageKind::BadMagic, kF1, kSyncLine},
        {"BadMagicAtTheStart",
         [] {
             auto w = threeFrames();
             // The first byte of the magic is 0x67, so this changes a single bit of it.
             w.setByte(0, 0x66);
             return w;
         },
         {}, 0, DamageKind::BadMagic, 0, kSyncLine},
        {"FileEndingInsideMessageHeaderPrints",
         [] {
             auto w = threeFrames();
             // Leaves 29 bytes of the second frame: its 9-byte frame header and 20 of the 42
             // message header bytes that an index entry is decoded from.
             w.truncateTo(kF1 + 9 + 20);
             return w;
         },
         {0}, 1, DamageKind::ShortMessageHeader, kF1, kHeaderLine},
        {"FileEndingRightAfterFrameHeaderPrints",
         [] {
             auto w = threeFrames();
             // A whole frame header with nothing behind it counts as a short message header, not
             // as a proper end of the file.
             w.truncateTo(kF1 + 9);
             return w;
         },
         {0}, 1, DamageKind::ShortMessageHeader, kF1, kHeaderLine},
        {"FileEndingOneByteShortOfPrefixPrints",
         [] {
             auto w = threeFrames();
             // 50 bytes are the 9 of the frame header and 41 of the message header, one fewer than
             // the 42 needed. The row that cuts at kF2 + 51 is the other side of this limit.
             w.truncateTo(kF1 + 50);
             return w;
         },
         {0}, 1, DamageKind::ShortMessageHeader, kF1, kHeaderLine},
        {"TruncatedFrameHeaderAtEndIsSilent",
         [] {
             auto w = threeFrames();
             // Only 5 of the 9 frame header bytes are left, so neither the removed flag nor the
             // length can be relied on. The damage is reported but prints nothing.
             w.truncateTo(kF1 + 5);
             return w;
         },
         {0}, 1, DamageKind::TruncatedFrameHeader, kF1, ""},
        {"SingleByteFileIsSilent",
         [] {
             auto w = threeFrames();
             w.truncateTo(1);
             return w;
         },
         {}, 0, DamageKind::TruncatedFrameHeader, 0, ""},
        {"LiveFrameWithFullPrefixButCutBodyIsIndexed",
         [] {
             auto w = threeFrames();
             // 51 = 9 + 42 bytes are just enough to decode an entry, so the frame is visited first
             // and reported as reaching beyond the end afterwards.
             w.truncateTo(kF2 + 51);
             return w;
         },
         {0, kF1, kF2}, 3, DamageKind::FrameBeyondEnd, kF2, ""},
        {"LiveLastFrameLengthPastEndIsIndexed",
         [] {
             auto w = threeFrames();
             w.setU32(SegmentWriter::lengthAt(kF2), 100000);
             return w;
         },
         {0, kF1, kF2}, 3, DamageKind::FrameBeyondEnd, kF2, ""},
        {"RemovedFrameIsSkippedByItsLength",
         [] {
             SegmentWriter w;
             w.add(seededFrame(1));
             // This frame takes 9 + 560 + 100 = 669 bytes, so the third one starts at 569 + 669 =
             // 1238.
             w.add(removedFrame(2, 100));
             w.add(seededFrame(3));
             return w;
         },
         {0, 569 + 669}, 3, std::nullopt, 0, ""},
        {"RemovedLengthDecidesWhereTheNextFrameIs",
         [] {
             SegmentWriter w;
             w.add(seededFrame(1));
             const auto r = w.add(removedFrame(2));
             w.add(seededFrame(3));  // jumped over
             w.add(seededFrame(4));
             // The removed frame at 569 now claims 1129 bytes, so the next header is read at 569 +
             // 9 + 1129 = 1707 = 3 * 569. The frame at 1138 is passed over without a visit,
             // although it is intact.
             w.setU32(SegmentWriter::lengthAt(r), 560 + 569);
             return w;
         },
         {0, 3 * 569}, 3, std::nullopt, 0, ""},
        {"AnyNonZeroRemovedByteRemoves",
         [] {
             auto w = threeFrames();
             w.setByte(SegmentWriter::removedAt(kF1), 0xFF);
             return w;
         },
         {0, kF2}, 3, std::nullopt, 0, ""},
        {"RemovedFrameNeedsOnlyItsFrameHeader",
         [] {
             SegmentWriter w;
             w.add(seededFrame(1));
             w.add(removedFrame(2));
             // 30 bytes follow the frame header, fewer than the 42 a live frame needs. A removed
             // frame is not decoded, so it is still visited, and the only damage is that its
             // length passes the end.
             w.truncateTo(569 + 9 + 30);
             return w;
         },
         {0}, 2, DamageKind::FrameBeyondEnd, 569, ""},
        {"LiveBackwardLengthIsIndexedThenEndsTheWalk",
         [] {
             auto w = threeFrames();
             // With -9 the next frame would be at F + 9 - 9 = F, the same frame again. The walk
             // has to stop here or it would not end. The frame itself is complete and is indexed
             // first.
             w.setU32(SegmentWriter::lengthAt(kF1), static_cast<std::uint32_t>(-9));
             return w;
         },
         {0, kF1}, 2, DamageKind::BackwardLength, kF1, ""},
        {"LiveLengthFarBeforeTheFileStartEndsTheWalk",
         [] {
             auto w = threeFrames();
             // The next offset would be about -2^31. The sum must be formed in more than 32 bits
             // and be seen as backward rather than wrap round to a forward offset.
             w.setU32(SegmentWriter::lengthAt(kF2), static_cast<std::uint32_t>(INT32_MIN));
             return w;
         },
         {0, kF1, kF2}, 3, DamageKind::BackwardLength, kF2, ""},
        {"RemovedBackwardLengthEndsTheWalk",
         [] {
             auto w = threeFrames();
             w.setByte(SegmentWriter::removedAt(kF1), 1);
             // The next frame would be at kF1 - 91, before this one. Removed frames need the same
             // check as live ones, and this one counts as visited but not as live.
             w.setU32(SegmentWriter::lengthAt(kF1), static_cast<std::uint32_t>(-100));
             return w;
         },
         {0}, 2, DamageKind::BackwardLength, kF1, ""},
        {"SmallNegativeLengthMovesForwardIntoTheHeader",
         [] {
             auto w = threeFrames();
             // The next offset is 0 + 9 - 5 = 4, which still lies ahead of 0, so a negative length
             // alone is not BackwardLength. The walk goes on and finds no magic at 4.
             w.setU32(SegmentWriter::lengthAt(0), static_cast<std::uint32_t>(-5));
             return w;
         },
         {0}, 1, DamageKind::BadMagic, 4, kSyncLine},
        // Files longer than the first block read, whose end the walk must ask for when
        // the open did not note it.
        {"LongFileWithLastLengthPastEnd",
         [] {
             SegmentWriter w;
             for (int i = 0; i < 5; ++i) w.add(seededFrame(static_cast<std::uint8_t>(i), 0, 70000));
             // The real length is 560 + 70000, so the last frame claims one byte more than the
             // file holds, the smallest overrun there can be.
             w.setU32(SegmentWriter::lengthAt(w.frameOffsets()[4]), 560 + 70001);
             return w;
         },
         {0, 70569, 2 * 70569, 3 * 70569, 4 * 70569}, 5, DamageKind::FrameBeyondEnd, 4 * 70569, ""},
        {"LongFileCutInsideItsLastBody",
         [] {
             SegmentWriter w;
             for (int i = 0; i < 5; ++i) w.add(seededFrame(static_cast<std::uint8_t>(i), 0, 70000));
             // 100 bytes of the fifth frame remain, more than the 51 needed, so it is visited
             // before the damage is reported.
             w.truncateTo(4 * 70569 + 100);
             return w;
         },
         {0, 70569, 2 * 70569, 3 * 70569, 4 * 70569}, 5, DamageKind::FrameBeyondEnd, 4 * 70569, ""},
        {"LongFileWhole",
         [] {
             SegmentWriter w;
             // The last frame ends exactly at the end of the file, 5 * 70569 = 352845, which must
             // count as a normal end and not as damage.
             for (int i = 0; i < 5; ++i) w.add(seededFrame(static_cast<std::uint8_t>(i), 0, 70000));
             return w;
         },
         {0, 70569, 2 * 70569, 3 * 70569, 4 * 70569}, 5, std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
      for (const OpenWay way : kBothWays) {
        SCOPED_TRACE(std::string(c.name) + ", " + nameOf(way));
        const auto out = walkBytes(c.build().bytes(), 3, way);
        EXPECT_EQ(liveOffsets(out), c.live);
        EXPECT_EQ(out.visits.size(), c.visited);
        // The frames total includes removed frames and equals the number of visitor calls;
        // liveFrames counts only those that get an index entry.
        EXPECT_EQ(out.result.frames, static_cast<std::int64_t>(c.visited));
        EXPECT_EQ(out.result.liveFrames, static_cast<std::int64_t>(c.live.size()));
        EXPECT_EQ(out.result.damage, c.kind);
        if (c.kind) {
            // An assertion that leaves the test on failure, because the lines after it index the
            // first damage.
            ASSERT_EQ(out.damages.size(), 1u);
            EXPECT_EQ(out.damages[0].kind, *c.kind);
            EXPECT_EQ(out.damages[0].offset, c.damageOffset);
            EXPECT_EQ(out.damages[0].segment, 3);
            EXPECT_EQ(out.result.stopOffset, c.damageOffset);
        } else {
            EXPECT_TRUE(out.damages.empty());
        }
        EXPECT_EQ(out.output, c.line);
        // The size reported is that of the whole file, even when the walk stopped long before its
        // end.
        const std::int64_t size = static_cast<std::int64_t>(c.build().bytes().size());
        EXPECT_EQ(out.result.fileSize, size);
      }
    }
}

// A live frame whose length is below 42 is indexed from the 42 bytes after its frame
// header, and the next frame is read at F + 9 + length, inside those bytes.
TEST(SegmentWalker, LengthBelow42IndexesAndStepsIntoTheHeaderBytes) {
    SegmentWriter w;
    // A live frame whose length is 20, so the next one is read at 0 + 9 + 20 = 29.
    w.addRaw(frameHeaderBytes(0, 20));
    std::vector<std::uint8_t> prefix(20);
    // As a signed byte 0x85 is 133 - 256 = -123.
    prefix[0] = 0x85;                                             // priority -123
    // Header bytes 1 to 16 become 0xC1 to 0xD0, so the first byte of firstGuid must decode as
    // 0xC1.
    for (std::size_t i = 1; i < 17; ++i) prefix[i] = static_cast<std::uint8_t>(0xC0 + i);  // firstGuid
    prefix[17] = 0x7F;                                            // byte17
    w.addRaw(prefix);
    // The first entry needs 42 header bytes but its frame has only 20, so the other 22 come from
    // the start of this frame.
    w.add(seededFrame(9));  // starts at 29
    const auto out = walkBytes(w.bytes());
    ASSERT_EQ(liveOffsets(out), (std::vector<std::int64_t>{0, 29}));
    EXPECT_FALSE(out.result.damage.has_value());
    const IndexEntry& first = *out.visits[0].entry;
    EXPECT_EQ(first.priority, -123);
    EXPECT_EQ(first.firstGuid[0], 0xC1);
    EXPECT_EQ(first.headerByte17, 127);
    // secondGuid starts at header byte 18: two bytes of the prefix, then the next frame's magic.
    EXPECT_EQ(first.secondGuid[2], 0x67);
    EXPECT_EQ(first.secondGuid[3], 0x73);
    // The second frame decodes as usual, although its first bytes also served as header bytes of
    // the frame before it.
    EXPECT_EQ(out.visits[1].entry->firstGuid, testing::makeGuid(9));
}

// The values sit at the ends of their signed ranges, where decoding a byte or a 32-bit field as
// unsigned, or widening it without its sign, would show.
TEST(SegmentWalker, EntryFieldsDecodeWithSign) {
    SegmentWriter w;
    FrameSpec a = seededFrame(1, -1);
    a.byte17 = -128;
    a.timestamp = -2;
    a.int38 = 0x7FFFFFFF;
    w.add(a);
    FrameSpec b = seededFrame(2, 127);
    b.byte17 = -1;
    b.int38 = INT32_MIN;
    w.add(b);
    // Segment 12 instead of the default 3, so that the entries prove to carry the number passed
    // in.
    const auto out = walkBytes(w.bytes(), 12);
    ASSERT_EQ(out.visits.size(), 2u);
    const IndexEntry& ea = *out.visits[0].entry;
    EXPECT_EQ(ea.priority, -1);
    EXPECT_EQ(ea.headerByte17, -128);
    EXPECT_EQ(ea.timestamp, -2);
    EXPECT_EQ(ea.headerInt38, 0x7FFFFFFF);
    EXPECT_EQ(ea.firstGuid, testing::makeGuid(1));
    EXPECT_EQ(ea.secondGuid, testing::makeGuid(101));
    EXPECT_EQ(ea.segment, 12);
    EXPECT_EQ(ea.offset, 0);
    EXPECT_EQ(ea.removed, 0);
    const IndexEntry& eb = *out.visits[1].entry;
    EXPECT_EQ(eb.priority, 127);
    EXPECT_EQ(eb.headerByte17, -1);
    EXPECT_EQ(eb.headerInt38, INT32_MIN);
    EXPECT_EQ(eb.offset, 569);
}

// Cutting a three-frame segment at every byte: the frames wholly before the cut stay,
// a live frame with its 51 prefix bytes is still visited, and the one damage names the
// frame that was cut.
TEST(SegmentWalker, TruncationAtEveryByte) {
    // The frames take 599, 579 and 569 bytes and so start at 0, 599 and 1178 in a file of 1747.
    // The middle one is removed, so every kind of cut is tried on both a live and a removed frame.
    SegmentWriter full;
    full.add(seededFrame(1, 0, 30));
    full.add(removedFrame(2, 10));
    full.add(seededFrame(3, 0, 0));
    const auto& offs = full.frameOffsets();
    const bool live[] = {true, false, true};
    const std::int64_t ends[] = {static_cast<std::int64_t>(offs[1]), static_cast<std::int64_t>(offs[2]),
                                 static_cast<std::int64_t>(full.size())};

    QueueDir dir;
    SegmentReader reader;
    // The upper bound is included: the last pass leaves the file whole and expects no damage.
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
      for (const OpenWay way : kBothWays) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + ", " + nameOf(way));
        // Each cut starts from a fresh copy of the full segment, while the reader is shared by all
        // walks and so must carry nothing over from one to the next.
        SegmentWriter w = full;
        w.truncateTo(cut);
        const auto path = dir.write(1, w).string();
        RecordingReporter rec;
        std::int64_t liveSeen = 0;
        const auto r = walkWay(way, dir, path, 1, reader, rec, [&](const WalkedFrame& f) { liveSeen += f.live; });

        // From here the expected outcome is worked out from the cut alone. A cut at 620 leaves 21
        // bytes of the removed frame at 599: one live frame, FrameBeyondEnd at 599. A cut at 1200
        // leaves 22 bytes of the live frame at 1178: ShortMessageHeader there.
        std::int64_t expectLive = 0;
        std::optional<DamageKind> expectKind;
        std::int64_t expectAt = 0;
        const auto c = static_cast<std::int64_t>(cut);
        for (int i = 0; i < 3; ++i) {
            const auto f = static_cast<std::int64_t>(offs[static_cast<std::size_t>(i)]);
            // A cut exactly at the start of a frame is a clean end: at 599 the first frame is
            // whole and nothing is reported.
            if (c <= f) break;
            const std::int64_t have = c - f;
            if (have < 9) {
                expectKind = DamageKind::TruncatedFrameHeader;
            } else if (live[i] && have < 51) {
                expectKind = DamageKind::ShortMessageHeader;
            } else {
                // Adds 0 for the removed frame, which is visited but not live.
                expectLive += live[i];
                // Having enough bytes to be visited does not make a frame whole. A cut at 1229
                // leaves 51 bytes of the last frame: it counts as live and is also reported.
                if (c < ends[i]) expectKind = DamageKind::FrameBeyondEnd;
            }
            if (expectKind) {
                expectAt = f;
                break;
            }
        }
        EXPECT_EQ(liveSeen, expectLive);
        EXPECT_EQ(r.liveFrames, expectLive);
        EXPECT_EQ(r.damage, expectKind);
        ASSERT_EQ(rec.damages.size(), expectKind ? 1u : 0u);
        if (expectKind) {
            EXPECT_EQ(rec.damages[0].offset, expectAt);
        }
      }
    }
}

// Flipping every bit of a three-frame segment once: every walk ends, visits at most the
// three frames, and reports at most one damage.
TEST(SegmentWalker, BitFlipAtEveryBitEndsCleanly) {
    // The frames take 589, 576 and 572 bytes, so the loops make 1737 * 8 = 13896 walks.
    SegmentWriter full;
    full.add(seededFrame(1, 5, 20));
    full.add(removedFrame(2, 7));
    full.add(seededFrame(3, -5, 3));
    QueueDir dir;
    const auto path = dir.write(1, full).string();
    // One writer for the whole loop: each flip is written and flushed in place.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(file.is_open());
    // Overwrites one byte in place. The flush matters because the walker opens the file for itself
    // and would not see a byte still held in this stream's buffer.
    const auto put = [&file](std::size_t at, std::uint8_t byte) {
        file.seekp(static_cast<std::streamoff>(at));
        file.put(static_cast<char>(byte));
        file.flush();
        return static_cast<bool>(file);
    };
    SegmentReader reader;
    for (std::size_t at = 0; at < full.size(); ++at) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            // Computed from the untouched copy in memory, so the bits already tried at this byte
            // do not add up.
            const auto flipped = static_cast<std::uint8_t>(full.bytes()[at] ^ (1u << bit));
            ASSERT_TRUE(put(at, flipped));
            RecordingReporter rec;
            std::int64_t visits = 0;
            const auto r = walkSegmentFile(path, 1, reader, rec, [&](const WalkedFrame& f) {
                ++visits;
                EXPECT_GE(f.offset, 0);
                EXPECT_LT(f.offset, static_cast<std::int64_t>(full.size()));
            });
            ASSERT_TRUE(r.opened);
            // The streamed position names the flip that failed, since no trace is set in this
            // loop.
            ASSERT_LE(visits, 3) << "byte " << at << " bit " << bit;
            ASSERT_LE(rec.damages.size(), 1u) << "byte " << at << " bit " << bit;
        }
        // The original byte goes back before the next position is tried, so that every walk sees
        // exactly one changed bit.
        ASSERT_TRUE(put(at, full.bytes()[at]));
    }
}

// Covers a directory with a segment's name and a name that does not exist. Both show only as
// opened being false: no visit and no damage.
TEST(SegmentWalker, FileThatCannotBeOpenedIsNotWalked) {
    QueueDir dir;
    dir.makeSubdir("00000004.q");
    SegmentReader reader;
    RecordingReporter rec;
    int visits = 0;
    const auto visitor = [&](const WalkedFrame&) { ++visits; };
    EXPECT_FALSE(walkSegmentFile(dir.str() + "/00000004.q", 4, reader, rec, visitor).opened);
    EXPECT_FALSE(walkSegmentFile(dir.str() + "/00000005.q", 5, reader, rec, visitor).opened);
    EXPECT_EQ(visits, 0);
    EXPECT_TRUE(rec.damages.empty());
}

// A name the listing showed as a regular file may be something else by the time it is
// opened: what took its place is walked as the checked open would walk it, so a
// directory or a FIFO is not opened and nothing is reported, and a symbolic link to a
// segment file is walked as that file.
TEST(SegmentWalker, ListedFileReplacedAfterTheListingIsWalkedAsItIsNow) {
    QueueDir dir;
    const auto target = dir.write(9, threeFrames());
    dir.makeSubdir("00000004.q");
    // Whether the platform could make the FIFO or the device is kept, so that the rows below are
    // left out rather than failed where it could not.
    const bool haveFifo = testing::makeFifo(dir.path() / "00000006.q");
    const bool haveDevice = testing::makeZeroDevice(dir.path() / "00000010.q");
    std::error_code linkError;
    std::filesystem::create_symlink(target, dir.path() / "00000007.q", linkError);
    std::filesystem::create_directory_symlink(dir.path() / "00000004.q", dir.path() / "00000008.q", linkError);
    // One thing that may stand under a segment's name, with what both ways of opening must make of
    // it. The segment number picks the file name.
    struct Case {
        const char* name;
        std::int32_t segment;
        bool present;  // the platform could make it
        bool opened;
        std::int64_t frames;
    };
    const Case cases[] = {
        {"a directory", 4, true, false, 0},
        {"nothing", 5, true, false, 0},
        {"a FIFO", 6, haveFifo, false, 0},
        {"a link to a segment file", 7, !linkError, true, 3},
        {"a link to a directory", 8, !linkError, false, 0},
        {"a device of endless zeros", 10, haveDevice, false, 0},
    };
    SegmentReader reader;
    for (const Case& c : cases) {
        if (!c.present) continue;  // this platform (or its file system) has no such thing
        for (const OpenWay way : kBothWays) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(way));
            RecordingReporter rec;
            std::int64_t visits = 0;
            const std::string path = dir.str() + "/" + QueueDir::segmentName(c.segment);
            const auto r = walkWay(way, dir, path, c.segment, reader, rec, [&](const WalkedFrame&) { ++visits; });
            EXPECT_EQ(r.opened, c.opened);
            EXPECT_EQ(r.frames, c.frames);
            EXPECT_EQ(visits, c.frames);
            EXPECT_TRUE(rec.damages.empty());
        }
    }
}

// Makes exactly one read of a walk fail, the one that brings remaining to 0. Later reads take it
// below 0 and go through. Starting from 2, the first read passes and the second fails.
struct FailNthRead {
    int remaining;
    // A static function because the hook is a plain function with a context pointer, which leads
    // back to this counter.
    static bool hook(FileOp op, void* ctx) {
        auto* self = static_cast<FailNthRead*>(ctx);
        // The test for Read comes first, so other file operations do not use up the count.
        return op == FileOp::Read && --self->remaining == 0;
    }
};

// The first, second, ... read of a walk fails: each walk keeps what it visited before
// and reports ReadError (silent in the library); once no read fails, the walk is clean.
TEST(SegmentWalker, ReadErrorEndsTheWalkAtAnyRead) {
    SegmentWriter w;
    for (int i = 0; i < 6; ++i) w.add(seededFrame(static_cast<std::uint8_t>(i), 0, 70000));  // long frames: one read each
    QueueDir dir;
    const auto path = dir.write(2, w).string();
    SegmentReader reader;
    // n is the read to fail. The loop has no end of its own and leaves through the break, once n
    // is larger than the number of reads a walk makes.
    for (int n = 1;; ++n) {
        // Stops the test if the walks keep failing, which would otherwise loop for good.
        ASSERT_LT(n, 50);
        FailNthRead fail{n};
        TeeReporter tee;
        std::int64_t visits = 0;
        ::testing::internal::CaptureStdout();
        setFileFaultHook(&FailNthRead::hook, &fail);
        const auto r = walkSegmentFile(path, 2, reader, tee, [&](const WalkedFrame&) { ++visits; });
        // The hook is removed right after the walk, because it holds the address of fail, which
        // goes out of scope at the end of this pass.
        setFileFaultHook(nullptr, nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // read errors are silent
        const auto& rec = tee.recorder;
        // No damage means that the fault did not strike, so all six frames must have been visited.
        if (!r.damage) {
            EXPECT_EQ(visits, 6);
            break;
        }
        EXPECT_EQ(*r.damage, DamageKind::ReadError);
        ASSERT_EQ(rec.damages.size(), 1u);
        // The error is placed at the first frame not yet visited: after two visits, at 2 * 70569 =
        // 141138. If all six were visited, the failing read was the one looking past the last
        // frame, and the offset is the file's size.
        EXPECT_EQ(rec.damages[0].offset, static_cast<std::int64_t>(visits == 6 ? w.size() : w.frameOffsets()[static_cast<std::size_t>(visits)]));
        EXPECT_LE(visits, 6);
    }
}

TEST(SegmentWalker, ProgressEvery65536Frames) {
    SegmentWriter w;
    const auto removed9 = frameHeaderBytes(1, 0);  // a removed frame of 9 bytes
    std::vector<std::uint8_t> bytes;
    // Length 0 puts the next frame 9 bytes on, so 70000 frames fit in 630000 bytes. That passes
    // 65536 once and stays below 131072, hence a single progress call.
    for (int i = 0; i < 70000; ++i) bytes.insert(bytes.end(), removed9.begin(), removed9.end());
    w.addRaw(bytes);
    QueueDir dir;
    const auto path = dir.write(1, w).string();
    SegmentReader reader;
    RecordingReporter rec;
    WalkTotals totals;
    // Set beforehand to show that the files number in a progress call comes from the caller's
    // totals, while the walk adds the frames.
    totals.files = 4;
    const auto r = walkSegmentFile(path, 1, reader, rec, [](const WalkedFrame&) {}, &totals);
    EXPECT_EQ(r.frames, 70000);
    EXPECT_EQ(totals.frames, 70000);
    ASSERT_EQ(rec.progressCalls.size(), 1u);
    EXPECT_EQ(rec.progressCalls[0], (std::pair<std::int64_t, std::int64_t>{4, 65536}));
}

// Offsets are signed 32-bit: a frame that starts at 2,147,483,647 is the last one that
// can be visited; one that starts beyond it is reported and ends the walk. The file is
// sparse, so it takes no space.
class SparseSegment {
public:
    // A removed frame at 0 that jumps to `frameAt`, then a live frame written there.
    SparseSegment(const QueueDir& dir, std::int64_t frameAt) : path_(dir.str() + "/00000001.q") {
        // The next frame is found at 0 + 9 + length, so a length of frameAt - 9 lands on frameAt.
        // For frameAt = 2^31 that is 2147483639, which still fits the signed field.
        const auto head = frameHeaderBytes(1, static_cast<std::int32_t>(frameAt - 9));
        SegmentWriter live;
        live.add(seededFrame(77, 3));
        // If the first write fails the second is not tried, and ok() then tells the test to skip.
        ok_ = testing::writeBytesAt(path_, 0, head.data(), head.size()) &&
              testing::writeBytesAt(path_, frameAt, live.bytes().data(), live.size());
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool ok_ = false;
};

TEST(SegmentWalker, FrameBeyond32BitOffsetsIsNotVisited) {
    QueueDir dir;
    // 2^31 is 2147483648, one more than a signed 32-bit offset can hold.
    SparseSegment seg(dir, std::int64_t{1} << 31);
    if (!seg.ok()) GTEST_SKIP() << "the temporary file system cannot hold a sparse file over 2 GiB";
    SegmentReader reader;
    RecordingReporter rec;
    std::vector<std::int64_t> live;
    const auto r = walkSegmentFile(seg.path(), 1, reader, rec, [&](const WalkedFrame& f) {
        if (f.live) live.push_back(f.offset);
    });
    EXPECT_TRUE(live.empty());
    // The one frame counted is the removed one at 0 that makes the jump.
    EXPECT_EQ(r.frames, 1);
    ASSERT_EQ(rec.damages.size(), 1u);
    EXPECT_EQ(rec.damages[0].kind, DamageKind::OffsetTooLarge);
    EXPECT_EQ(rec.damages[0].offset, std::int64_t{1} << 31);
}

TEST(SegmentWalker, FrameAtTheLargest32BitOffsetIsVisited) {
    QueueDir dir;
    // The live frame starts at the limit and ends at the end of the file, so no further frame is
    // looked for beyond the limit and no damage arises.
    SparseSegment seg(dir, 2147483647);
    if (!seg.ok()) GTEST_SKIP() << "the temporary file system cannot hold a sparse file over 2 GiB";
    SegmentReader reader;
    RecordingReporter rec;
    std::vector<IndexEntry> entries;
    walkSegmentFile(seg.path(), 1, reader, rec, [&](const WalkedFrame& f) {
        // The cast keeps the value here, since 2147483647 is the largest that fits.
        if (f.live) entries.push_back(indexEntryFromHeader(f.indexedHeader, 1, static_cast<std::int32_t>(f.offset)));
    });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].offset, 2147483647);
    EXPECT_EQ(entries[0].priority, 3);
    EXPECT_TRUE(rec.damages.empty());
}

TEST(DamageKindName, EveryKindHasItsName) {
    const std::pair<DamageKind, const char*> names[] = {
        {DamageKind::BadMagic, "bad-magic"},
        {DamageKind::ShortMessageHeader, "short-message-header"},
        {DamageKind::TruncatedFrameHeader, "truncated-frame-header"},
        {DamageKind::FrameBeyondEnd, "frame-beyond-end"},
        {DamageKind::BackwardLength, "backward-length"},
        {DamageKind::OffsetTooLarge, "offset-too-large"},
        {DamageKind::ReadError, "read-error"},
    };
    // Compares the text and not the pointers, so the names must match letter for letter.
    for (const auto& [kind, name] : names) EXPECT_STREQ(damageKindName(kind), name);
}

}  // namespace
}  // namespace tavorne
