// The frame reader's verdict: one row per cause, read from real segment files with the
// peek's read-write access and the tool's read-only access, into both kinds of
// message; the rule itself on facts at its edges; and a refusal of the read-write
// open by the file's permissions, seen by another user.
#include "storage/FrameVerdict.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SegmentWriter.h"
#include "TestPlatform.h"
#include "storage/FrameReader.h"
#include "storage/PeekedMessage.h"
#include "support/FileHandle.h"
#include "support/Message.h"

namespace tavorne {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;
using testing::seededFrame;

// A frame file on disk and where to read in it.
struct Written {
    std::string path;
    std::int64_t offset = 0;
    // Left at its default by the rows that have no segment file to read, where nothing gets as far
    // as a comparison.
    SeenFrame seen;
};

// The frame as the scan would have seen it: its length and stored body length.
SeenFrame seenOf(const FrameSpec& f) {
    // An override wins over the size of the body, as it does in the file. For framed(10, 200) this
    // gives a length of 570 and a body length of 200, so that a false body length is not taken for
    // a change since the scan.
    const auto length = f.length.value_or(static_cast<std::int32_t>(560 + f.body.size()));
    const auto bodyLength = f.bodyLength.value_or(static_cast<std::int32_t>(f.body.size()));
    return SeenFrame::of(length, bodyLength);
}

// With `followed`, a second frame with 40 body bytes comes after f. A body length that is too
// large for its own frame can then still end inside the file, which separates an overrun of the
// frame from a body past the end.
Written writeOne(const QueueDir& dir, const FrameSpec& f, bool followed = false) {
    SegmentWriter w;
    const std::size_t at = w.add(f);
    if (followed) w.add(seededFrame(9, 0, 40));
    return {dir.write(1, w).string(), static_cast<std::int64_t>(at), seenOf(f)};
}

// An override left out keeps the field in step with the body. The priority is 2 and not 0, so a
// header that was stored can be told from an untouched one.
FrameSpec framed(std::size_t bodySize, std::optional<std::int32_t> bodyLength = std::nullopt,
                 std::optional<std::int32_t> length = std::nullopt) {
    FrameSpec f = seededFrame(4, 2, bodySize);
    f.bodyLength = bodyLength;
    f.length = length;
    return f;
}

// Fails the reads of FileHandle after `readsBefore` good ones.
struct FailingReads {
    // Counts the reads asked for, failed ones included. Other file operations do not move it,
    // because the hook tests the operation first.
    int reads = 0;
    int readsBefore = 0;
    static bool hook(FileOp op, void* context) {
        auto* self = static_cast<FailingReads*>(context);
        // The count is compared before it goes up. With readsBefore at 1 the first read compares 0
        // with 1 and goes on; the second compares 1 with 1 and fails, as does each read after it.
        return op == FileOp::Read && self->reads++ >= self->readsBefore;
    }
    // The hook gets the address of this object, so the object must stay where it is while the hook
    // is set; that is why copying is deleted.
    explicit FailingReads(int before) : readsBefore(before) { setFileFaultHook(&FailingReads::hook, this); }
    // Takes the hook away with the object, so that no later read calls it with a dead address.
    ~FailingReads() { setFileFaultHook(nullptr, nullptr); }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;
};

// One row of the table. The file is made by a function and not up front, because each row is
// written into a directory that the test creates just for it.
struct VerdictCase {
    const char* what;
    std::function<Written(const QueueDir&)> write;
    bool withBody;
    FrameProblem expected;
    // The number of reads that succeed first: 0 fails the very first read, 1 lets the headers
    // through and fails the read that fetches the rest of a long body.
    int readsBeforeFailure = -1;  // -1: no read fails
    bool messageOnly = false;     // a cause only a Message's body stream has
    // Goes together with messageOnly, since a PeekedMessage has no stream whose state could be
    // set.
    bool failTheStream = false;   // the Message's body stream starts in a failed state
};

#ifdef _WIN32
constexpr FrameProblem kDirectoryOpen = FrameProblem::SharingOrAccess;
#else
// The verdict expected here is a failed open, not a read error: the directory is turned away
// before anything is read from it.
constexpr FrameProblem kDirectoryOpen = FrameProblem::NotOpened;
#endif

const std::vector<VerdictCase>& verdictCases() {
    // The body rows differ in where the claimed body ends. A frame with 10 body bytes takes 9 +
    // 560 + 10 = 579 bytes. A claim of 200 would end at 769, past the end of the file. A claim of
    // 30 ends at 599, which is past the frame but inside the file, because another frame follows
    // it.
    static const std::vector<VerdictCase> cases = {
        {"a whole frame", [](const QueueDir& d) { return writeOne(d, framed(100)); }, true, FrameProblem::None},
        {"a body that spans a second read", [](const QueueDir& d) { return writeOne(d, framed(9000)); }, true,
         FrameProblem::None},
        {"no file", [](const QueueDir& d) { return Written{(d.path() / "00000001.q").string(), 0, {}}; }, true,
         FrameProblem::NotOpened},
        // Windows answers an open of a directory with "access denied", which is all the
        // reader is told.
        {"a directory where the file should be",
         [](const QueueDir& d) { return Written{d.makeSubdir("00000001.q").string(), 0, {}}; }, false,
         kDirectoryOpen},
        {"the first read fails", [](const QueueDir& d) { return writeOne(d, framed(10)); }, false,
         FrameProblem::ReadError, 0},
        {"an offset the file does not reach",
         [](const QueueDir& d) {
             // The frame takes up 579 bytes, so offset 5000 lies well past the end and not one
             // header byte is there.
             Written w = writeOne(d, framed(10));
             w.offset = 5000;
             return w;
         },
         false, FrameProblem::ShortHeader},
        {"the file ends inside the message header",
         [](const QueueDir& d) {
             // Built by hand because writeOne cannot cut a file. 309 of the 569 header bytes are
             // left, while the scan's values still describe the uncut frame.
             SegmentWriter w;
             const FrameSpec f = framed(10);
             w.add(f);
             w.truncateTo(9 + 300);
             return Written{d.write(1, w).string(), 0, seenOf(f)};
         },
         false, FrameProblem::ShortHeader},
        {"a length below 560", [](const QueueDir& d) { return writeOne(d, framed(10, std::nullopt, 300), true); },
         false, FrameProblem::FrameTooShort},
        {"a length the scan did not see",
         [](const QueueDir& d) {
             // The file says 570 and 10, the scan 571 and 11. The row does not ask for the body,
             // so the comparison has to be made for a header-only read too.
             Written w = writeOne(d, framed(10));
             w.seen = SeenFrame::of(560 + 11, 11);
             return w;
         },
         false, FrameProblem::ChangedSinceOpen},
        {"a body length the scan did not see",
         [](const QueueDir& d) {
             // Here the frame length agrees at 570 and only the body length differs, 10 against 9.
             // This shows that both values are compared.
             Written w = writeOne(d, framed(10));
             w.seen = SeenFrame::of(560 + 10, 9);
             return w;
         },
         true, FrameProblem::ChangedSinceOpen},
        {"a body length below -1", [](const QueueDir& d) { return writeOne(d, framed(10, -2), true); }, true,
         FrameProblem::BodyLengthNegative},
        {"a body length below -1, header only", [](const QueueDir& d) { return writeOne(d, framed(10, -2), true); },
         false, FrameProblem::None},
        {"a body length of -1", [](const QueueDir& d) { return writeOne(d, framed(10, -1), true); }, true,
         FrameProblem::None},
        {"a body past the end within the first read",
         [](const QueueDir& d) { return writeOne(d, framed(10, 200)); }, true, FrameProblem::BodyBeyondEnd},
        {"a body past the end of a long file",
         [](const QueueDir& d) { return writeOne(d, framed(9000, 100000)); }, true, FrameProblem::BodyBeyondEnd},
        {"a body into the next frame", [](const QueueDir& d) { return writeOne(d, framed(10, 30), true); }, true,
         FrameProblem::BodyOverrunsFrame},
        {"the body's second read fails", [](const QueueDir& d) { return writeOne(d, framed(9000)); }, true,
         FrameProblem::BodyCutShort, 1},
        {"a body stream in a failed state", [](const QueueDir& d) { return writeOne(d, framed(10)); }, true,
         FrameProblem::BodyNotPlaced, -1, true, true},
    };
    return cases;
}

// One row per cause, on both accesses and into both kinds of message: the verdict, and
// that a frame refused at its headers leaves the caller's header as it was.
TEST(FrameVerdict, EveryCauseOnBothAccesses) {
    // Holds the causes that rows expect, so the check after the loop is about gaps in the table
    // and not about what the reader returned.
    std::set<FrameProblem> covered;
    for (const VerdictCase& c : verdictCases()) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, so that no file of an earlier row can be found under the
        // same name. Both accesses read the one file written here.
        const QueueDir dir;
        const Written w = c.write(dir);
        for (const auto access : {FileHandle::Access::ReadWrite, FileHandle::Access::Read}) {
            SCOPED_TRACE(access == FileHandle::Access::Read ? "read-only" : "read-write");
            const FrameReader reader(access);
            {
                Message message;
                // Set before the read, so that the stream already refuses the body when the reader
                // comes to place it.
                if (c.failTheStream) message.body.setstate(std::ios::failbit);
                std::optional<FailingReads> faults;
                // Set only after the file is written, and anew for each read, so that the count
                // starts at 0 every time. The optional leaves the hook out altogether in rows
                // where no read should fail.
                if (c.readsBeforeFailure >= 0) faults.emplace(c.readsBeforeFailure);
                const FrameProblem got = reader.read(w.path, w.offset, w.seen, c.withBody, message);
                // The hook is removed before anything is checked, so it covers this one read only.
                faults.reset();
                // One side is made a std::string so that the texts are compared and not the two
                // pointers; a mismatch then prints both names.
                EXPECT_EQ(frameProblemName(got), std::string(frameProblemName(c.expected)));
                // The three verdicts left out concern the body or the memory for it, not the
                // headers, and nothing is claimed about the caller's header after them.
                if (refusesFrame(got) && got != FrameProblem::BodyBeyondEnd && got != FrameProblem::BodyCutShort &&
                    got != FrameProblem::NoMemory) {
                    // A new Message has priority 0 and the frames of the table have priority 2, so
                    // a header stored in spite of the refusal would show up here as 2.
                    EXPECT_EQ(message.header.priority(), 0) << "a refused frame's header was stored";
                }
            }
            // The same read into the other kind of message, with a new count of reads, must give
            // the same verdict.
            if (!c.messageOnly) {
                PeekedMessage copy;
                std::optional<FailingReads> faults;
                if (c.readsBeforeFailure >= 0) faults.emplace(c.readsBeforeFailure);
                const FrameProblem got = reader.read(w.path, w.offset, w.seen, c.withBody, copy);
                faults.reset();
                EXPECT_EQ(frameProblemName(got), std::string(frameProblemName(c.expected)));
            }
        }
        covered.insert(c.expected);
    }
    // NoMemory and SharingOrAccess have tests of their own (an address-space limit, and
    // another user below); every other cause has a row here.
    for (const FrameProblem p : {FrameProblem::None, FrameProblem::NotOpened, FrameProblem::ReadError,
                                 FrameProblem::ShortHeader, FrameProblem::FrameTooShort, FrameProblem::ChangedSinceOpen,
                                 FrameProblem::BodyLengthNegative, FrameProblem::BodyBeyondEnd,
                                 FrameProblem::BodyOverrunsFrame, FrameProblem::BodyCutShort,
                                 FrameProblem::BodyNotPlaced}) {
        // The list above is kept by hand. A new FrameProblem has to be added there as well as to
        // the table, or its missing row goes unnoticed.
        EXPECT_TRUE(covered.count(p) == 1) << "no row for " << frameProblemName(p);
    }
}

// An open refused for want of access: the fault seam reports it as the system does
// (a permission refusal), on either access.
TEST(FrameVerdict, RefusedOpenIsSharingOrAccess) {
    const QueueDir dir;
    // The file is whole and the scan's values fit it, so the verdict can only come from the
    // refused open.
    const Written w = writeOne(dir, framed(10));
    struct RefuseOpens {
        // Answers true for opens alone and needs no state, which is why it is set with a null
        // context.
        static bool hook(FileOp op, void*) { return op == FileOp::Open; }
        RefuseOpens() { setFileFaultHook(&RefuseOpens::hook, nullptr); }
        ~RefuseOpens() { setFileFaultHook(nullptr, nullptr); }
    };
    for (const auto access : {FileHandle::Access::ReadWrite, FileHandle::Access::Read}) {
        PeekedMessage copy;
        FrameProblem got = FrameProblem::None;
        {
            // Lives just for this block, so the hook is gone again before the result is checked
            // and before the next access is tried.
            const RefuseOpens refuse;
            got = FrameReader(access).read(w.path, w.offset, w.seen, true, copy);
        }
        EXPECT_EQ(frameProblemName(got), std::string("sharing-or-access"));
    }
}

// The rule at its edges, on facts alone.
struct RuleCase {
    const char* what;
    // May hold a pointer to a SeenFrame that belongs to the test, so that object has to outlive
    // the row.
    FrameFacts facts;
    FrameProblem expected;
};

TEST(FrameVerdict, RuleKeepsItsOrder) {
    // A length of 600 leaves 600 - 560 = 40 bytes for the body, so this frame is exactly full.
    static const SeenFrame seen = SeenFrame::of(600, 40);
    // Fills in the facts of a frame at offset 1000. Its body starts at 1000 + 9 + 560 = 1569, so a
    // body of 40 bytes ends at 1609: a file end of 1609 is enough and 1608 is one byte too few.
    const auto facts = [](std::int64_t bytes, std::int32_t length, std::int32_t bodyLength, std::int64_t fileEnd,
                          bool withBody = true, const SeenFrame* s = nullptr, bool sizeFailed = false) {
        FrameFacts f;
        f.headerBytes = bytes;
        f.frameLength = length;
        f.bodyLength = bodyLength;
        f.offset = 1000;
        // -1 stands for an end that is not known, and the body is then held against the frame
        // only. A size that was asked for and could not be had is told by sizeFailed instead, and
        // is a read error.
        f.fileEnd = fileEnd;
        f.withBody = withBody;
        // Null when there is no scan to compare with; the length and the body are then judged on
        // their own.
        f.seen = s;
        f.sizeFailed = sizeFailed;
        return f;
    };
    // Rows with two causes fix the order of the checks. A length of 300 that also differs from the
    // scan is too short, not changed; a body past both the frame and the file is beyond the end. A
    // length of -2 counts as a very large one, as it would unsigned, so it holds a header and a
    // body of 100 bytes.
    const RuleCase cases[] = {
        {"failed read", facts(-1, 600, 40, -1), FrameProblem::ReadError},
        {"one byte short of the headers", facts(568, 600, 40, -1), FrameProblem::ShortHeader},
        {"length 559", facts(569, 559, 0, -1), FrameProblem::FrameTooShort},
        {"length 560, empty body", facts(569, 560, 0, 1569), FrameProblem::None},
        {"a top-bit length holds a header", facts(569, -2, 0, 1569), FrameProblem::None},
        {"a short length is judged before the scan's", facts(569, 300, 40, -1, true, &seen),
         FrameProblem::FrameTooShort},
        {"not what the scan saw", facts(569, 600, 41, -1, false, &seen), FrameProblem::ChangedSinceOpen},
        {"what the scan saw", facts(569, 600, 40, 1609, true, &seen), FrameProblem::None},
        {"header only: the body is not judged", facts(569, 600, -7, 1000, false), FrameProblem::None},
        {"-1 reads back as no body", facts(569, 600, -1, 1000), FrameProblem::None},
        {"-2", facts(569, 600, -2, 1000), FrameProblem::BodyLengthNegative},
        {"the body ends at the file's end", facts(569, 600, 40, 1609), FrameProblem::None},
        {"one byte past the file's end", facts(569, 600, 40, 1608), FrameProblem::BodyBeyondEnd},
        {"past the end beats past the frame", facts(569, 560, 40, 1608), FrameProblem::BodyBeyondEnd},
        {"an unknown end is not compared", facts(569, 600, 100000, -1), FrameProblem::BodyOverrunsFrame},
        {"a size that could not be had", facts(569, 600, 40, -1, true, nullptr, true), FrameProblem::ReadError},
        {"one byte past the frame", facts(569, 600, 41, 5000), FrameProblem::BodyOverrunsFrame},
        {"a top-bit length's body is inside it", facts(569, -2, 100, 5000), FrameProblem::None},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(frameProblemName(judgeFrame(c.facts)), std::string(frameProblemName(c.expected))) << c.what;
    }
}

// The sorts of verdict and their names: refused, read back not whole, whole; a name for
// each, the damage kinds' names for the problems that are damage.
TEST(FrameVerdict, NamesAndSorts) {
    // No problem is both refused and not placed. BodyOverrunsFrame is neither: it is named as
    // damage, yet the frame still counts as read back whole.
    struct Sort {
        FrameProblem problem;
        const char* name;
        bool refused;
        bool notPlaced;
        // Empty for the problems that are not damage in the segment, such as a failed open, a
        // failed read or a lack of memory.
        std::optional<DamageKind> damage;
    };
    // Where a problem is damage, its name here is the damage kind's, so ShortHeader reads
    // "unreadable-frame" and not a name of its own.
    const Sort sorts[] = {
        {FrameProblem::None, "none", false, false, std::nullopt},
        {FrameProblem::NotOpened, "not-opened", true, false, std::nullopt},
        {FrameProblem::SharingOrAccess, "sharing-or-access", true, false, std::nullopt},
        {FrameProblem::ReadError, "read-error", true, false, std::nullopt},
        {FrameProblem::ShortHeader, "unreadable-frame", true, false, DamageKind::UnreadableFrame},
        {FrameProblem::FrameTooShort, "frame-too-short", true, false, DamageKind::FrameTooShort},
        {FrameProblem::ChangedSinceOpen, "changed-since-open", true, false, std::nullopt},
        {FrameProblem::BodyLengthNegative, "body-length-negative", false, true, DamageKind::BodyLengthNegative},
        {FrameProblem::BodyBeyondEnd, "body-beyond-end", true, false, DamageKind::BodyBeyondEnd},
        {FrameProblem::BodyOverrunsFrame, "body-overruns-frame", false, false, DamageKind::BodyOverrunsFrame},
        {FrameProblem::BodyCutShort, "body-cut-short", true, false, std::nullopt},
        {FrameProblem::BodyNotPlaced, "body-not-placed", false, true, std::nullopt},
        {FrameProblem::NoMemory, "no-memory", true, false, std::nullopt},
    };
    for (const Sort& s : sorts) {
        EXPECT_EQ(std::string(frameProblemName(s.problem)), s.name);
        EXPECT_EQ(refusesFrame(s.problem), s.refused) << s.name;
        EXPECT_EQ(bodyNotPlaced(s.problem), s.notPlaced) << s.name;
        EXPECT_EQ(damageKindOf(s.problem), s.damage) << s.name;
        // Each problem needs a meaning that says more than the bare word "damage".
        EXPECT_NE(std::string(frameProblemMeaning(s.problem)), "damage") << s.name;
    }
}

// The file's permissions refuse another user the peek's read-write open, not the tool's
// read-only one. Run by RefusedByPermissionsAsAnotherUser as user 65534.
TEST(FrameVerdictAsAnotherUser, PermissionsRefuseTheReadWriteOpen) {
    // The path comes from the test that starts this program again as the other user. In an
    // ordinary run the variable is not set and the test is skipped.
    const char* path = std::getenv("TAVORNE_VERDICT_FILE");
    if (path == nullptr) GTEST_SKIP() << "run as another user by FrameVerdict.RefusedByPermissionsAsAnotherUser";
    PeekedMessage copy;
    // Has to match the framed(10) that the starting test writes, since this process never sees
    // that test's Written. Other values would give a changed frame instead of "none" on the
    // read-only read.
    const SeenFrame seen = SeenFrame::of(560 + 10, 10);
    EXPECT_EQ(frameProblemName(FrameReader(FileHandle::Access::ReadWrite).read(path, 0, seen, true, copy)),
              std::string("sharing-or-access"));
    EXPECT_EQ(frameProblemName(FrameReader(FileHandle::Access::Read).read(path, 0, seen, true, copy)),
              std::string("none"));
}

TEST(FrameVerdict, RefusedByPermissionsAsAnotherUser) {
#ifndef __linux__
    GTEST_SKIP() << "another user is run with setpriv, on Linux";
#else
    const QueueDir dir;
    const Written w = writeOne(dir, framed(10));
    // The owner may read and write, everyone else only read. Replacing the permissions, not adding
    // to them, makes the outcome independent of the umask the file was created under.
    std::filesystem::permissions(w.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::replace);
    // The other user must be able to pass through the directory to reach the file. Without this
    // the read-only open would be refused too, and the two accesses could not be told apart.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // The path of this test program, made absolute so that it does not depend on the directory the
    // child runs in.
    const std::string self = std::filesystem::absolute(::testing::internal::GetArgvs()[0]).string();
    testing::ProgramResult r;
    try {
        // Changes user and group and drops the supplementary groups, so that no right of the
        // present user carries over. The filter limits the child to the one test meant for it,
        // which also keeps it from starting this test again.
        r = testing::runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", self,
                                            "--gtest_filter=FrameVerdictAsAnotherUser.*"},
                                {{"TAVORNE_VERDICT_FILE", w.path}});
    } catch (const std::exception& e) {
        GTEST_SKIP() << "setpriv cannot be run: " << e.what();
    }
    // A failure with no "[ RUN" line means the child never got as far as its test, for instance
    // because this process may not change user. That is a skip; once the test has begun, a failure
    // is a real one and is caught below.
    if (r.exitCode != 0 && r.out.find("[ RUN") == std::string::npos) {
        GTEST_SKIP() << "this process cannot run a program as user 65534: " << r.err;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A skipped test also ends with exit code 0, so the code alone would not show that the
    // permissions were tried. The count of passed tests does.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
#endif
}

}  // namespace
}  // namespace tavorne
