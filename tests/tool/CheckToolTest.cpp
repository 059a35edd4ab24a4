// tavorne check: every kind of damage the scan knows (and the tool's own findings) is
// reported with file, offset and kind; exit status 0 for a clean queue, 1 otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "JsonValue.h"
#include "ToolQueues.h"
#include "ToolRunner.h"
#include "support/DirectoryListing.h"
#include "support/FileHandle.h"
#include "tavorne/tavorne.h"

namespace tavorne::tooltest {
namespace {

// Plants damage in throwaway queue directories and checks what the tool then says about it. The
// damageCases() table is shared: a case writes segment 2, through writeWith() or by hand, and
// hands back the offset the report must carry. One test walks the table for check's text, JSON and
// quiet output, another for --strict on the reading commands. The remaining tests build their own
// queues, covering clean input, unreadable bodies, a failing read and a long file. A segment is
// built in memory and must be written out before the tool runs, because the tool sees the
// directory and not the builder.
struct DamageCase {
    const char* kind;
    // Writes segment 2 of the queue (beside a clean segment 1) and returns the offset of
    // the damage.
    std::function<std::int64_t(const QueueDir&)> write;
};

// Runs `build` on an empty writer first and saves the result afterwards, so patches and
// truncations made by `build` reach the disk as part of one finished segment. The offset is passed
// through untouched.
std::int64_t writeWith(const QueueDir& dir, const std::function<std::int64_t(SegmentWriter&)>& build) {
    SegmentWriter s;
    const std::int64_t at = build(s);
    dir.write(2, s);
    return at;
}

// Built on the first call and kept for the life of the process, so the reference stays valid. The
// entries hold no directory of their own; a case can be replayed into any number of fresh queues.
const std::vector<DamageCase>& damageCases() {
    static const std::vector<DamageCase> cases = {
        {"bad-magic", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 s.add(mixedMessage(1));
                 const std::size_t at = s.add(mixedMessage(2));
                 s.add(mixedMessage(3));
                 // Patched after the frames are laid down, so the frame keeps its correct length
                 // and message 3 stays intact behind it. That is the one hidden frame the
                 // reporting test expects.
                 s.setU32(SegmentWriter::magicAt(at), 0x12345678u);
                 return static_cast<std::int64_t>(at);
             });
         }},
        {"short-message-header", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 s.add(mixedMessage(1));
                 const std::size_t at = s.add(mixedMessage(2));
                 // Keeps the 9 bytes that open the frame and 20 bytes of what follows, so the
                 // frame itself can be recognised but its message header is cut off.
                 s.truncateTo(at + 9 + 20);
                 return static_cast<std::int64_t>(at);
             });
         }},
        {"truncated-frame-header", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 s.add(mixedMessage(1));
                 const std::size_t at = s.add(mixedMessage(2));
                 // Five bytes are fewer than the 9 that open a frame, so the cut falls before the
                 // frame's length and magic can both be read.
                 s.truncateTo(at + 5);
                 return static_cast<std::int64_t>(at);
             });
         }},
        {"frame-beyond-end", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 s.add(mixedMessage(1));
                 FrameSpec f = mixedMessage(2);
                 // Nothing follows this frame, so a length of 100000 points far past the end of
                 // the small file.
                 f.length = 100000;
                 return static_cast<std::int64_t>(s.add(f));
             });
         }},
        {"backward-length", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 s.add(mixedMessage(1));
                 FrameSpec f = mixedMessage(2);
                 // A negative length would send a reader back towards bytes it has already passed.
                 // Message 3 is added behind it so that the report has an intact frame to count as
                 // hidden.
                 f.length = -40;
                 const std::size_t at = s.add(f);
                 s.add(mixedMessage(3));
                 return static_cast<std::int64_t>(at);
             });
         }},
        {"offset-too-large", [](const QueueDir& d) {
             // A removed frame whose length jumps past the largest 32-bit offset, in a
             // sparse file long enough to hold the jump.
             SegmentWriter s;
             FrameSpec f;
             f.removed = 1;
             f.length = 2147483647;
             s.add(f);
             const std::filesystem::path path = d.write(2, s);
             // The frame starts at offset 0, so the next one would start at 0 + 9 + 2147483647 =
             // 2147483656, which is 9 more than a signed 32-bit offset can hold. The finding is
             // placed at this target, not at the removed frame.
             const std::int64_t next = 9 + std::int64_t{2147483647};
             // Extends the file 100 bytes past the jump's target. Without this the same length
             // would run past the end of the file and be a different kind of damage.
             std::filesystem::resize_file(path, static_cast<std::uintmax_t>(next + 100));
             return next;
         }},
        {"frame-too-short", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 s.add(mixedMessage(1));
                 FrameSpec f = mixedMessage(2);
                 f.length = 300;  // the scan indexes it; the peek cannot read a header from it
                 const std::size_t at = s.add(f);
                 return static_cast<std::int64_t>(at);
             });
         }},
        {"body-beyond-end", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 s.add(mixedMessage(1));
                 FrameSpec f = mixedMessage(2);
                 // This frame has to stay last in the file: with enough bytes behind it, the
                 // claimed body would end inside the file and count as an overrun of the frame
                 // instead.
                 f.bodyLength = 100000;  // the frame is whole; the body it claims is not in the file
                 return static_cast<std::int64_t>(s.add(f));
             });
         }},
        {"body-length-negative", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 s.add(mixedMessage(1));
                 FrameSpec f = mixedMessage(2);
                 f.bodyLength = -2;  // hosts print "QStorage::peekCursor: Weird error here" and get no body
                 const std::size_t at = s.add(f);
                 // The frame's own length is right, so the scan can step over it to message 3. For
                 // that reason no frame is expected to be hidden here.
                 s.add(mixedMessage(3));
                 return static_cast<std::int64_t>(at);
             });
         }},
        {"body-overruns-frame", [](const QueueDir& d) {
             return writeWith(d, [](SegmentWriter& s) {
                 FrameSpec f = mixedMessage(2);
                 // The following frame supplies the 20 extra bytes, so the claimed body still ends
                 // inside the file. That separates this case from body-beyond-end.
                 f.bodyLength = static_cast<std::int32_t>(f.body.size() + 20);  // into the next frame
                 const std::size_t at = s.add(f);
                 s.add(mixedMessage(3));
                 return static_cast<std::int64_t>(at);
             });
         }},
        {"segment-is-directory", [](const QueueDir& d) {
             // The directory carries a valid segment name, so it is met as segment 2 although it
             // has no bytes to read; the offset is therefore 0.
             d.makeSubdir(QueueDir::segmentName(2));
             return std::int64_t{0};
         }},
#ifndef _WIN32
        {"unopenable-segment", [](const QueueDir& d) {
             // Listed, but nothing to open: a link to a file that is not there.
             std::filesystem::create_symlink(d.path() / "gone", d.path() / QueueDir::segmentName(2));
             return std::int64_t{0};
         }},
#endif
    };
    return cases;
}

// Spells the path as the tool prints it, with the platform's separator, because the tests compare
// it with the output character for character.
std::string segmentPath(const QueueDir& dir, std::int64_t number) {
    return dir.str() + kPathSeparator + QueueDir::segmentName(number);
}

TEST(CheckTool, CleanQueueExitsZeroWithASummary) {
    QueueDir dir;
    // Nine messages at four to a file make segments of 4, 4 and 1, hence the three files and nine
    // frames in the summary.
    writeMixedQueue(dir, 9, 4);
    const ToolResult text = runTool({"check", dir.str()});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "clean: 3 segment files, 9 frames\n");
    EXPECT_EQ(text.err, "");

    const ToolResult json = runTool({"check", dir.str(), "--json"});
    EXPECT_EQ(json.exitCode, 0);
    const std::vector<JsonValue> records = parseJsonLines(json.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["record"].str(), "check");
    EXPECT_EQ(records[0]["files"].integer(), 3);
    EXPECT_EQ(records[0]["frames"].integer(), 9);
    EXPECT_EQ(records[0]["damages"].integer(), 0);
    EXPECT_TRUE(records[0]["clean"].boolean);

    const ToolResult quiet = runTool({"check", dir.str(), "-q"});
    EXPECT_EQ(quiet.exitCode, 0);
    // Both streams are joined so that a single comparison shows that neither of them received
    // anything.
    EXPECT_EQ(quiet.out + quiet.err, "");
}

// Each case gets its own directory with an undamaged segment 1 beside the damaged segment 2. This
// shows both that the finding names the right file and that the neighbour is left out of it.
TEST(CheckTool, EveryKindOfDamageIsReportedWithFileOffsetAndKind) {
    for (const DamageCase& c : damageCases()) {
        SCOPED_TRACE(c.kind);
        QueueDir dir;
        SegmentWriter clean;
        clean.add(mixedMessage(0));
        dir.write(1, clean);
        const std::int64_t offset = c.write(dir);
        const std::string path = segmentPath(dir, 2);

        const ToolResult text = runTool({"check", dir.str()});
        EXPECT_EQ(text.exitCode, 1);
        // Stops at the opening bracket, so file, offset and kind are fixed while the wording of
        // the explanation may change.
        const std::string expected = path + ": offset " + std::to_string(offset) + ": " + c.kind + " (";
        EXPECT_NE(text.out.find(expected), std::string::npos) << text.out;
        // Two of the damaged files have an intact frame behind the damage: hidden from hosts.
        const std::string kind = c.kind;
        // Only these two cases put a whole frame where the scan no longer reaches it. The
        // body-length cases also have a frame behind them, but there the scan goes on and finds
        // it.
        const std::int64_t hidden = kind == "bad-magic" || kind == "backward-length" ? 1 : 0;
        // With one hidden frame the text must end in "1 frame(s), 1 message(s), 582 bytes"; with
        // none, the three numbers are 0. The closing newline makes sure nothing follows on that
        // line.
        const std::string hiddenText = "; hidden behind it: " + std::to_string(hidden) + " frame(s), " +
                                       std::to_string(hidden) + " message(s), " +
                                       std::to_string(hidden * (569 + 13)) + " bytes\n";
        EXPECT_NE(text.out.find(hiddenText), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("damaged: "), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find(segmentPath(dir, 1)), std::string::npos) << "the clean file is not named";

        const ToolResult json = runTool({"check", dir.str(), "--json"});
        EXPECT_EQ(json.exitCode, 1);
        const std::vector<JsonValue> records = parseJsonLines(json.out);
        // At least one damage record and the closing summary are needed before front() and back()
        // can be told apart.
        ASSERT_GE(records.size(), 2u);
        const JsonValue& first = records.front();
        EXPECT_EQ(first["record"].str(), "damage");
        EXPECT_EQ(first["file"].str(), path);
        EXPECT_EQ(first["segment"].integer(), 2);
        EXPECT_EQ(first["offset"].integer(), offset);
        EXPECT_EQ(first["kind"].str(), c.kind);
        EXPECT_EQ(first["hidden_frames"].integer(), hidden);
        EXPECT_EQ(first["hidden_messages"].integer(), hidden);
        EXPECT_EQ(first["hidden_bytes"].integer(), hidden * (569 + 13));
        // The summary repeats the count as a total. It equals the single finding's count because
        // segment 2 holds the only damage.
        EXPECT_EQ(records.back()["hidden_messages"].integer(), hidden);
        EXPECT_EQ(records.back()["record"].str(), "check");
        EXPECT_FALSE(records.back()["clean"].boolean);

        const ToolResult quiet = runTool({"check", dir.str(), "--quiet"});
        EXPECT_EQ(quiet.exitCode, 1);
        EXPECT_EQ(quiet.out + quiet.err, "");
    }
}

// Read failures cannot be made with real files; the file layer's fault hook makes
// every read fail while the check runs in this process.
// --strict means the same for every command that takes it: exit 1, with nothing on
// standard output, exactly when check reports damage.
TEST(CheckTool, StrictFailsExactlyWhenCheckFindsDamage) {
    // The first word is the command and the rest are its arguments after the directory; show and
    // body need a position, so they carry "0".
    const std::vector<std::vector<std::string>> strictRuns = {
        {"list"}, {"show", "0"}, {"body", "0"}, {"stats"},
    };
    // Puts the directory right behind the command name: {"show", "0"} becomes show DIR 0 --strict,
    // with -q last when asked for. The command must not be empty, since its first element is read
    // without a check.
    const auto run = [](const QueueDir& dir, const std::vector<std::string>& command, bool quiet) {
        std::vector<std::string> args = {command[0], dir.str()};
        args.insert(args.end(), command.begin() + 1, command.end());
        args.push_back("--strict");
        if (quiet) args.push_back("-q");
        return runTool(args);
    };
    {
        QueueDir clean;
        writeMixedQueue(clean, 4, 2);
        for (const auto& command : strictRuns) {
            SCOPED_TRACE(command[0] + " on a clean queue");
            EXPECT_EQ(run(clean, command, false).exitCode, 0);
        }
    }
    for (const DamageCase& c : damageCases()) {
        QueueDir dir;
        SegmentWriter clean;
        clean.add(mixedMessage(0));
        dir.write(1, clean);
        c.write(dir);
        // Establishes the other half of "exactly when": the refusals below mean something only if
        // check itself calls this queue damaged.
        ASSERT_EQ(runTool({"check", dir.str(), "-q"}).exitCode, 1) << c.kind;
        for (const auto& command : strictRuns) {
            SCOPED_TRACE(std::string(c.kind) + ": " + command[0]);
            const ToolResult r = run(dir, command, false);
            EXPECT_EQ(r.exitCode, 1);
            // Damage has to be known before the first row goes out, otherwise part of the output
            // would already be on standard output when the command fails.
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(std::string(": ") + c.kind + " ("), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--strict prints nothing"), std::string::npos) << r.err;
            const ToolResult quiet = run(dir, command, true);
            EXPECT_EQ(quiet.exitCode, 1);
            // Quiet drops the damage notes but must not soften the result: the exit status stays
            // 1.
            EXPECT_EQ(quiet.err.find("damage:"), std::string::npos) << quiet.err;
        }
    }
}

// One message with a chosen stored body length, and what list, show, check and TavPeek should make
// of it. The stored value is either absolute or relative to the real body, and `bodyLength` wins
// when it is set.
struct ReadBackCase {
    const char* name;
    std::int32_t bodyLengthOverBody;  // added to the body's size, or
    std::optional<std::int32_t> bodyLength;  // stored as it is
    // Decides which kind an overlong body gets: bytes of a following frame can cover the excess,
    // while at the end of the file nothing does.
    bool followedByAFrame;
    std::int64_t rendered;  // the body length TavPeek renders, as list shows it
    const char* problem;    // "" when the message reads back whole
};

// A message that check finds cannot be read back is listed with the body length the
// library renders and marked unreadable; TavPeek agrees on the length and fails or
// hands back no body.
TEST(CheckTool, ListMarksMessagesThatCannotBeReadBack) {
    // A stored -1 is accepted and shown as 0, but -2 is shown as its unsigned 32-bit reading,
    // 4294967296 - 2 = 4294967294. The other two add to the 11-byte body: 11 + 100000 = 100011 and
    // 11 + 20 = 31.
    const std::vector<ReadBackCase> cases = {
        {"no body length set", 0, -1, true, 0, ""},
        {"body length below -1", 0, -2, true, 4294967294, "body-length-negative"},
        {"body longer than the file", 100000, std::nullopt, false, 100000 + 10 + 1, "body-beyond-end"},
        {"body into the next frame", 20, std::nullopt, true, 20 + 10 + 1, "body-overruns-frame"},
    };
    for (const ReadBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        QueueDir dir;
        SegmentWriter s;
        FrameSpec f = mixedMessage(1);  // a body of 11 bytes
        ASSERT_EQ(f.body.size(), 11u);
        f.bodyLength = c.bodyLength.value_or(static_cast<std::int32_t>(f.body.size()) + c.bodyLengthOverBody);
        const std::size_t at = s.add(f);
        if (c.followedByAFrame) {
            FrameSpec next = mixedMessage(3);
            // One priority lower keeps the message under test in first place. rows[0], show 0 and
            // TavPeek at position 0 all depend on that.
            next.priority = static_cast<std::int8_t>(f.priority - 1);
            s.add(next);
        }
        dir.write(1, s);

        const ToolResult r = runTool({"list", dir.str(), "--json"});
        // Without --strict an unreadable message does not make list fail; it is marked in its row
        // instead.
        EXPECT_EQ(r.exitCode, 0);
        const std::vector<JsonValue> rows = parseJsonLines(r.out);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0]["body_length"].integer(), c.rendered);
        EXPECT_EQ(rows[0]["label"].str(), f.label);
        EXPECT_EQ(rows[0]["readable"].boolean, std::string(c.problem).empty());
        const ToolResult text = runTool({"list", dir.str(), "--no-header"});
        const std::string firstRow = linesOf(text.out).at(0);
        const ToolResult check = runTool({"check", dir.str(), "--json"});
        if (std::string(c.problem).empty()) {
            EXPECT_TRUE(rows[0]["problem"].isNull());
            EXPECT_EQ(firstRow.find("unreadable"), std::string::npos) << firstRow;
            EXPECT_EQ(check.exitCode, 0) << check.out;
        } else {
            EXPECT_EQ(rows[0]["problem"].str(), c.problem);
            EXPECT_TRUE(firstRow.ends_with("  unreadable: " + std::string(c.problem))) << firstRow;
            // The blanks on both sides make the whole column match, so 31 would not be found
            // inside a longer number such as 100031.
            EXPECT_NE(firstRow.find(" " + std::to_string(c.rendered) + "  "), std::string::npos) << firstRow;
            EXPECT_EQ(check.exitCode, 1);
            const std::vector<JsonValue> findings = parseJsonLines(check.out);
            ASSERT_GE(findings.size(), 2u);
            EXPECT_EQ(findings[0]["kind"].str(), c.problem);
            EXPECT_EQ(findings[0]["offset"].integer(), static_cast<std::int64_t>(at));
        }

        // show names the same finding, and never lets the library's own line through.
        const ToolResult show = runTool({"show", dir.str(), "0", "--json"});
        const std::vector<JsonValue> shown = parseJsonLines(show.out);
        ASSERT_EQ(shown.size(), 1u) << show.out << show.err;
        EXPECT_EQ(shown[0]["body_length"].integer(), c.rendered);
        EXPECT_EQ(show.err.find("Weird error"), std::string::npos) << show.err;
        if (std::string(c.problem).empty()) {
            EXPECT_TRUE(shown[0]["problem"].isNull());
            EXPECT_EQ(show.exitCode, 0);
        } else {
            EXPECT_EQ(shown[0]["problem"].str(), c.problem);
            EXPECT_NE(show.err.find("\"kind\":\"" + std::string(c.problem) + "\""), std::string::npos) << show.err;
            // Only the body that runs past the file cannot be fetched. For the negative length and
            // the overrun, show still succeeds and reports the problem beside the message.
            EXPECT_EQ(show.exitCode, std::string(c.problem) == "body-beyond-end" ? 1 : 0) << "1 when the body cannot be read";
        }

        // What a host gets.
        ASSERT_EQ(TavOpen(dir.str().c_str()), 0);
        PeekResult peek{};
        // No body is asked for and no buffer is given, so even the message with the unusable
        // length must be peeked successfully and have its length rendered.
        ASSERT_EQ(TavPeek(0, 0, &peek, nullptr), TAV_OK);
        EXPECT_EQ(std::string(peek.bodyLengthText), std::to_string(c.rendered));
        if (std::string(c.problem) == "body-beyond-end") {
            // Sized to the rendered length, 100011 bytes, so the buffer could take the full
            // claimed body. Limiting this to the one case also avoids allocating the 4294967294
            // bytes rendered for -2.
            std::vector<char> body(static_cast<std::size_t>(c.rendered));
            EXPECT_EQ(TavPeek(0, 1, &peek, body.data()), QERR_IO);
        }
        TavClose();
    }
}

TEST(CheckTool, AFileThatCannotBeReadIsReportedAsReadError) {
    QueueDir dir;
    writeMixedQueue(dir, 3, 3);
    // The hook is set inside this process, which is why the tool is run here through
    // runToolInProcess() and not as a program of its own.
    setFileFaultHook([](FileOp op, void*) { return op == FileOp::Read; }, nullptr);
    const ToolResult r = runToolInProcess({"check", dir.str(), "--json"});
    // Cleared before the first assertion, because a failing ASSERT leaves the test at once and the
    // hook would then break reads in later tests.
    setFileFaultHook(nullptr, nullptr);
    EXPECT_EQ(r.exitCode, 1);
    const std::string& text = r.out;
    const std::vector<JsonValue> records = parseJsonLines(text);
    // Three messages at three to a file make one segment, so there is one read error and one
    // summary.
    ASSERT_EQ(records.size(), 2u) << text;
    EXPECT_EQ(records[0]["kind"].str(), "read-error");
    EXPECT_EQ(records[0]["file"].str(), segmentPath(dir, 1));
    EXPECT_EQ(records[0]["offset"].integer(), 0);
}

TEST(CheckTool, DamageFoundWhileListingGoesToStandardErrorOnly) {
    QueueDir dir;
    SegmentWriter one;
    one.add(mixedMessage(0));
    const std::size_t bad = one.add(mixedMessage(1));
    // Only the second frame's magic is wiped. The first stays readable, which gives list one row
    // to print and one finding to report.
    one.setU32(SegmentWriter::magicAt(bad), 0);
    dir.write(1, one);

    const ToolResult json = runTool({"list", dir.str(), "--json"});
    EXPECT_EQ(json.exitCode, 0);
    const std::vector<JsonValue> rows = parseJsonLines(json.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["record"].str(), "message");
    const std::vector<JsonValue> damage = parseJsonLines(json.err);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0]["kind"].str(), "bad-magic");
    EXPECT_EQ(damage[0]["offset"].integer(), static_cast<std::int64_t>(bad));

    const ToolResult text = runTool({"list", dir.str()});
    EXPECT_EQ(text.out.find("error:"), std::string::npos) << "the library's scan lines stay out";
    // The whole line is compared, explanation included, so changing the wording of this note means
    // changing the test.
    EXPECT_EQ(text.err, "tavorne: damage: " + segmentPath(dir, 1) + ": offset " + std::to_string(bad) +
                            ": bad-magic (a frame does not start with the magic; the rest of the file is not read)\n");
}

// The stored body length of every frame is judged wherever the frame lies: right after
// long bodies (which the reading skips), across the first blocks read, at the very end.
TEST(CheckTool, StoredBodyLengthsAreJudgedWhereverTheFramesLie) {
    QueueDir dir;
    SegmentWriter s;
    // Remembers where a bad length was put and which finding it should give, in file order.
    struct Planted {
        std::int64_t offset;
        const char* kind;
    };
    std::vector<Planted> planted;
    constexpr int kFrames = 700;
    for (int i = 0; i < kFrames; ++i) {
        FrameSpec f = mixedMessage(i);
        // Gives frames 7, 57, 107 and so on up to 657 a body of 20000 bytes: 14 long bodies,
        // 280000 bytes together.
        if (i % 50 == 7) f.body.assign(20000, static_cast<std::uint8_t>(i));  // long bodies now and then
        const char* kind = nullptr;
        if (i == 8 || i == 351) {  // right after a long body
            // Frame 8 comes directly behind the long body of frame 7, so a wrong skip over that
            // body would miss this value or read it from the wrong place.
            f.bodyLength = -3;
            kind = "body-length-negative";
        } else if (i == 120 || i == 480) {  // beyond the first 64 KiB and 256 KiB blocks
            f.bodyLength = static_cast<std::int32_t>(f.body.size() + 5);
            kind = "body-overruns-frame";
        } else if (i == kFrames - 1) {
            // Claims 1073741824 bytes in the last frame, where no later frame can cover the
            // excess. The five planted faults leave the frame lengths alone, so the scan passes
            // the earlier ones and gets this far.
            f.bodyLength = 1 << 30;
            kind = "body-beyond-end";
        }
        const std::size_t at = s.add(f);
        if (kind != nullptr) planted.push_back({static_cast<std::int64_t>(at), kind});
    }
    // Guards the setup: if the test messages shrank until the file was no longer over 524288
    // bytes, the planted frames might no longer lie beyond the early blocks.
    ASSERT_GT(s.size(), std::size_t{512} << 10) << "the file spans many blocks";
    dir.write(1, s);

    const ToolResult json = runTool({"check", dir.str(), "--json"});
    EXPECT_EQ(json.exitCode, 1) << json.err;
    std::vector<std::string> got;
    std::vector<std::string> want;
    for (const JsonValue& r : parseJsonLines(json.out)) {
        if (r["record"].str() == "damage") got.push_back(std::to_string(r["offset"].integer()) + " " + r["kind"].str());
    }
    for (const Planted& p : planted) want.push_back(std::to_string(p.offset) + " " + p.kind);
    // Comparing the complete lists in order catches a missing finding, an extra one, a wrong
    // offset and a changed order alike.
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tavorne::tooltest
