// --label's shell-style patterns on a label's bytes, as a table.
#include <gtest/gtest.h>

#include "LabelPattern.h"

namespace tavorne::tooltest {
namespace {

// Besides the plain wildcards, the rows pin down the corners: a closing bracket placed first in a
// set is a member, a dash placed last is itself, both ! and ^ negate, and a set never closed is
// matched as literal text. For *x on xxxx the star has to take three bytes and leave the last x.
TEST(LabelPattern, MatchesShellStylePatternsOnBytes) {
    const struct {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"order.*", "order.created", true},   {"order.*", "order", false},
        {"order.*", "Order.created", false},  {"*", "", true},
        {"", "", true},                       {"", "x", false},
        {"*.created", "order.created", true}, {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},           {"?", "\xc3\xa9", false},  // one byte, not one character
        {"??", "\xc3\xa9", true},             {"msg-[0-9]", "msg-7", true},
        {"msg-[0-9]", "msg-x", false},        {"msg-[!0-9]", "msg-x", true},
        {"msg-[^0-9]", "msg-7", false},       {"[]]", "]", true},
        {"[a-]", "-", true},                  {"\\*", "*", true},
        {"\\*", "x", false},                  {"a\\?c", "a?c", true},
        {"a\\?c", "abc", false},              {"[unclosed", "[unclosed", true},
        {"*x", "xxxx", true},                 {"**", "anything", true},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the message names the pattern
        // and label that failed.
        EXPECT_EQ(cli::labelMatches(c.pattern, c.label), c.matches) << "'" << c.pattern << "' on '" << c.label << "'";
    }
}

}  // namespace
}  // namespace tavorne::tooltest
