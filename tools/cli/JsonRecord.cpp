/*
 * Builds one JSON object as a line of text in a single growing string. The constructor opens the
 * object, each add call appends a comma, a key and a value, and the closing brace is written only
 * by line() and writeTo(), never into text_, so fields can still be added after either. Text
 * values pass through one escaper, except those that the plain and raw calls append as given. The
 * string can be handed in and taken back with release(), which lets a caller that prints many
 * records reuse its room.
 */
#include "JsonRecord.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstring>
#include <utility>

#include "ByteText.h"

namespace tavorne::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the byte as the code point of the same value, high half first: 0x1F becomes u001f and a
// stray 0xFF becomes u00ff. A reader cannot tell the latter from a real U+00FF, so the escaped
// text alone does not give such bytes back.
void appendEscapedByte(std::string& out, unsigned char c) {
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    // Runs of bytes written as they are (printable ASCII but '"' and '\\', and valid
    // UTF-8 sequences) are appended whole; the others one by one, escaped.
    std::size_t run = 0;
    // The loop header has no increment: each path moves i itself, by one byte or by a whole UTF-8
    // sequence.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = utf8SequenceLength(bytes, i); n > 0) {
                i += n;
                continue;
            }
        }
        // The bytes waiting since the last escape must go out first to keep the order; between two
        // escapes in a row this appends nothing.
        out.append(bytes.substr(run, i - run));
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            appendEscapedByte(out, c);
        }
        run = ++i;
    }
    out.append(bytes.substr(run));
    out += '"';
}

JsonRecord::JsonRecord(std::string_view recordType, std::string buffer) : text_(std::move(buffer)) {
    // Drops the old text of a reused buffer. The version field then goes in without a comma, which
    // is what lets key() always start with one.
    text_.clear();
    text_ += "{\"v\":";
    appendNumber(kJsonFieldSetVersion);
    text_ += ",\"record\":";
    appendJsonString(text_, recordType);
}

void JsonRecord::appendNumber(std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, static_cast<std::size_t>(end - digits));
}

void JsonRecord::key(std::string_view k) {
    // Keys are the tool's own names (letters, digits and '_'): nothing in them to escape.
    assert(std::all_of(k.begin(), k.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }));
    const std::size_t at = text_.size();
    // Four more bytes than the key: the comma, two quotes and the colon. The pointer is taken
    // after the resize, which may move the text.
    text_.resize(at + k.size() + 4);
    char* p = text_.data() + at;
    *p++ = ',';
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p = ':';
}

JsonRecord& JsonRecord::addPlain(std::string_view k, std::string_view text) {
    assert(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }));
    key(k);
    text_ += '"';
    text_ += text;
    text_ += '"';
    return *this;
}

JsonRecord& JsonRecord::add(std::string_view k, std::int64_t value) {
    key(k);
    appendNumber(value);
    return *this;
}

JsonRecord& JsonRecord::add(std::string_view k, std::string_view text) {
    key(k);
    appendJsonString(text_, text);
    return *this;
}

JsonRecord& JsonRecord::addBool(std::string_view k, bool value) {
    key(k);
    text_ += value ? "true" : "false";
    return *this;
}

JsonRecord& JsonRecord::addNull(std::string_view k) {
    key(k);
    text_ += "null";
    return *this;
}

JsonRecord& JsonRecord::add(std::string_view k, const std::optional<std::int64_t>& value) {
    return value ? add(k, *value) : addNull(k);
}

JsonRecord& JsonRecord::add(std::string_view k, const std::optional<std::string>& text) {
    // The view is spelled out because a std::string converts equally well to the optional
    // overload, and the call would be ambiguous.
    return text ? add(k, std::string_view(*text)) : addNull(k);
}

JsonRecord& JsonRecord::addRaw(std::string_view k, std::string_view json) {
    key(k);
    text_ += json;
    return *this;
}

// Both keys are present in every case: null and null without a label, text and null for valid
// UTF-8, and otherwise the escaped text with the exact bytes in base64.
JsonRecord& JsonRecord::addLabel(const std::optional<std::string_view>& bytes) {
    if (!bytes) return addNull("label").addNull("label_base64");
    add("label", *bytes);
    if (isValidUtf8(*bytes)) return addNull("label_base64");
    return add("label_base64", base64(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
}

std::string JsonRecord::line() const { return text_ + "}\n"; }

void JsonRecord::writeTo(std::FILE* out) const {
    std::fwrite(text_.data(), 1, text_.size(), out);
    std::fwrite("}\n", 1, 2, out);
}

// Gives up the text still unclosed; it is meant as a buffer for the next record, whose constructor
// clears it.
std::string JsonRecord::release() && { return std::move(text_); }

}  // namespace tavorne::cli
