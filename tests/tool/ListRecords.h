// Helpers of the tool's tests for reading files and listings back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonValue.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {

// The records of `tavorne list DIR --json EXTRA...`, which must succeed.
inline std::vector<JsonValue> listJson(const std::string& dir, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"list", dir, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return parseJsonLines(r.out);
}

// The "position" of each record.
inline std::vector<std::int64_t> positionsOf(const std::vector<JsonValue>& rows) {
    std::vector<std::int64_t> out;
    for (const JsonValue& row : rows) out.push_back(row["position"].integer());
    return out;
}

// The bytes of a file ("" when it cannot be read).
inline std::string fileContents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tavorne::tooltest
