/*
 * Turns the words after a command name into a lookup of options by long name and a list of
 * positional arguments. Each word is first sorted into positional, "--" or option; an option is
 * then looked up in the caller's table and stored, with its value if it takes one. The count of
 * positional arguments is checked last, once it is known whether help was asked for. Numbers stay
 * text here; parseNumber converts them and reports failures with the same UsageError.
 */
#include "Arguments.h"

#include <charconv>

#include "UsageError.h"

namespace tavorne::cli {

namespace {

const OptionSpec* findLong(const std::vector<OptionSpec>& options, std::string_view name) {
    for (const OptionSpec& o : options) {
        if (o.longName == name) return &o;
    }
    return nullptr;
}

const OptionSpec* findShort(const std::vector<OptionSpec>& options, char name) {
    for (const OptionSpec& o : options) {
        // The test for 0 keeps an option without a short form from matching any character.
        if (o.shortName != 0 && o.shortName == name) return &o;
    }
    return nullptr;
}

}  // namespace

Arguments Arguments::parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                           const std::vector<std::string_view>& positionalNames) {
    Arguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A negative number is an argument, not an option (and is refused by the command).
        const bool negativeNumber = word.size() >= 2 && word[0] == '-' && word[1] >= '0' && word[1] <= '9';
        // A lone "-" is positional because it has fewer than two characters. After "--" everything
        // is, even a second "--".
        if (optionsEnded || word.size() < 2 || word[0] != '-' || negativeNumber) {
            parsed.positional_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        std::optional<std::string> inlineValue;
        std::string shown = word;
        if (word.starts_with("--")) {
            std::string_view name = std::string_view(word).substr(2);
            const std::size_t eq = name.find('=');
            if (eq != std::string_view::npos) {
                inlineValue = std::string(name.substr(eq + 1));
                name = name.substr(0, eq);
                // Cut the value off for messages: "--human=1" is reported as '--human'.
                shown = "--" + std::string(name);
            }
            option = findLong(options, name);
        } else if (word.size() == 2) {
            option = findShort(options, word[1]);
        }
        // Short options cannot be joined: "-qv" has three characters, so neither branch looked it
        // up and option is still null.
        if (option == nullptr) throw UsageError("unknown option '" + shown + "'");
        std::string value;
        if (option->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, so "--limit -5" stores "-5"; ++i
                // keeps the loop from reading it again.
                value = args[++i];
            } else {
                throw UsageError("option '" + shown + "' needs a value");
            }
        } else if (inlineValue) {
            throw UsageError("option '" + shown + "' takes no value");
        }
        // Keyed by long name, so "-q" and "--quiet" share one entry.
        parsed.given_[std::string(option->longName)] = value;
    }
    if (!parsed.has("help")) {
        const std::size_t want = positionalNames.size();
        const std::size_t got = parsed.positional_.size();
        // With two names and one argument given, got is 1 and positionalNames[1] is the missing
        // one.
        if (got < want) throw UsageError("missing " + std::string(positionalNames[got]));
        if (got > want) throw UsageError("unexpected argument '" + parsed.positional_[want] + "'");
    }
    return parsed;
}

bool Arguments::has(std::string_view longName) const { return given_.find(longName) != given_.end(); }

std::optional<std::string> Arguments::value(std::string_view longName) const {
    const auto it = given_.find(longName);
    if (it == given_.end()) return std::nullopt;
    return it->second;
}

std::int64_t parseNumber(std::string_view text, std::int64_t min, std::int64_t max, std::string_view what,
                         bool allowHex) {
    int base = 10;
    std::string_view digits = text;
    if (allowHex && (digits.starts_with("0x") || digits.starts_with("0X"))) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::int64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    // Trailing characters leave ptr short of end ("12x" stops at the x), and overflow sets ec, so
    // both are refused.
    const bool whole = !digits.empty() && ec == std::errc() && ptr == end && digits[0] != '+';
    if (!whole || value < min || value > max) {
        throw UsageError(std::string(what) + " must be a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + std::string(text) + "'");
    }
    return value;
}

}  // namespace tavorne::cli
