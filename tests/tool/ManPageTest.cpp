// The man page (docs/tavorne.1) against the guide (docs/tavorne.md): every JSON record
// type, every damage kind and every kind of access finding that the guide's tables list
// is named in the man page too, so that a reader of either learns of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tavorne::tooltest {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of the guide's table under the header line `header`.
std::vector<std::string> tableRows(const std::string& guide, const std::string& header) {
    std::istringstream in(guide);
    std::vector<std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (!inTable) {
            inTable = line == header;
            if (inTable) std::getline(in, line);  // the |---| line
            continue;
        }
        if (!line.starts_with("|")) break;
        rows.push_back(line);
    }
    return rows;
}

// The first column's name of a row: "| `name` | ...".
std::string firstName(const std::string& row) {
    std::smatch m;
    return std::regex_search(row, m, std::regex("^\\| `([^`]+)`")) ? m[1].str() : std::string();
}

// Whether `word` stands in `text` as a word of its own (not part of a longer name).
bool namesWord(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const auto partOfName = [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == '-'; };
        const bool before = at > 0 && partOfName(text[at - 1]);
        const bool after = at + word.size() < text.size() && partOfName(text[at + word.size()]);
        if (!before && !after) return true;
    }
    return false;
}

TEST(ManPage, NamesEveryRecordTypeDamageKindAndAccessKindOfTheGuide) {
    const std::string guide = readText(TAVORNE_DOCS_DIR "/tavorne.md");
    std::string man = readText(TAVORNE_DOCS_DIR "/tavorne.1");
    ASSERT_FALSE(guide.empty());
    ASSERT_FALSE(man.empty());
    // roff's "\-" is a hyphen.
    man = std::regex_replace(man, std::regex("\\\\-"), "-");

    const std::vector<std::string> records = tableRows(guide, "| record | from | fields |");
    const std::vector<std::string> kinds = tableRows(guide, "| kind | what it means |");
    ASSERT_GT(records.size(), 10u);
    ASSERT_GT(kinds.size(), 10u);
    std::vector<std::string> names;
    for (const std::string& row : records) names.push_back(firstName(row));
    for (const std::string& row : kinds) names.push_back(firstName(row));
    // The kinds of the access record ("`kind` (`not-writable`, or `not-shared` ...").
    for (const std::string& row : records) {
        if (firstName(row) != "access") continue;
        const std::string kindField = row.substr(row.find("`kind`"));
        const std::regex quoted("`([a-z-]+)`");
        for (std::sregex_iterator it(kindField.begin(), kindField.end(), quoted), end; it != end; ++it) {
            if ((*it)[1].str() != "kind") names.push_back((*it)[1].str());
        }
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "not-shared"), names.end());
    for (const std::string& name : names) {
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(namesWord(man, name)) << "docs/tavorne.1 does not name " << name;
    }
}

}  // namespace
}  // namespace tavorne::tooltest
