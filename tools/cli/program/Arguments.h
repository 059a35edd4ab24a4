// The command line of one tool command: its options and positional arguments, parsed
// against the command's own table of options.
//
// Accepted forms: "--name", "--name VALUE", "--name=VALUE", "-x", "-x VALUE"; options
// and positional arguments may come in any order; "--" ends the options. An option not
// in the table, a missing value, a value given to a flag or the wrong number of
// positional arguments is a UsageError naming what was wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorne::cli {

struct OptionSpec {
    std::string_view longName;  // without the leading "--"
    char shortName = 0;         // 0: none
    bool takesValue = false;
};

class Arguments {
public:
    // Parses `args` (the words after the command name). `positionalNames` names the
    // positional arguments, in order, for messages; exactly that many must be given,
    // unless "--help" is present, which makes the rest optional.
    static Arguments parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                           const std::vector<std::string_view>& positionalNames);

    bool has(std::string_view longName) const;
    // The option's value, when it was given (the last one wins).
    std::optional<std::string> value(std::string_view longName) const;
    const std::vector<std::string>& positional() const noexcept { return positional_; }

private:
    std::map<std::string, std::string, std::less<>> given_;  // flags map to ""
    std::vector<std::string> positional_;
};

// A decimal number from `text` within [min, max]; "0x" hexadecimal too when
// `allowHex`. Anything else is a UsageError that names `what`.
std::int64_t parseNumber(std::string_view text, std::int64_t min, std::int64_t max, std::string_view what,
                         bool allowHex = false);

}  // namespace tavorne::cli
