// Writes a queue directory for the Python and package tests, with the shared segment
// writer.
//
//   tavorne_queue_writer DIRECTORY < frames
//
// Each line of standard input describes one frame as space-separated key=value pairs;
// empty lines and lines starting with '#' are skipped. Keys (all optional):
//   segment=N        segment number (default 1); frames of one segment keep their order
//   priority=N       -128..127
//   first=HEX32      first guid, 16 bytes in stored order
//   second=HEX32     second guid
//   time=N           seconds since 1970-01-01 00:00:00 UTC (signed 32-bit)
//   label=HEX        label bytes (at most 256)
//   body=HEX         body bytes
//   bodysize=N       a patterned body of N bytes instead of body=
//   removed=N        removed flag (0 = waiting)
//   bodylength=N     stored body length, if it should differ from the body's size
//   length=N         stored frame length, if it should differ from 560 + body size
// Segment files are written under their zero-filled names ("00000001.q"); the
// directory is created if needed. Exit status 0 on success, 2 on a bad line.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SegmentWriter.h"

namespace {

using tavorne::testing::FrameSpec;
using tavorne::testing::Guid;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
}

std::vector<std::uint8_t> fromHex(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("odd number of hexadecimal digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
    }
    return bytes;
}

Guid guidFromHex(const std::string& text) {
    const std::vector<std::uint8_t> bytes = fromHex(text);
    if (bytes.size() != 16) throw std::invalid_argument("a guid is 16 bytes");
    Guid g{};
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = bytes[i];
    return g;
}

std::int64_t number(const std::string& text, std::int64_t low, std::int64_t high) {
    std::size_t used = 0;
    const long long v = std::stoll(text, &used, 10);
    if (used != text.size() || v < low || v > high) throw std::invalid_argument("number out of range");
    return v;
}

// One line into a frame and the number of its segment.
std::pair<std::int64_t, FrameSpec> parseLine(const std::string& line) {
    std::int64_t segment = 1;
    FrameSpec frame;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("expected key=value: " + word);
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        if (key == "segment") {
            segment = number(value, 0, INT32_MAX);
        } else if (key == "priority") {
            frame.priority = static_cast<std::int8_t>(number(value, INT8_MIN, INT8_MAX));
        } else if (key == "first") {
            frame.firstGuid = guidFromHex(value);
        } else if (key == "second") {
            frame.secondGuid = guidFromHex(value);
        } else if (key == "time") {
            frame.timestamp = static_cast<std::int32_t>(number(value, INT32_MIN, INT32_MAX));
        } else if (key == "label") {
            const std::vector<std::uint8_t> label = fromHex(value);
            if (label.size() > 256) throw std::invalid_argument("a label is at most 256 bytes");
            frame.label.assign(label.begin(), label.end());
        } else if (key == "body") {
            frame.body = fromHex(value);
        } else if (key == "bodysize") {
            frame.body = tavorne::testing::makeBody(static_cast<std::size_t>(number(value, 0, 1 << 28)),
                                                    static_cast<std::uint32_t>(segment));
        } else if (key == "removed") {
            frame.removed = static_cast<std::uint8_t>(number(value, 0, 255));
        } else if (key == "bodylength") {
            frame.bodyLength = static_cast<std::int32_t>(number(value, INT32_MIN, INT32_MAX));
        } else if (key == "length") {
            frame.length = static_cast<std::int32_t>(number(value, INT32_MIN, INT32_MAX));
        } else {
            throw std::invalid_argument("unknown key: " + key);
        }
    }
    return {segment, frame};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tavorne_queue_writer DIRECTORY < frames\n";
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::map<std::int64_t, SegmentWriter> segments;
    std::string line;
    int lineNumber = 0;
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        try {
            auto [segment, frame] = parseLine(line);
            segments[segment].add(frame);
        } catch (const std::exception& e) {
            std::cerr << "line " << lineNumber << ": " << e.what() << "\n";
            return 2;
        }
    }
    try {
        std::filesystem::create_directories(directory);
        for (const auto& [number, segment] : segments) {
            segment.writeTo(directory / QueueDir::segmentName(number));
        }
    } catch (const std::exception& e) {
        std::cerr << "cannot write the queue: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
