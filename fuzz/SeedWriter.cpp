// Writes the starting inputs of every fuzz target, made with the shared segment writer
// (no binary seeds are kept in the tree):
//
//   tavorne_fuzz_seeds OUTDIR   ->  OUTDIR/queue/*, OUTDIR/live_queue/*, OUTDIR/body_stream/*,
//                                   OUTDIR/rendering/*, OUTDIR/resync/*
//
// The queue seeds cover the shapes the start-up scan and the peek must survive: good
// queues, removed frames, bad magic, cut-off headers, lengths that point past the end,
// below 42, backwards or below 560, odd body lengths, odd names and a directory that
// looks like a segment, and bodies on both sides of the 3,527 bytes a peek holds
// without a heap block (padded entries, so the inputs stay small). The live queue
// seeds change the files between peeks in each of the ways the target knows.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LiveQueueInput.h"
#include "QueueInput.h"
#include "SegmentWriter.h"

namespace {

namespace fs = std::filesystem;
using tavorne::fuzz::QueueEntry;
using tavorne::testing::FrameSpec;
using tavorne::testing::seededFrame;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;
using Bytes = std::vector<std::uint8_t>;

// Replaces whatever the file held, so a second run into the same OUTDIR refreshes each seed. The
// stream does not create directories, which is why main makes each target's directory before
// calling this.
void writeFile(const fs::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Shared healthy base for the damage cases. The bodies hold 10, 0 and 40 bytes, so with a 9-byte
// frame header and a 560-byte message header the frames start at 0, 579 and 1148, and the file is
// 1757 bytes long. The middle frame has the highest priority, so index order differs from file
// order. Changing a size here moves the point at which several seeds below are cut.
SegmentWriter threeFrames() {
    SegmentWriter w;
    w.add(seededFrame(1, 1, 10));
    w.add(seededFrame(2, 5, 0));
    w.add(seededFrame(3, 1, 40));
    return w;
}

// The last field, false, marks a regular file; the odd-names seed sets it to true to get a
// directory.
QueueEntry segment(unsigned number, const SegmentWriter& w) {
    return {QueueDir::segmentName(number), w.bytes(), false};
}

// Each pair is a seed name and the files of one queue directory. The name becomes the output file
// name in main, so it must be unique: a repeated name would overwrite the earlier seed.
std::vector<std::pair<std::string, std::vector<QueueEntry>>> queueSeeds() {
    std::vector<std::pair<std::string, std::vector<QueueEntry>>> seeds;
    seeds.push_back({"empty-directory", {}});
    seeds.push_back({"three-frames", {segment(1, threeFrames())}});
    {
        SegmentWriter a = threeFrames();
        SegmentWriter b;
        b.add(seededFrame(9, 7, 5));
        b.add(seededFrame(10, -1, 1));
        // Segment 10 is listed before segment 2, so the order of the entries disagrees with the
        // order of the segment numbers.
        seeds.push_back({"two-segments-out-of-order", {segment(10, a), segment(2, b)}});
    }
    {
        SegmentWriter w;
        w.add(seededFrame(1, 0, 3));
        // The removed frame sits between two live ones of the same priority, so the walk must step
        // over it and still keep the arrival order of its neighbours.
        FrameSpec removed = seededFrame(2, 0, 7);
        removed.removed = 1;
        w.add(removed);
        w.add(seededFrame(3, 0, 3));
        seeds.push_back({"removed-middle-frame", {segment(4, w)}});
    }
    {
        SegmentWriter w = threeFrames();
        w.setU32(SegmentWriter::magicAt(w.frameOffsets()[1]), 0x12345678u);
        // A healthy segment follows the damaged one, so the input also covers going on to the next
        // file after a walk has broken off.
        seeds.push_back({"bad-magic-second-frame", {segment(1, w), segment(2, threeFrames())}});
    }
    {
        SegmentWriter w = threeFrames();
        // Leaves 20 of the third frame's 560 message header bytes; its frame header is still
        // whole.
        w.truncateTo(SegmentWriter::headerAt(w.frameOffsets()[2]) + 20);
        seeds.push_back({"cut-inside-message-header", {segment(1, w)}});
    }
    {
        SegmentWriter w = threeFrames();
        // Keeps only the four magic bytes of the third frame, so the frame looks genuine but its
        // length field is missing.
        w.truncateTo(w.frameOffsets()[2] + 4);
        seeds.push_back({"cut-inside-frame-header", {segment(1, w)}});
    }
    {
        SegmentWriter w = threeFrames();
        // Leaves 5 of the 40 body bytes, so both headers can be read and only the body runs past
        // the end.
        w.truncateTo(SegmentWriter::bodyAt(w.frameOffsets()[2]) + 5);
        seeds.push_back({"cut-inside-body", {segment(1, w)}});
    }
    // The next frame starts at offset + 9 + length. From offset 0, -9 leads back to the same
    // frame, -8 to offset 1 and -100 to -91, before the file. 559 is one below the smallest valid
    // length, and 0x7FFFFFFF plus 9 no longer fits 32 bits.
    for (std::int32_t length : {30, -8, -9, -100, 559, 0x7FFFFFFF}) {
        SegmentWriter w;
        FrameSpec f = seededFrame(4, 2, 8);
        f.length = length;
        w.add(f);
        w.add(seededFrame(5, 1, 8));
        seeds.push_back({"frame-length-" + std::to_string(length), {segment(3, w)}});
    }
    // The frame really holds 20 body bytes. -1 is the stored form of an unset length and -2 is the
    // first value below it. 50 is the subtle case: it overruns its own frame by 30 bytes yet stays
    // inside the file, because another frame follows.
    for (std::int32_t bodyLength : {-1, -2, 4096, 0x7FFFFFFF, 50}) {
        SegmentWriter w;
        FrameSpec f = seededFrame(6, 0, 20);
        f.bodyLength = bodyLength;
        w.add(f);
        w.add(seededFrame(7, 0, 20));
        seeds.push_back({"body-length-" + std::to_string(bodyLength), {segment(5, w)}});
    }
    {
        SegmentWriter w;
        FrameSpec f = seededFrame(8, 3, 2);
        // Fills all 256 label bytes, leaving no NUL in the field. The next frame's 255 characters
        // are the longest label that still leaves room for one.
        std::array<std::uint8_t, 256> raw{};
        raw.fill('L');
        f.rawLabel = raw;
        w.add(f);
        FrameSpec g = seededFrame(9, -128, 2);
        g.label = std::string(255, 'k');
        w.add(g);
        FrameSpec h = seededFrame(10, 127, 2);
        // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit an
        // int literal. The priorities -128 and 127 are likewise the ends of a signed byte.
        h.timestamp = -2147483647 - 1;
        w.add(h);
        seeds.push_back({"labels-priorities-times", {segment(6, w)}});
    }
    // Long bodies: the frame's headers in the entry's bytes, its body as padding.
    for (std::size_t bodySize : {std::size_t{3527}, std::size_t{3528}, std::size_t{9000}, std::size_t{70000}}) {
        SegmentWriter w;
        w.add(seededFrame(11, 0, 2));
        // Made with an empty body and then given the lengths of the long one: for 3528 the frame
        // length is 4088. It has to be the last frame, so that the padding lands where its body
        // belongs.
        FrameSpec f = seededFrame(12, 1, 0);
        f.length = static_cast<std::int32_t>(560 + bodySize);
        f.bodyLength = static_cast<std::int32_t>(bodySize);
        w.add(f);
        QueueEntry e = segment(7, w);
        e.padding = bodySize;
        seeds.push_back({"long-body-" + std::to_string(bodySize), {e}});
    }
    {
        // A long body whose stored length runs one byte past the file.
        SegmentWriter w;
        FrameSpec f = seededFrame(13, 0, 0);
        // The frame length, 5560, matches the 5000 bytes of padding exactly. Only the body length
        // is one too large, so a check of the frame length alone does not catch this seed.
        f.length = 560 + 5000;
        f.bodyLength = 5001;
        w.add(f);
        QueueEntry e = segment(8, w);
        e.padding = 5000;
        seeds.push_back({"long-body-past-the-end", {e}});
    }
    {
        const SegmentWriter w = threeFrames();
        // "5.q" and the padded name of segment 5 carry the same number, and 99999999999 is too
        // large for 32 bits. Segment 3 has a proper segment name but is a directory.
        seeds.push_back({"odd-names",
                         {{"5.q", w.bytes(), false},
                          segment(5, w),
                          {"7.q", w.bytes(), false},
                          {"abc.q", w.bytes(), false},
                          {"99999999999.q", w.bytes(), false},
                          {QueueDir::segmentName(3), {}, true},
                          {"notes.txt", w.bytes(), false}}});
    }
    return seeds;
}

// Programs for the live queue target: a queue, then peeks and the writer's changes.
std::vector<std::pair<std::string, Bytes>> liveQueueSeeds() {
    using tavorne::fuzz::live::LiveInputWriter;
    // Field selectors for the third argument of rewriteField. They are part of the input encoding,
    // so they must agree with what the live queue target reads.
    constexpr std::uint8_t kLength = 2, kBodyLength = 8, kMagic = 0, kPriority = 3;
    std::vector<std::pair<std::string, Bytes>> seeds;
    // Returns a new writer each time, so the operations chained onto one seed do not carry over
    // into the next.
    const auto two = [] {
        LiveInputWriter w(1);
        w.frames(2).frame(10).frame(200);
        return w;
    };
    // Peeks without the body first, as a host does to learn the buffer size, then changes the file
    // before the body is asked for. A peek must then not hand over more than the earlier size.
    seeds.push_back({"grow-by-rename", two().peek(0, false).resize(0, 0, 3000, true).peek(0, true).peek(0, false).bytes()});
    seeds.push_back({"grow-in-place", two().peek(1, false).resize(0, 1, 5000, false).peek(1, true).bytes()});
    seeds.push_back({"shrink-and-back", two()
                                            .peek(1, false)
                                            .resize(0, 1, -150, true)
                                            .peek(1, true)
                                            .restore(0)
                                            .peek(1, true)
                                            .resize(0, 0, 0, true)
                                            .peek(0, true)
                                            .bytes()});
    // A body length of 3000 first contradicts the frame. Then 200 and 760 agree with each other
    // again (560 + 200), but not with the 10-byte body seen at open, so consistency within the
    // file is not enough to accept the frame.
    seeds.push_back({"rewrite-fields", two()
                                           .peek(0, false)
                                           .rewriteField(0, 0, kBodyLength, 3000)
                                           .peek(0, true)
                                           .rewriteField(0, 0, kBodyLength, 200)
                                           .rewriteField(0, 0, kLength, 760)
                                           .peek(0, true)
                                           .rewriteField(0, 1, kMagic, 0)
                                           .rewriteField(0, 1, kPriority, 0x7F)
                                           .peek(1, false)
                                           .peek(1, true)
                                           .bytes()});
    {
        LiveInputWriter w(3);
        w.frames(3).frame(3527).frame(3528).frame(16383);
        w.frames(1).frame(9000, 0, 5);
        w.frames(2).frame(0, 1).frame(4000, 0, -3);
        // Six frames with one removed leave five waiting messages, so n from 0 to 4 reaches each
        // of them, without and with its body.
        for (std::uint8_t n = 0; n < 5; ++n) w.peek(n, false).peek(n, true);
        w.truncate(0, 0xC000).peek(2, true).peek(3, true).append(0, 5000).peek(3, true);
        // Segment 1 holds the priority 5 message, which heads the queue, so peek 0 is the one that
        // meets this change and its restoration.
        w.resize(1, 0, 8000, true).peek(0, true).restore(1).peek(0, false).peek(0, true);
        seeds.push_back({"long-bodies", w.bytes()});
    }
    {
        LiveInputWriter w(2);
        w.frames(1).frame(50).frames(1).frame(60);
        w.peek(0, false).unlink(0).peek(0, true).restore(0).peek(0, true);
        // The queue was opened with two messages, so n = 2 lies past the end even after the
        // append: an open queue does not pick up later writes.
        w.directoryInPlace(1).peek(1, false).restore(1).peek(1, false).peek(1, true).append(1, 10).peek(2, false);
        seeds.push_back({"unlink-directory-append", w.bytes()});
    }
    {
        LiveInputWriter w(1);
        // The last arguments shift the stored lengths. 40 - 60 gives a body length of -20, 50 +
        // 100 gives 150 in a frame with 50 body bytes, and 560 + 60 - 100 gives a frame length of
        // 520.
        w.frames(6)
            .frame(20, 1)                   // removed
            .frame(30, 0x10)                // body length unset (-1)
            .frame(40, 8, 0, 0, -60)        // a negative body length
            .frame(50, 8, 0, 0, 100)        // a body length past the frame
            .frame(60, 4, 0, -100)          // a length below 560
            .frame(70, 2);                  // a wrong magic: the walk ends
        // The range need not match the number of indexed messages; an n past the end simply gets
        // the end-of-queue answer.
        for (std::uint8_t n = 0; n < 5; ++n) w.peek(n, false).peek(n, true);
        w.truncate(0, 0x8000);
        for (std::uint8_t n = 0; n < 5; ++n) w.peek(n, true);
        seeds.push_back({"damaged-frames", w.bytes()});
    }
    return seeds;
}

// Files for the resynchroniser target: the start offset (2 bytes), the buffer choice,
// then a damaged segment file, in the shapes a resynchronisation must get right.
std::vector<std::pair<std::string, Bytes>> resyncSeeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    const auto add = [&](const std::string& name, const SegmentWriter& w, std::uint16_t from) {
        // The offset goes low byte first, so 569 (0x0239) becomes 0x39, 0x02. The final 1 is odd
        // and picks the default reader buffer.
        Bytes b = {static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(from >> 8), 1};
        // bytes() is called twice here, so it must return a reference to one container; iterators
        // from two temporaries would not form a range.
        b.insert(b.end(), w.bytes().begin(), w.bytes().end());
        seeds.push_back({name, b});
    };
    // Frames 1 and 4 are removed ones, and bodies grow by 8 bytes per frame. Five frames therefore
    // start at 0, 569, 1146, 1731 and 2324 in a file of 2925 bytes.
    const auto chain = [](std::size_t frames) {
        SegmentWriter w;
        for (std::size_t i = 0; i < frames; ++i) {
            w.add(i % 3 == 1 ? tavorne::testing::removedFrame(static_cast<std::uint8_t>(i), 8 * i)
                             : seededFrame(static_cast<std::uint8_t>(i), 0, 8 * i));
        }
        return w;
    };
    add("clean-chain", chain(5), 0);
    {
        SegmentWriter w = chain(5);
        w.setU32(SegmentWriter::magicAt(w.frameOffsets()[1]), 0x12345678u);
        // The search starts exactly on the broken magic at 569, so the first region is skipped
        // with that fault and the next frame is found at 1146.
        add("bad-magic-between-frames", w, static_cast<std::uint16_t>(w.frameOffsets()[1]));
    }
    {
        SegmentWriter w = chain(5);
        // Frame 2 fails as too short and frame 0 as reaching beyond the end (9 + 60000 against
        // 2925). Frame 1 between them still passes, because the rule looks only at the magic of
        // its successor, which is intact.
        w.setU32(SegmentWriter::lengthAt(w.frameOffsets()[2]), static_cast<std::uint32_t>(-50));
        w.setU32(SegmentWriter::lengthAt(w.frameOffsets()[0]), 60000);
        add("backward-and-past-the-end", w, 0);
    }
    {
        SegmentWriter inner = chain(2);
        SegmentWriter w;
        FrameSpec outer = seededFrame(9, 0, 0);
        outer.body = inner.bytes();
        w.add(outer);
        w.add(seededFrame(10, 0, 4));
        // Breaks the outer frame's magic, so the scan moves on into its body and meets the inner
        // frames from offset 569. The last inner frame ends where the next outer frame starts, so
        // the inner chain passes the rule as well.
        w.setByte(0, 0);
        add("frames-inside-a-body", w, 0);
    }
    {
        SegmentWriter w = chain(3);
        // The last frame loses 7 of its 16 body bytes and now reaches beyond the end, while the -1
        // in frame 1 is still accepted. Starting at offset 1 misses the head of frame 0, so that
        // frame is skipped.
        w.truncateTo(w.size() - 7);
        w.setU32(SegmentWriter::bodyLengthAt(w.frameOffsets()[1]), 0xFFFFFFFFu);
        add("unset-body-length-and-cut-end", w, 1);
    }
    {
        SegmentWriter w;
        // Puts the frame's four magic bytes at 4094 to 4097, on both sides of offset 4096.
        w.addRaw(Bytes(4094, 0xAA));
        w.add(seededFrame(3, 0, 2));
        add("frame-across-a-window", w, 0);
    }
    return seeds;
}

// Programs for the body stream target: an initial capacity, then operations.
std::vector<std::pair<std::string, Bytes>> bodyStreamSeeds() {
    // The bytes have meaning only by position: an operation number is followed by its operands, as
    // in 0, 5 and the five letters of "hello". Adding or dropping one byte changes how the rest of
    // that program is read.
    return {
        {"write-read", {0x00, 0x04, 0, 5, 'h', 'e', 'l', 'l', 'o', 3, 3, 5, 6, 7, 8, 'x', 17}},
        {"default-capacity-grow", {0xFF, 0xFF, 0, 200, 13, 0x10, 0x00, 0, 100, 17, 16, 50}},
        {"zero-capacity", {0x00, 0x00, 2, 'a', 2, 'b', 0, 3, 'c', 'd', 'e', 17, 3, 9}},
        {"seeks", {0x0A, 0x00, 0, 10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 11, 2, 0, 5, 9,
                   0x05, 0, 0, 9, 0x00, 0, 2, 11, 0, 0, 11, 17}},
        {"far-seeks", {0x10, 0x00, 9, 0x0A, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 12, 2, 0x80, 1,
                       0, 0, 0, 0, 0, 0, 0x80}},
        {"putback", {0x08, 0x00, 0, 4, 'a', 'b', 'c', 'd', 5, 5, 7, 8, 'z', 7, 7, 7, 6, 18, 1, 0, 0, 3, 4}},
        {"formatted", {0x00, 0x00, 19, 0x78, 0x56, 0x34, 0x12, 19, 0xFF, 0xFF, 0xFF, 0xFF, 17, 16, 20, 14, 0}},
    };
}

// Headers for the rendering target: the 560 stored bytes, then the option bytes.
std::vector<std::pair<std::string, Bytes>> renderingSeeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    // Encodes the header at the time of the call, so a caller may change the same FrameSpec
    // afterwards and add it again, as the two time seeds do.
    auto add = [&](const std::string& name, const FrameSpec& f, Bytes options) {
        const auto h = tavorne::testing::encodeHeader(f);
        Bytes b(h.begin(), h.end());
        b.insert(b.end(), options.begin(), options.end());
        seeds.push_back({name, b});
    };
    FrameSpec plain = seededFrame(1, 0, 16);
    add("plain-with-body", plain, {1, 16});
    FrameSpec guid;
    // All sixteen bytes differ, so a wrong byte order shows up in the rendered text.
    guid.firstGuid = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0xa6, 0xb7, 0xc8, 0xd9, 0xea, 0xfb, 0x0c, 0x1d, 0x2e, 0x3f};
    guid.secondGuid = guid.firstGuid;
    add("guid-example", guid, {0});
    FrameSpec unset;
    unset.bodyLength = -1;
    add("body-length-unset", unset, {1, 0});
    FrameSpec negative;
    // -2 is the nearest value to the unset marker that is not the marker itself; read as unsigned
    // 32-bit it is 4294967294.
    negative.bodyLength = -2;
    add("body-length-negative", negative, {1, 4});
    FrameSpec fullLabel;
    std::array<std::uint8_t, 256> raw{};
    // Leaves no NUL in the 256 bytes, and 0xE9 is negative where char is signed, so the label also
    // exercises handling of bytes above 0x7F.
    raw.fill(0xE9);
    fullLabel.rawLabel = raw;
    add("label-without-nul", fullLabel, {0});
    FrameSpec times;
    times.timestamp = -2147483647 - 1;
    add("earliest-time", times, {0});
    times.timestamp = 2147483647;
    add("latest-time", times, {0});
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path out(argv[1]);
    std::size_t written = 0;
    // Accepts a directory that already exists and throws if it cannot be made. Nothing is deleted,
    // so a seed that was renamed or dropped stays behind in an old OUTDIR.
    fs::create_directories(out / "queue");
    for (const auto& [name, entries] : queueSeeds()) {
        // Queue seeds are still structured entries and need encoding here; the other four lists
        // already hold the raw bytes their targets read.
        writeFile(out / "queue" / name, tavorne::fuzz::encodeQueueInput(entries));
        ++written;
    }
    fs::create_directories(out / "live_queue");
    for (const auto& [name, bytes] : liveQueueSeeds()) {
        writeFile(out / "live_queue" / name, bytes);
        ++written;
    }
    fs::create_directories(out / "body_stream");
    for (const auto& [name, bytes] : bodyStreamSeeds()) {
        writeFile(out / "body_stream" / name, bytes);
        ++written;
    }
    fs::create_directories(out / "rendering");
    for (const auto& [name, bytes] : renderingSeeds()) {
        writeFile(out / "rendering" / name, bytes);
        ++written;
    }
    fs::create_directories(out / "resync");
    for (const auto& [name, bytes] : resyncSeeds()) {
        writeFile(out / "resync" / name, bytes);
        ++written;
    }
    std::printf("%zu seeds written to %s\n", written, out.string().c_str());
    return 0;
}
