// The rows of `tavorne list`, text and JSON, built in one buffer over the headers of one
// walk per file (all of them, or all but the first few, which are read one by one), are
// byte for byte the rows printed message by message from the frame reader's headers,
// and the JSON ones the records the general record code gives (RowPrinter::record), over
// odd labels (invalid UTF-8, control characters, quotes, backslashes, 255 bytes, 256
// bytes without a NUL, long rows before short ones) and messages that cannot be read
// back (a length below 560, a body cut short, a file gone); the label columns of many
// distinct labels, each seen again after thousands of others, are those made afresh
// for each row. And the escaping of JSON strings, byte sequence by byte sequence.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ByteText.h"
#include "DisplayWidth.h"
#include "inspect/HeaderReader.h"
#include "JsonRecord.h"
#include "ListRows.h"
#include "MessageSelection.h"
#include "SegmentWriter.h"
#include "ToolReporter.h"
#include "storage/StorageOpener.h"

namespace tavorne::cli {
namespace {

using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;
using tavorne::testing::seededFrame;

std::vector<std::string> linesOf(std::FILE* f) {
    std::rewind(f);
    std::vector<std::string> lines;
    std::string line;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        line += static_cast<char>(c);
        if (c == '\n') lines.push_back(std::move(line)), line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Every message of `storage` listed as list lists it (the first `oneByOne` rows read one
// by one, the others walked in one window), into a temporary file: its lines.
std::vector<std::string> listedLines(const QStorage& storage, bool json, TimeStyle times, std::int64_t oneByOne) {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    Console console;
    console.out = out;
    {
        RowPrinter rows(console, storage, json, times);
        forEachSelected(MessageSelection{}, storage.index(), rows.reader(),
                        [&](std::int32_t p, const IndexEntry& e, const RowHeaders& h) { rows.row(p, e, h); },
                        ReadPacing{oneByOne, {}, ReadPacing::kWindowRows});
        rows.flush();
    }
    std::fflush(out);
    std::vector<std::string> lines = linesOf(out);
    std::fclose(out);
    return lines;
}

// Each of `got`, one line per message of `storage`, is the general record (JSON) of the
// message at its position.
void expectGeneralRecords(const QStorage& storage, const std::vector<std::string>& got, TimeStyle times) {
    const std::int32_t count = storage.index().count();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    Console console;
    RowPrinter general(console, storage, true, times);
    HeaderReader reader(storage);
    for (std::int32_t p = 0; p < count; ++p) {
        const IndexEntry& e = storage.index().entryAtPosition(p);
        ASSERT_EQ(got[static_cast<std::size_t>(p)], general.record(p, e, reader.read(e)).line()) << "position " << p;
    }
}

TEST(ListJsonRows, AreTheGeneralRecordsOverOddLabelsAndDamage) {
    const std::string labels[] = {
        std::string(255, 'x'),                // the longest label with its NUL
        "a",                                  // short after long: nothing of the last row is left
        "say \"hi\" \\ there",
        std::string("tab\there\nnew\rline\x01\x1f\x7f", 20),
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // valid UTF-8
        "\xc2\x85 C1",                        // a C1 control, valid UTF-8
        "bad \xff\xfe end",
        "\xc3",                               // a sequence cut at the end
        "\xe0\x80\xaf overlong",
        "\xed\xa0\x80 surrogate",
        "",
    };
    const QueueDir dir;
    SegmentWriter one;
    std::vector<std::size_t> offsets;
    std::uint8_t seed = 0;
    for (const std::string& label : labels) {
        auto f = seededFrame(seed, static_cast<std::int8_t>(seed % 5) - 2, seed * 7u);
        f.label = label;
        offsets.push_back(one.add(f));
        ++seed;
    }
    std::array<std::uint8_t, 256> noNul{};
    noNul.fill('y');
    noNul[0] = '"';
    noNul[255] = 0xC3;  // ends inside a sequence, and no NUL: all 256 bytes are the label
    auto f = seededFrame(seed++, 3, 10);
    f.rawLabel = noNul;
    offsets.push_back(one.add(f));
    SegmentWriter two;
    std::size_t lastOfTwo = 0;
    for (int i = 0; i < 3; ++i) lastOfTwo = two.add(seededFrame(seed++, -1, 400));
    SegmentWriter three;
    three.add(seededFrame(seed++, 1, 5));
    const auto onePath = dir.write(1, one);
    const auto twoPath = dir.write(2, two);
    const auto threePath = dir.write(3, three);

    Console quiet;
    ToolReporter silent(quiet, ToolReporter::Show::Silent, quiet.err);
    const auto storage = openStorage(dir.str().c_str(), silent);
    ASSERT_EQ(storage->index().count(), static_cast<std::int32_t>(std::size(labels)) + 5);
    // Changed after the scan.
    one.setU32(SegmentWriter::lengthAt(offsets[2]), 100);  // a length below 560
    one.writeTo(onePath);
    two.truncateTo(lastOfTwo + 600);  // the last body of segment 2 cut short
    two.writeTo(twoPath);
    std::filesystem::remove(threePath);

    // The rows of every message printed one after another from the frame reader's headers,
    // as text or JSON: what list shows.
    const auto rowsOneByOne = [&](bool json, TimeStyle times) {
        std::FILE* out = std::tmpfile();
        Console console;
        console.out = out;
        std::vector<std::string> lines;
        {
            RowPrinter rows(console, *storage, json, times);
            HeaderReader reader(*storage);
            for (std::int32_t p = 0; p < storage->index().count(); ++p) {
                const IndexEntry& e = storage->index().entryAtPosition(p);
                rows.row(p, e, rowHeadersOf(reader.read(e)));
            }
        }
        std::fflush(out);
        lines = linesOf(out);
        std::fclose(out);
        return lines;
    };
    for (const TimeStyle times : {TimeStyle{}, TimeStyle{TimeForm::Iso, true}, TimeStyle{TimeForm::Epoch, false}}) {
        SCOPED_TRACE(static_cast<int>(times.form));
        // Every row from the walk, and the first four read one by one, the others walked;
        // the walked rows in one window, and in windows of three (one walk each).
        for (const auto& [oneByOne, windowRows] : {std::pair{std::int64_t{0}, ReadPacing::kWindowRows},
                                                    std::pair{std::int64_t{4}, ReadPacing::kWindowRows},
                                                    std::pair{std::int64_t{0}, std::int64_t{3}},
                                                    std::pair{std::int64_t{4}, std::int64_t{3}}}) {
            SCOPED_TRACE("one by one: " + std::to_string(oneByOne) + ", window: " + std::to_string(windowRows));
            for (const bool json : {true, false}) {
                SCOPED_TRACE(json ? "json" : "text");
                std::FILE* out = std::tmpfile();
                ASSERT_NE(out, nullptr);
                Console console;
                console.out = out;
                RowPrinter rows(console, *storage, json, times);
                int walkedAt = -1;
                int visited = 0;
                forEachSelected(
                    MessageSelection{}, storage->index(), rows.reader(),
                    [&](std::int32_t p, const IndexEntry& e, const RowHeaders& h) {
                        rows.row(p, e, h);
                        ++visited;
                    },
                    ReadPacing{oneByOne, [&] {
                                   EXPECT_EQ(walkedAt, -1) << "once, before the first walk";
                                   walkedAt = visited;
                               },
                               windowRows});
                rows.flush();
                std::fflush(out);
                const std::vector<std::string> got = linesOf(out);
                std::fclose(out);
                EXPECT_EQ(walkedAt, oneByOne) << "the walk starts after the rows read one by one";

                ASSERT_EQ(got.size(), static_cast<std::size_t>(storage->index().count()));
                EXPECT_EQ(got, rowsOneByOne(json, times));
                if (!json) continue;
                RowPrinter general(console, *storage, true, times);
                HeaderReader reader(*storage);
                int unreadable = 0;
                for (std::int32_t p = 0; p < storage->index().count(); ++p) {
                    const IndexEntry& e = storage->index().entryAtPosition(p);
                    const MessageHeaders h = reader.read(e);
                    if (!messageProblem(e, h).empty()) ++unreadable;
                    EXPECT_EQ(got[static_cast<std::size_t>(p)], general.record(p, e, h).line()) << "position " << p;
                }
                EXPECT_EQ(unreadable, 3);  // the short length, the cut body, the file gone
            }
        }
    }
}

// More distinct labels than the walk shares and the printer keeps, shown again far
// apart and in an order unlike the files': text rows carry the label column as quoted,
// cut and padded for that row alone, JSON rows the general record's label.
TEST(ListJsonRows, ManyDistinctLabelsSeenAgainGiveTheColumnsOfTheirOwnRow) {
    constexpr int kDistinct = 17500;  // above the 16384 a walk shares and the 4096 a printer keeps
    const std::string wide = "\xe6\xbc\xa2\xe5\xad\x97";  // two wide characters
    const std::string odd[] = {"w" + wide, "q\"x\"", std::string(40, 'z'), "\xff\xfe", wide + wide + wide + wide + wide + wide};
    const auto labelOf = [&](int i) {
        const int l = i < kDistinct ? i : (i * 7919) % kDistinct;  // then earlier ones again
        return std::to_string(l) + odd[static_cast<std::size_t>(l) % std::size(odd)];
    };
    const QueueDir dir;
    SegmentWriter one;
    SegmentWriter two;
    for (int i = 0; i < kDistinct + 3000; ++i) {
        auto f = seededFrame(static_cast<std::uint8_t>(i), static_cast<std::int8_t>(i * 31 % 11 - 5), 0);
        f.label = labelOf(i);
        (i % 2 == 0 ? one : two).add(f);
    }
    dir.write(1, one);
    dir.write(2, two);
    Console quiet;
    ToolReporter silent(quiet, ToolReporter::Show::Silent, quiet.err);
    const auto storage = openStorage(dir.str().c_str(), silent);
    const std::int32_t count = storage->index().count();
    ASSERT_EQ(count, kDistinct + 3000);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        const std::vector<std::string> got = listedLines(*storage, json, TimeStyle{TimeForm::Epoch, false}, 100);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
        Console console;
        RowPrinter general(console, *storage, true, TimeStyle{TimeForm::Epoch, false});
        HeaderReader reader(*storage);
        for (std::int32_t p = 0; p < count; ++p) {
            const IndexEntry& e = storage->index().entryAtPosition(p);
            const MessageHeaders h = reader.read(e);
            const std::string& row = got[static_cast<std::size_t>(p)];
            if (json) {
                ASSERT_EQ(row, general.record(p, e, h).line()) << "position " << p;
                continue;
            }
            std::string column = quotedText(h.header.labelString());
            if (displayWidth(column) > 24) column = fitToWidth(column, 24);
            column.append(24 - std::min<std::size_t>(displayWidth(column), 24), ' ');
            // The columns before the label: position, priority, two ids, the time, the length.
            constexpr std::size_t kLabelAt = 7 + 1 + 4 + 2 + 36 + 2 + 36 + 2 + 11 + 2 + 10 + 2;
            ASSERT_EQ(row.substr(kLabelAt, column.size() + 3), column + "  0") << "position " << p << ": " << row;
        }
    }
}

// Every number of a row at each edge of its count of digits (and the int32 ends of
// the times): the digits the general record writes.
TEST(ListJsonRows, NumbersAtEachCountOfDigitsAreTheGeneralRecordsDigits) {
    const std::int32_t stamps[] = {0,        1,         9,          10,         99,        100,       999,
                                  1000,     9999,      10000,      99999,      100000,    999999,    1000000,
                                  9999999,  10000000,  99999999,   100000000,  999999999, 1000000000,
                                  2147483647, -1,      -9,         -10,        -999999999, -1000000000,
                                  -2147483647 - 1};
    const std::size_t bodies[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000};
    const std::int8_t priorities[] = {-128, -100, -99, -10, -9, -1, 0, 9, 10, 99, 100, 127};
    const QueueDir dir;
    SegmentWriter one;
    std::size_t i = 0;
    for (const std::int32_t t : stamps) {
        auto f = seededFrame(static_cast<std::uint8_t>(i), priorities[i % std::size(priorities)],
                             bodies[i % std::size(bodies)]);
        f.timestamp = t;
        one.add(f);
        ++i;
    }
    dir.write(1, one);
    Console quiet;
    ToolReporter silent(quiet, ToolReporter::Show::Silent, quiet.err);
    const auto storage = openStorage(dir.str().c_str(), silent);
    const std::int32_t count = storage->index().count();
    ASSERT_EQ(count, static_cast<std::int32_t>(std::size(stamps)));
    for (const TimeStyle times : {TimeStyle{TimeForm::Epoch, false}, TimeStyle{TimeForm::Iso, true}}) {
        SCOPED_TRACE(static_cast<int>(times.form));
        expectGeneralRecords(*storage, listedLines(*storage, true, times, 0), times);
    }
}

// Rows of several blocks to a regular file are written behind (by the block writer,
// while the next block fills), and the file holds every row in order: the general
// records of JSON. To a stream that is no regular file the printer writes itself.
TEST(ListJsonRows, BlocksToARegularFileAreWrittenBehindInOrder) {
    const QueueDir dir;
    SegmentWriter one;
    SegmentWriter two;
    for (int i = 0; i < 12000; ++i) {
        auto f = seededFrame(static_cast<std::uint8_t>(i), static_cast<std::int8_t>(i % 7 - 3),
                             static_cast<std::size_t>(i % 50));
        f.label = "row " + std::to_string(i % 300);
        (i % 3 == 0 ? one : two).add(f);
    }
    dir.write(1, one);
    dir.write(2, two);
    Console quiet;
    ToolReporter silent(quiet, ToolReporter::Show::Silent, quiet.err);
    const auto storage = openStorage(dir.str().c_str(), silent);
    const std::int32_t count = storage->index().count();
    ASSERT_EQ(count, 12000);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Console console;
    console.out = out;
    std::vector<std::string> got;
    {
        RowPrinter rows(console, *storage, true, TimeStyle{});
        forEachSelected(MessageSelection{}, storage->index(), rows.reader(),
                        [&](std::int32_t p, const IndexEntry& e, const RowHeaders& h) { rows.row(p, e, h); });
        EXPECT_TRUE(rows.writesBehind());
        // The last rows are still in the printer: written when it goes.
    }
    std::fflush(out);
    EXPECT_GT(std::ftell(out), 3L << 20) << "several blocks";
    got = linesOf(out);
    std::fclose(out);
    expectGeneralRecords(*storage, got, TimeStyle{});
#ifdef _WIN32
    std::FILE* device = std::fopen("NUL", "wb");
#else
    std::FILE* device = std::fopen("/dev/null", "wb");
#endif
    ASSERT_NE(device, nullptr);
    console.out = device;
    {
        RowPrinter rows(console, *storage, true, TimeStyle{});
        forEachSelected(MessageSelection{}, storage->index(), rows.reader(),
                        [&](std::int32_t p, const IndexEntry& e, const RowHeaders& h) { rows.row(p, e, h); });
        EXPECT_FALSE(rows.writesBehind());
    }
    std::fclose(device);
}

struct Escape {
    const char* what;
    std::string bytes;
    std::string json;
};

TEST(JsonString, EscapesEachKindOfByteWhereverItStands) {
    const Escape cases[] = {
        {"empty", "", R"("")"},
        {"plain", "abc", R"("abc")"},
        {"quote and backslash at the ends", "\"a\\", R"("\"a\\")"},
        {"line end, tab, return", "\n\t\r", R"("\n\t\r")"},
        {"other controls and DEL", std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
        {"valid UTF-8 between plain bytes", "a\xc3\xa9z\xf0\x9f\x98\x80", "\"a\xc3\xa9z\xf0\x9f\x98\x80\""},
        {"a C1 control kept as UTF-8", "\xc2\x85", "\"\xc2\x85\""},
        {"bytes outside UTF-8", "a\xff\xfe" "b", R"("a\u00ff\u00feb")"},
        {"a sequence cut at the end", "x\xe2\x82", R"("x\u00e2\u0082")"},
        {"an overlong form", "\xe0\x80\xaf", R"("\u00e0\u0080\u00af")"},
        {"a surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        {"escapes side by side", "\"\"\\\n", R"("\"\"\\\n")"},
    };
    for (const Escape& c : cases) {
        std::string out = "kept";
        appendJsonString(out, c.bytes);
        EXPECT_EQ(out, "kept" + c.json) << c.what;
    }
}

}  // namespace
}  // namespace tavorne::cli
