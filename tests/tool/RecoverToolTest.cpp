// tavorne recover (and what check says is hidden): a table of damaged queues written
// by the shared segment writer. For each: what check says damage hides, what recover
// keeps and leaves out, what TavOpen of the copy indexes through the shared library
// (compared with the messages the writer put there), that check finds the copy clean,
// and that the queue directory is byte for byte what it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "JsonValue.h"
#include "ToolQueues.h"
#include "ToolRunner.h"
#include "support/FileHandle.h"
#include "tavorne/tavorne.h"

namespace tavorne::tooltest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every file under `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string content;
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        files[fs::relative(e.path(), dir).string()] = content;
    }
    return files;
}

// One message the writer put into the queue.
struct Written {
    FrameSpec spec;
    std::int64_t segment;
    std::size_t offset;
};

// A queue under construction: frames are added to segments in order, and can be
// damaged afterwards through their segment writer.
class QueueBuilder {
public:
    std::size_t add(std::int64_t segment, const FrameSpec& spec) {
        const std::size_t at = segments_[segment].add(spec);
        written_.push_back({spec, segment, at});
        return written_.size() - 1;
    }
    SegmentWriter& segment(std::int64_t number) { return segments_[number]; }
    // A directory stands where the segment file `number` would be.
    void directoryAt(std::int64_t number) { directories_.insert(number); }
    const Written& frame(std::size_t i) const { return written_[i]; }
    const std::vector<Written>& written() const { return written_; }
    void writeTo(const QueueDir& dir) const {
        for (const auto& [number, w] : segments_) dir.write(number, w);
        for (std::int64_t number : directories_) dir.makeSubdir(QueueDir::segmentName(number));
    }

private:
    std::map<std::int64_t, SegmentWriter> segments_;
    std::set<std::int64_t> directories_;
    std::vector<Written> written_;
};

struct Region {
    std::int64_t segment;
    std::size_t offset;
    std::size_t bytes;  // 0 for a file that cannot be opened (its record says null)
    std::string reason = "damaged";
    bool operator==(const Region&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Region& r) {
    return os << "{segment " << r.segment << ", offset " << r.offset << ", " << r.bytes << " bytes, " << r.reason
              << "}";
}

struct RecoverCase {
    const char* name;
    // Writes the queue; returns the indices (into written()) of the messages that are
    // damaged and so cannot be recovered.
    std::function<std::set<std::size_t>(QueueBuilder&)> build;
    std::int64_t hiddenMessages;  // what check says damage hides, in all
    // The damaged regions recover leaves out.
    std::function<std::vector<Region>(const QueueBuilder&)> leftOut;
};

std::size_t frameBytes(const Written& w) { return 569 + w.spec.body.size(); }
std::size_t endOf(const Written& w) { return w.offset + frameBytes(w); }

// Four messages in segment 1 (and the message 10 in segment 2, always clean).
std::size_t addFour(QueueBuilder& q) {
    for (int i = 0; i < 4; ++i) q.add(1, mixedMessage(i));
    return q.add(2, mixedMessage(10));
}

const std::vector<RecoverCase>& recoverCases() {
    static const std::vector<RecoverCase> cases = {
        {"BadMagicBetweenIntactFrames",
         [](QueueBuilder& q) {
             addFour(q);
             q.segment(1).setU32(SegmentWriter::magicAt(q.frame(1).offset), 0x12345678u);
             return std::set<std::size_t>{1};
         },
         2, [](const QueueBuilder& q) { return std::vector<Region>{{1, q.frame(1).offset, frameBytes(q.frame(1))}}; }},
        {"FrameHeaderCutByARewrite",
         [](QueueBuilder& q) {
             // Frame 1 was cut five bytes into its header and frames 2 and 3 written after
             // it: the scan reads a length out of frame 2's magic and indexes a frame of
             // garbage.
             q.add(1, mixedMessage(0));
             SegmentWriter cut;
             cut.add(mixedMessage(1));
             q.segment(1).addRaw(Bytes(cut.bytes().begin(), cut.bytes().begin() + 5));
             q.add(1, mixedMessage(2));
             q.add(1, mixedMessage(3));
             q.add(2, mixedMessage(10));
             return std::set<std::size_t>{};
         },
         2, [](const QueueBuilder& q) { return std::vector<Region>{{1, endOf(q.frame(0)), 5}}; }},
        {"LengthPointingBackwards",
         [](QueueBuilder& q) {
             addFour(q);
             q.segment(1).setU32(SegmentWriter::lengthAt(q.frame(1).offset), static_cast<std::uint32_t>(-100));
             return std::set<std::size_t>{1};
         },
         2, [](const QueueBuilder& q) { return std::vector<Region>{{1, q.frame(1).offset, frameBytes(q.frame(1))}}; }},
        {"LengthPastTheEndWithIntactFramesAfterIt",
         [](QueueBuilder& q) {
             addFour(q);
             q.segment(1).setU32(SegmentWriter::lengthAt(q.frame(1).offset), 1000000);
             return std::set<std::size_t>{1};
         },
         2, [](const QueueBuilder& q) { return std::vector<Region>{{1, q.frame(1).offset, frameBytes(q.frame(1))}}; }},
        {"MagicInsideABodyRightAfterTheDamage",
         [](QueueBuilder& q) {
             // Message 1's body starts with a whole frame header and message header of
             // their own (magic, length and body length agreeing), but the frame they
             // claim ends inside the body.
             q.add(1, mixedMessage(0));
             FrameSpec carrier = mixedMessage(1);
             SegmentWriter fake;
             FrameSpec inner = mixedMessage(50);
             inner.length = 600;
             inner.bodyLength = 40;
             fake.add(inner);
             carrier.body = fake.bytes();
             carrier.body.resize(900, 0x41);
             q.add(1, carrier);
             q.add(1, mixedMessage(2));
             q.add(1, mixedMessage(3));
             q.add(2, mixedMessage(10));
             q.segment(1).setU32(SegmentWriter::magicAt(q.frame(1).offset), 0);
             return std::set<std::size_t>{1};
         },
         2, [](const QueueBuilder& q) { return std::vector<Region>{{1, q.frame(1).offset, frameBytes(q.frame(1))}}; }},
        {"DamageInEverySegment",
         [](QueueBuilder& q) {
             for (int s = 1; s <= 3; ++s) {
                 for (int i = 0; i < 3; ++i) q.add(s, mixedMessage(3 * s + i));
             }
             q.segment(1).setByte(q.frame(0).offset, 0);                                // frame 0 of 1
             q.segment(2).setU32(SegmentWriter::lengthAt(q.frame(4).offset), 777777);   // frame 1 of 2
             q.segment(3).setU32(SegmentWriter::lengthAt(q.frame(8).offset), 0xFFFFFF00u);  // the last of 3
             return std::set<std::size_t>{0, 4, 8};
         },
         3, [](const QueueBuilder& q) {
             return std::vector<Region>{{1, 0, frameBytes(q.frame(0))},
                                        {2, q.frame(4).offset, frameBytes(q.frame(4))},
                                        {3, q.frame(8).offset, frameBytes(q.frame(8))}};
         }},
        {"AFileThatIsNothingButGarbage",
         [](QueueBuilder& q) {
             q.add(1, mixedMessage(0));
             q.add(1, mixedMessage(1));
             q.segment(2).addRaw(Bytes(2500, 0x5C));
             return std::set<std::size_t>{};
         },
         0, [](const QueueBuilder&) { return std::vector<Region>{{2, 0, 2500}}; }},
        // Whole frames that hosts index but cannot read back: copied as they are, check
        // of the copy would fail; they are left out, under the name check gives them.
        {"BodyLengthBelowMinusOne",
         [](QueueBuilder& q) {
             addFour(q);
             q.segment(1).setU32(SegmentWriter::bodyLengthAt(q.frame(1).offset), static_cast<std::uint32_t>(-2));
             return std::set<std::size_t>{1};
         },
         0, [](const QueueBuilder& q) { return std::vector<Region>{{1, q.frame(1).offset, frameBytes(q.frame(1))}}; }},
        {"BodyLengthPastItsFrame",
         [](QueueBuilder& q) {
             q.add(1, mixedMessage(0));
             FrameSpec ten = mixedMessage(1);
             ten.body = tavorne::testing::makeBody(10, 7);
             q.add(1, ten);
             q.add(1, mixedMessage(2));
             q.add(2, mixedMessage(10));
             q.segment(1).setU32(SegmentWriter::bodyLengthAt(q.frame(1).offset), 50);  // reads into frame 2
             return std::set<std::size_t>{1};
         },
         0, [](const QueueBuilder& q) { return std::vector<Region>{{1, q.frame(1).offset, frameBytes(q.frame(1))}}; }},
        {"BodyLengthPastTheEndOfTheFile",
         [](QueueBuilder& q) {
             FrameSpec small = mixedMessage(0);
             small.body = tavorne::testing::makeBody(1024 - 569, 3);  // a 1 KiB file
             q.add(1, small);
             q.add(2, mixedMessage(10));
             q.segment(1).setU32(SegmentWriter::bodyLengthAt(q.frame(0).offset), 5000);
             return std::set<std::size_t>{0};
         },
         0, [](const QueueBuilder&) { return std::vector<Region>{{1, 0, 1024}}; }},
        {"LastFrameCutShort",
         [](QueueBuilder& q) {
             for (int i = 0; i < 3; ++i) q.add(1, mixedMessage(i));
             q.segment(1).truncateTo(q.frame(2).offset + 569 + 3);
             return std::set<std::size_t>{2};
         },
         0, [](const QueueBuilder& q) { return std::vector<Region>{{1, q.frame(2).offset, 569 + 3}}; }},
        // A directory where a segment file should be: hosts skip it; recover leaves it
        // out as a file that cannot be opened, under check's name for it.
        {"ADirectoryInPlaceOfASegmentFile",
         [](QueueBuilder& q) {
             addFour(q);
             q.directoryAt(3);
             return std::set<std::size_t>{};
         },
         0, [](const QueueBuilder&) { return std::vector<Region>{{3, 0, 0, "unopenable"}}; }},
    };
    return cases;
}

// What a host gets from TavOpen of `dir`: every waiting message's label and body, in
// index order; peeks that fail are skipped (their count in `unreadable`).
struct HostView {
    std::vector<std::string> labels;
    std::vector<std::string> bodies;
    int unreadable = 0;
};

HostView openAsHost(const std::string& dir) {
    HostView view;
    // The library's own lines about damage are not this test's business.
    ::testing::internal::CaptureStdout();
    const std::int32_t opened = TavOpen(dir.c_str());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened, TAV_OK);
    for (std::int32_t n = 0;; ++n) {
        PeekResult r;
        std::memset(&r, 0, sizeof r);
        std::vector<char> body(1 << 16);
        const std::int32_t rc = TavPeek(n, 1, &r, body.data());
        if (rc == QERR_END_OF_QUEUE) break;
        if (rc != TAV_OK) {
            ++view.unreadable;
            continue;
        }
        // A body length the buffer cannot hold (negative, or larger than the frame)
        // is a message hosts cannot read back.
        const long length = std::strtol(r.bodyLengthText, nullptr, 10);
        if (length < 0 || static_cast<std::size_t>(length) > body.size()) {
            ++view.unreadable;
            continue;
        }
        view.labels.emplace_back(r.labelText);
        view.bodies.emplace_back(body.data(), static_cast<std::size_t>(length));
    }
    TavClose();
    return view;
}

// The messages `indices` of `q` in the order a host sees them: higher priority first,
// then segment number, then offset.
HostView expectedView(const QueueBuilder& q, const std::vector<std::size_t>& indices) {
    std::vector<std::size_t> order = indices;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Written& x = q.frame(a);
        const Written& y = q.frame(b);
        if (x.spec.priority != y.spec.priority) return x.spec.priority > y.spec.priority;
        if (x.segment != y.segment) return x.segment < y.segment;
        return x.offset < y.offset;
    });
    HostView view;
    for (std::size_t i : order) {
        view.labels.push_back(q.frame(i).spec.label);
        view.bodies.emplace_back(q.frame(i).spec.body.begin(), q.frame(i).spec.body.end());
    }
    return view;
}

TEST(RecoverTool, DamagedQueuesTable) {
    for (const RecoverCase& c : recoverCases()) {
        SCOPED_TRACE(c.name);
        QueueDir dir;
        QueueBuilder q;
        const std::set<std::size_t> damaged = c.build(q);
        q.writeTo(dir);
        const auto before = snapshot(dir.path());
        std::vector<std::size_t> intact;
        for (std::size_t i = 0; i < q.written().size(); ++i) {
            if (!damaged.count(i)) intact.push_back(i);
        }

        // check: the damage records say what they hide; the summary adds it up.
        const ToolResult check = runTool({"check", dir.str(), "--json"});
        EXPECT_EQ(check.exitCode, 1) << check.err;
        std::int64_t hidden = 0;
        std::map<std::pair<std::string, std::int64_t>, std::string> checkKinds;  // (file, offset) -> kind
        for (const JsonValue& r : parseJsonLines(check.out)) {
            if (r["record"].str() == "damage") {
                checkKinds[{r["file"].str(), r["offset"].integer()}] = r["kind"].str();
                EXPECT_GE(r["hidden_frames"].integer(), r["hidden_messages"].integer());
                EXPECT_GE(r["hidden_bytes"].integer(), 569 * r["hidden_messages"].integer());
                hidden += r["hidden_messages"].integer();
            } else {
                EXPECT_EQ(r["hidden_messages"].integer(), c.hiddenMessages);
            }
        }
        EXPECT_EQ(hidden, c.hiddenMessages);

        // What hosts see in the damaged queue: the intact messages less the hidden ones.
        const HostView seen = openAsHost(dir.str());
        std::size_t intactSeen = 0;
        for (std::size_t i : intact) {
            intactSeen += std::count(seen.labels.begin(), seen.labels.end(), q.frame(i).spec.label) == 1;
        }
        EXPECT_EQ(static_cast<std::int64_t>(intact.size() - intactSeen), c.hiddenMessages);

        // recover: every damaged region is left out, as records with file, offset, bytes.
        QueueDir outParent;
        const std::string out = (outParent.path() / "recovered").string();
        const ToolResult rec = runTool({"recover", dir.str(), out, "--json"});
        EXPECT_EQ(rec.exitCode, 1) << rec.err;
        std::vector<Region> leftOut;
        std::int64_t recoveredHidden = -1;
        for (const JsonValue& r : parseJsonLines(rec.out)) {
            if (r["record"].str() == "left_out") {
                // Left out under the name check gives the damage that starts there.
                const auto found = checkKinds.find({r["file"].str(), r["offset"].integer()});
                if (found != checkKinds.end()) {
                    EXPECT_EQ(r["kind"].str(), found->second);
                }
                EXPECT_EQ(r["file"].str(), (dir.path() / QueueDir::segmentName(r["segment"].integer())).string());
                leftOut.push_back({r["segment"].integer(), static_cast<std::size_t>(r["offset"].integer()),
                                   r["bytes"].isNull() ? 0 : static_cast<std::size_t>(r["bytes"].integer()),
                                   r["reason"].str()});
            } else if (r["record"].str() == "recover") {
                recoveredHidden = r["hidden_messages"].integer();
                EXPECT_FALSE(r["complete"].boolean);
                EXPECT_EQ(r["messages"].integer(), static_cast<std::int64_t>(intact.size()));
            }
        }
        EXPECT_EQ(leftOut, c.leftOut(q));
        EXPECT_EQ(recoveredHidden, c.hiddenMessages);

        // The copy: every intact message, in the order hosts would see them without the
        // damage, read through the shared library; clean for check; no temporary files.
        const HostView copy = openAsHost(out);
        const HostView expected = expectedView(q, intact);
        EXPECT_EQ(copy.labels, expected.labels);
        EXPECT_EQ(copy.bodies, expected.bodies);
        EXPECT_EQ(copy.unreadable, 0);
        const ToolResult clean = runTool({"check", out, "--json"});
        EXPECT_EQ(clean.exitCode, 0) << clean.out;
        for (const auto& [name, bytes] : snapshot(out)) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            EXPECT_EQ(fs::path(name).extension(), ".q");
        }
        // The copy has the same segment numbers, but for those that are not files.
        std::set<std::string> names, outNames;
        for (const auto& [name, bytes] : before) {
            if (!fs::is_directory(dir.path() / name)) names.insert(name);
        }
        for (const auto& [name, bytes] : snapshot(out)) outNames.insert(name);
        EXPECT_EQ(outNames, names);

        EXPECT_EQ(snapshot(dir.path()), before) << "the queue directory changed";
    }
}

TEST(RecoverTool, RemovedFramesAreKeptOrDropped) {
    QueueDir dir;
    QueueBuilder q;
    q.add(1, mixedMessage(0));
    FrameSpec gone = mixedMessage(1);
    gone.removed = 1;
    q.add(1, gone);
    q.add(1, mixedMessage(2));
    dir.write(1, q.segment(1));
    const auto before = snapshot(dir.path());

    QueueDir outParent;
    const std::string kept = (outParent.path() / "kept").string();
    const ToolResult all = runTool({"recover", dir.str(), kept});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(snapshot(kept), before) << "a clean queue is copied byte for byte";
    EXPECT_NE(all.out.find("recovered: 2 message(s), 0 of them hidden by damage, and 1 removed frame(s)"),
              std::string::npos)
        << all.out;

    const std::string dropped = (outParent.path() / "dropped").string();
    const ToolResult drop = runTool({"recover", dir.str(), dropped, "--drop-removed", "--json"});
    EXPECT_EQ(drop.exitCode, 0) << drop.err;
    const std::vector<JsonValue> records = parseJsonLines(drop.out);
    ASSERT_EQ(records.size(), 4u) << drop.out;
    EXPECT_EQ(records[0]["record"].str(), "kept");
    EXPECT_EQ(records[1]["record"].str(), "left_out");
    EXPECT_EQ(records[1]["reason"].str(), "removed");
    EXPECT_EQ(records[1]["offset"].integer(), static_cast<std::int64_t>(q.frame(1).offset));
    EXPECT_EQ(records[1]["bytes"].integer(), static_cast<std::int64_t>(frameBytes(q.frame(1))));
    EXPECT_EQ(records[2]["record"].str(), "kept");
    EXPECT_EQ(records[2]["out_offset"].integer(), static_cast<std::int64_t>(frameBytes(q.frame(0))));
    EXPECT_EQ(records[3]["removed_dropped"].integer(), 1);
    EXPECT_TRUE(records[3]["complete"].boolean);
    EXPECT_EQ(fs::file_size(fs::path(dropped) / QueueDir::segmentName(1)),
              frameBytes(q.frame(0)) + frameBytes(q.frame(2)));
    const HostView copy = openAsHost(dropped);
    EXPECT_EQ(copy.labels, expectedView(q, {0, 2}).labels);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// By default recover prints its summary alone (what was kept, what was left out, where
// OUT is), a line per region only with --verbose (or a record with --json), and nothing
// but errors with -q.
TEST(RecoverTool, TextRecordsNameFileOffsetAndBytes) {
    QueueDir dir;
    QueueBuilder q;
    addFour(q);
    q.segment(1).setU32(SegmentWriter::magicAt(q.frame(1).offset), 0);
    q.writeTo(dir);
    QueueDir outParent;
    const std::string out = (outParent.path() / "o").string();
    const ToolResult r = runTool({"recover", dir.str(), out, "--verbose"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string file = (dir.path() / "00000001.q").string();
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "kept      " + file + "  offset 0  " + std::to_string(frameBytes(q.frame(0))) +
                            " bytes  1 frame(s), 1 message(s)");
    EXPECT_EQ(lines[1], "left out  " + file + "  offset " + std::to_string(q.frame(1).offset) + "  " +
                            std::to_string(frameBytes(q.frame(1))) + " bytes  damaged: bad-magic");
    EXPECT_EQ(lines[2], "kept      " + file + "  offset " + std::to_string(q.frame(2).offset) + "  " +
                            std::to_string(frameBytes(q.frame(2)) + frameBytes(q.frame(3))) +
                            " bytes  2 frame(s), 2 message(s), hidden by damage");
    EXPECT_EQ(lines[4], "recovered: 4 message(s), 2 of them hidden by damage, and 0 removed frame(s) in 2 segment "
                        "file(s) into " + out);
    EXPECT_EQ(lines[5], "left out: " + std::to_string(frameBytes(q.frame(1))) +
                            " damaged byte(s) in 1 region(s), 0 segment file(s) that cannot be opened");

    const std::string summaryOut = (outParent.path() / "summary").string();
    const ToolResult summary = runTool({"recover", dir.str(), summaryOut});
    EXPECT_EQ(summary.exitCode, 1);
    EXPECT_EQ(summary.err, "");
    EXPECT_EQ(linesOf(summary.out),
              (std::vector<std::string>{"recovered: 4 message(s), 2 of them hidden by damage, and 0 removed frame(s) "
                                        "in 2 segment file(s) into " + summaryOut,
                                        lines[5] + " (--verbose lists each region)"}));
    for (const char* quietWord : {"-q", "--quiet"}) {
        for (const bool asJson : {false, true}) {
            const std::string quietOut = (outParent.path() / (std::string("quiet") + quietWord + (asJson ? "j" : ""))).string();
            std::vector<std::string> words = {"recover", dir.str(), quietOut, quietWord};
            if (asJson) words.emplace_back("--json");
            const ToolResult quiet = runTool(words);
            EXPECT_EQ(quiet.exitCode, 1);
            EXPECT_EQ(quiet.out, "");
            EXPECT_EQ(quiet.err, "");
            EXPECT_EQ(snapshot(quietOut), snapshot(out)) << "the same copy, printed or not";
        }
    }
    // A healthy queue of many files: one line.
    QueueDir healthy;
    writeMixedQueue(healthy, 300, 2);
    const std::string healthyOut = (outParent.path() / "healthy").string();
    const ToolResult ok = runTool({"recover", healthy.str(), healthyOut});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(linesOf(ok.out), (std::vector<std::string>{"recovered: 300 message(s), 0 of them hidden by damage, "
                                                         "and 0 removed frame(s) in 150 segment file(s) into " +
                                                         healthyOut}));
    // An error still shows with -q.
    const ToolResult refused = runTool({"recover", dir.str(), healthyOut, "-q"});
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("is not empty"), std::string::npos) << refused.err;
}

TEST(RecoverTool, RefusesAnOutputItCannotUse) {
    QueueDir dir;
    writeMixedQueue(dir, 4, 2);
    const auto before = snapshot(dir.path());
    QueueDir other;
    other.writeFile("note", {1});
    // Windows builds of the C++ library make no symbolic links; the case through a link
    // is then left out, and said so.
    std::error_code linkError;
    fs::create_symlink(dir.path(), other.path() / "link-to-queue", linkError);
    struct Refusal {
        const char* name;
        std::string out;
        int exitCode;
        const char* says;
    };
    const Refusal refusals[] = {
        {"NotEmpty", other.str(), 5, "is not empty"},
        {"TheQueueItself", dir.str(), 5, "lies inside the queue directory"},
        {"InsideTheQueue", (dir.path() / "copy").string(), 5, "lies inside the queue directory"},
        {"InsideTheQueueThroughALink", (other.path() / "link-to-queue" / "copy").string(), 5,
         "lies inside the queue directory"},
        {"AFile", (other.path() / "note").string(), 5, "is not a directory"},
        {"UnderAMissingDirectory", (other.path() / "missing" / "out").string(), 5, "cannot create"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        if (linkError && std::string(r.name) == "InsideTheQueueThroughALink") {
            std::cout << "[ NOTE     ] no symbolic link could be made (" << linkError.message()
                      << "): the refusal through a link is not tried\n";
            continue;
        }
        const ToolResult result = runTool({"recover", dir.str(), r.out});
        EXPECT_EQ(result.exitCode, r.exitCode);
        EXPECT_NE(result.err.find(r.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    EXPECT_EQ(runTool({"recover", (other.path() / "absent").string(), (other.path() / "o").string()}).exitCode, 3);
    EXPECT_FALSE(fs::exists(other.path() / "o")) << "nothing is made for a queue that cannot be read";
    EXPECT_EQ(runTool({"recover", dir.str()}).exitCode, 2);
    EXPECT_EQ(runTool({"recover", dir.str(), (other.path() / "o").string(), "--bogus"}).exitCode, 2);

    // An empty directory is taken.
    const fs::path empty = other.path() / "empty";
    fs::create_directory(empty);
    const ToolResult ok = runTool({"recover", dir.str(), empty.string()});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(snapshot(empty), before);
}

TEST(RecoverTool, NamesOfOneNumberGiveOneFileAndAnUnopenableSegmentIsLeftOut) {
    QueueDir dir;
    SegmentWriter five;
    five.add(mixedMessage(0));
    dir.write(5, five);
    dir.writeFile("5.q", five.bytes());  // hosts walk 00000005.q twice
    dir.makeSubdir(QueueDir::segmentName(7));
    const auto before = snapshot(dir.path());
    QueueDir outParent;
    const std::string out = (outParent.path() / "o").string();
    const ToolResult r = runTool({"recover", dir.str(), out, "--json"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<JsonValue> records = parseJsonLines(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    EXPECT_EQ(records[0]["record"].str(), "kept");
    EXPECT_EQ(records[1]["record"].str(), "left_out");
    EXPECT_EQ(records[1]["reason"].str(), "unopenable");
    EXPECT_EQ(records[1]["segment"].integer(), 7);
    EXPECT_TRUE(records[1]["bytes"].isNull());
    EXPECT_EQ(records[2]["unopenable_files"].integer(), 1);
    EXPECT_EQ(records[2]["messages"].integer(), 1);
    std::set<std::string> names;
    for (const auto& [name, bytes] : snapshot(out)) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"00000005.q"}));
    EXPECT_EQ(openAsHost(out).labels, (std::vector<std::string>{"msg-0"}));
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Read failures cannot be made with real files; the file layer's fault hook fails the
// reads while recover runs in this process. Nothing that looks whole is left behind.
TEST(RecoverTool, ASegmentThatCannotBeReadStopsWithNoHalfFile) {
    QueueDir dir;
    writeMixedQueue(dir, 3, 3);
    QueueDir outParent;
    const std::string out = (outParent.path() / "o").string();
    setFileFaultHook([](FileOp op, void*) { return op == FileOp::Read; }, nullptr);
    const ToolResult r = runToolInProcess({"recover", dir.str(), out});
    setFileFaultHook(nullptr, nullptr);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(outParent.path()).empty()) << "neither OUT nor its staging directory";
}

// Writes and syncs that fail (the new files' fault seam): recover stops with exit 5,
// names what failed, and leaves neither OUT nor its staging directory; the queue
// directory is untouched. Also a write that fails in the middle of the copy.
TEST(RecoverTool, AWriteOrSyncFaultLeavesNothing) {
    QueueDir dir;
    writeMixedQueue(dir, 30, 3);
    const auto before = snapshot(dir.path());
    struct Fault {
        FileOp op;
        int nth;  // the nth operation of that kind fails, and every one after it
    };
    static Fault fault;
    static int seen;
    const FileFaultHook hook = [](FileOp op, void*) { return op == fault.op && ++seen >= fault.nth; };
    for (const Fault f : {Fault{FileOp::Write, 1}, Fault{FileOp::Write, 6}, Fault{FileOp::Sync, 1}}) {
        SCOPED_TRACE(std::string(f.op == FileOp::Write ? "write " : "sync ") + std::to_string(f.nth));
        fault = f;
        seen = 0;
        QueueDir outParent;
        const std::string out = (outParent.path() / "o").string();
        setFileFaultHook(hook, nullptr);
        const ToolResult r = runToolInProcess({"recover", dir.str(), out, "--json"});
        setFileFaultHook(nullptr, nullptr);
        EXPECT_GE(seen, f.nth) << "the fault was reached";
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("\"record\":\"recover\""), std::string::npos) << "no summary of a copy that is not there";
        EXPECT_TRUE(snapshot(outParent.path()).empty()) << "neither OUT nor its staging directory";
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// The staging directory is named after OUT; while it is there, check calls it incomplete
// (exit 1 however clean its files are) and a recover into the same OUT refuses to start.
TEST(RecoverTool, ALeftoverStagingDirectoryIsIncompleteAndBlocksTheSameOut) {
    QueueDir dir;
    writeMixedQueue(dir, 6, 3);
    QueueDir outParent;
    const fs::path out = outParent.path() / "o";
    const fs::path staging = outParent.path() / ".o.recover-incomplete";
    // What a kill between two files leaves: the first file copied whole, nothing else.
    fs::create_directory(staging);
    fs::copy_file(dir.path() / "00000001.q", staging / "00000001.q");
    const ToolResult check = runTool({"check", staging.string()});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find(staging.string() + ": incomplete: the staging directory of a recover"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("incomplete: 1 segment files"), std::string::npos) << check.out;
    const ToolResult json = runTool({"check", staging.string(), "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const std::vector<JsonValue> records = parseJsonLines(json.out);
    ASSERT_EQ(records.size(), 2u) << json.out;
    EXPECT_EQ(records[0]["record"].str(), "incomplete");
    EXPECT_FALSE(records[1]["clean"].boolean);
    EXPECT_TRUE(records[1]["incomplete"].boolean);
    EXPECT_EQ(runTool({"check", staging.string(), "-q"}).exitCode, 1);

    const ToolResult again = runTool({"recover", dir.str(), out.string()});
    EXPECT_EQ(again.exitCode, 5);
    EXPECT_NE(again.err.find("'" + staging.string() + "' exists: an earlier recover"), std::string::npos) << again.err;
    EXPECT_FALSE(fs::exists(out));
    fs::remove_all(staging);
    const ToolResult done = runTool({"recover", dir.str(), out.string() + "/"});  // a trailing separator too
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_TRUE(fs::exists(out / "00000002.q"));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(runTool({"check", out.string(), "-q"}).exitCode, 0);
}

// The tool's property over randomly damaged queues, on a fixed set of seeds: after
// recover DIR OUT, check OUT is clean, and recover's exit status is check DIR's (0 for
// a clean queue, 1 for damage); the queue directory is not changed.
TEST(RecoverTool, RandomlyDamagedQueuesRecoverToCleanCopies) {
    std::mt19937 random(424242);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int damagedQueues = 0;
    for (int seed = 0; seed < 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        QueueDir dir;
        const int files = pick(1, 3);
        for (int s = 1; s <= files; ++s) {
            SegmentWriter w;
            std::vector<std::size_t> offsets;
            const int frames = pick(0, 6);
            for (int i = 0; i < frames; ++i) {
                FrameSpec f = mixedMessage(pick(0, 40));
                f.body = tavorne::testing::makeBody(static_cast<std::size_t>(pick(0, 1500)), static_cast<std::uint32_t>(seed));
                if (pick(0, 5) == 0) f.removed = 1;
                offsets.push_back(w.add(f));
            }
            // A few damages of the kinds writers and disks make.
            const int damages = frames == 0 ? 0 : pick(0, 2);
            for (int d = 0; d < damages; ++d) {
                const std::size_t at = offsets[static_cast<std::size_t>(pick(0, frames - 1))];
                const std::uint32_t values[] = {0u, 1u, 559u, 560u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu,
                                                static_cast<std::uint32_t>(pick(0, 4000)), 50u, 5000u};
                const std::uint32_t value = values[pick(0, 9)];
                const std::size_t size = w.bytes().size();
                const auto fits = [&](std::size_t offset, std::size_t bytes) { return offset + bytes <= size; };
                switch (pick(0, 5)) {
                    case 0: if (fits(SegmentWriter::magicAt(at), 4)) w.setU32(SegmentWriter::magicAt(at), value); break;
                    case 1: if (fits(SegmentWriter::lengthAt(at), 4)) w.setU32(SegmentWriter::lengthAt(at), value); break;
                    case 2:
                        if (fits(SegmentWriter::bodyLengthAt(at), 4)) w.setU32(SegmentWriter::bodyLengthAt(at), value);
                        break;
                    case 3: {
                        const std::size_t byte = at + static_cast<std::size_t>(pick(0, 600));
                        if (fits(byte, 1)) w.setByte(byte, static_cast<std::uint8_t>(pick(0, 255)));
                        break;
                    }
                    case 4: {
                        const std::size_t cut = at + static_cast<std::size_t>(pick(0, 700));
                        if (cut < size) w.truncateTo(cut);
                        break;
                    }
                    default: w.addRaw(tavorne::testing::makeBody(static_cast<std::size_t>(pick(1, 700)), 9)); break;
                }
            }
            dir.write(s, w);
        }
        const auto before = snapshot(dir.path());
        const int checked = runTool({"check", dir.str(), "-q"}).exitCode;
        damagedQueues += checked == 1;
        QueueDir outParent;
        const std::string out = (outParent.path() / "o").string();
        const ToolResult rec = runTool({"recover", dir.str(), out, "-q"});
        EXPECT_EQ(rec.exitCode, checked) << rec.err;
        const ToolResult clean = runTool({"check", out});
        EXPECT_EQ(clean.exitCode, 0) << clean.out;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    std::cout << "[ NOTE     ] " << damagedQueues << " of 150 queues were damaged\n";
    EXPECT_GT(damagedQueues, 50) << "the damage reaches the queues";
}

// A sparse segment file, a hole of 256 MiB between two frames:
// the hole is a damaged region and is left out, so the copy holds the two frames' bytes
// and nothing more, however large the source file claims to be.
TEST(RecoverTool, ASparseFileBecomesOnlyTheFramesItKeeps) {
    QueueDir dir;
    SegmentWriter first, second;
    first.add(mixedMessage(0));
    second.add(mixedMessage(1));
    constexpr std::int64_t kHole = std::int64_t{256} << 20;
    const fs::path file = dir.writeFile(QueueDir::segmentName(1), first.bytes());
    {
        std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(first.bytes().size() + kHole));
        f.write(reinterpret_cast<const char*>(second.bytes().data()), static_cast<std::streamsize>(second.bytes().size()));
    }
    const auto before = fs::file_size(file);
    QueueDir outParent;
    const std::string out = (outParent.path() / "o").string();
    const ToolResult r = runTool({"recover", dir.str(), out, "--json"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(fs::file_size(fs::path(out) / QueueDir::segmentName(1)), first.bytes().size() + second.bytes().size());
    EXPECT_EQ(openAsHost(out).labels, (std::vector<std::string>{"msg-0", "msg-1"}));
    std::int64_t leftOut = 0;
    for (const JsonValue& record : parseJsonLines(r.out)) {
        if (record["record"].str() == "left_out") leftOut += record["bytes"].integer();
    }
    EXPECT_EQ(leftOut, kHole);
    EXPECT_EQ(fs::file_size(file), before);
}

}  // namespace
}  // namespace tavorne::tooltest
