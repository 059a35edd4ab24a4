// A small, strict JSON reader for checking the tool's JSON Lines: every line must be
// one valid JSON value (here: an object) in valid UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavorne::tooltest {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // String: decoded UTF-8; Number: the literal
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;
    std::vector<std::string> order;  // field names in the order written

    bool isNull() const { return kind == Kind::Null; }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    // Throws std::out_of_range when the field is missing.
    const JsonValue& operator[](const std::string& key) const { return fields.at(key); }
    std::int64_t integer() const;  // Number written as an integer; throws otherwise
    const std::string& str() const;  // String; throws otherwise
};

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One JSON value that fills `text` (white space around it allowed); throws JsonError.
JsonValue parseJson(std::string_view text);
// Every line of `text` (which must end with a line end unless empty) as one object.
std::vector<JsonValue> parseJsonLines(std::string_view text);

}  // namespace tavorne::tooltest
