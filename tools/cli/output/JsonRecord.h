// One JSON Lines record of the tool's machine output: an object that starts with the
// field-set version and the record type, {"v":1,"record":"message",...}, fields in the
// order they are added, written as one line.
//
// Strings are escaped so that every record is valid UTF-8 JSON whatever bytes a queue
// holds: '"', '\\' and control characters are escaped, valid UTF-8 sequences are kept,
// and every byte that is not part of a valid UTF-8 sequence is written as \u00XX, its
// value read as a Latin-1 character.
#pragma once

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tavorne::cli {

// Version of the documented field set; raised when a field changes meaning or goes.
inline constexpr int kJsonFieldSetVersion = 1;

class JsonRecord {
public:
    // The record is built in `buffer` after its first `keep` bytes, which stay as they
    // are (its other bytes are written over), so that a caller writing many records can
    // hand the same room back each time, or build them one after another (see release).
    explicit JsonRecord(std::string_view recordType, std::string buffer = {}, std::size_t keep = 0);

    JsonRecord& add(std::string_view key, std::int64_t value);
    JsonRecord& add(std::string_view key, std::string_view text);
    JsonRecord& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
    JsonRecord& add(std::string_view key, const std::string& text) { return add(key, std::string_view(text)); }
    // Text that holds only printable ASCII other than '"' and '\\' (ids, times), which
    // escaping leaves as it is: written without looking at its bytes.
    JsonRecord& addPlain(std::string_view key, std::string_view text);
    JsonRecord& addBool(std::string_view key, bool value);
    JsonRecord& addNull(std::string_view key);
    JsonRecord& add(std::string_view key, const std::optional<std::int64_t>& value);
    JsonRecord& add(std::string_view key, const std::optional<std::string>& text);
    // A label: "label" with its text, and "label_base64" with its exact bytes in base64
    // when they are not valid UTF-8 (null when they are, so "label" says them exactly).
    // Without a value both are null.
    // `json` as the value, as it is: it must be valid JSON (an array built by the caller).
    JsonRecord& addRaw(std::string_view key, std::string_view json);
    JsonRecord& addLabel(const std::optional<std::string_view>& bytes);

    // The record with its closing brace and a line end.
    std::string line() const;
    void writeTo(std::FILE* out) const;
    // The record so far, without its closing brace.
    std::string_view text() const noexcept { return std::string_view(text_.data() + start_, size_ - start_); }
    // The room the record was built in, for the next one: the bytes kept, then the
    // record (without its closing brace), then bytes of no meaning.
    std::string release() &&;

private:
    // Room for `bytes` more at the end of the record; returns where they go, and
    // commit() says where the written bytes end.
    char* room(std::size_t bytes);
    char* grow(std::size_t bytes);  // room() when the room is used up
    void commit(char* end) noexcept { size_ = static_cast<std::size_t>(end - text_.data()); }
    void key(std::string_view k);
    void appendNumber(std::int64_t value);
    void appendString(std::string_view bytes);
    void append(std::string_view bytes);
    std::string text_;   // its size is the room; the record is [start_, size_)
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

// The most used members, here so that the compiler can fold them into the callers.

inline char* JsonRecord::room(std::size_t bytes) {
    if (text_.size() - size_ >= bytes) return text_.data() + size_;
    return grow(bytes);
}

inline void JsonRecord::append(std::string_view bytes) {
    commit(std::copy(bytes.begin(), bytes.end(), room(bytes.size())));
}

inline void JsonRecord::appendNumber(std::int64_t value) {
    char* p = room(24);
    commit(std::to_chars(p, p + 24, value).ptr);
}

inline void JsonRecord::key(std::string_view k) {
    // Keys are the tool's own names (letters, digits and '_'): nothing in them to escape.
    assert(std::all_of(k.begin(), k.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }));
    char* p = room(k.size() + 4);
    *p++ = ',';
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p++ = ':';
    commit(p);
}

inline JsonRecord& JsonRecord::addPlain(std::string_view k, std::string_view text) {
    assert(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }));
    key(k);
    char* p = room(text.size() + 2);
    *p++ = '"';
    p = std::copy(text.begin(), text.end(), p);
    *p++ = '"';
    commit(p);
    return *this;
}

inline JsonRecord& JsonRecord::add(std::string_view k, std::int64_t value) {
    key(k);
    appendNumber(value);
    return *this;
}

inline JsonRecord& JsonRecord::addBool(std::string_view k, bool value) {
    key(k);
    append(value ? "true" : "false");
    return *this;
}

inline JsonRecord& JsonRecord::addNull(std::string_view k) {
    key(k);
    append("null");
    return *this;
}

// Appends `bytes` to `out` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view bytes);

}  // namespace tavorne::cli
