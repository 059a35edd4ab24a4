#include "JsonRecord.h"

namespace tavorne::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendEscapedByte(std::string& out, unsigned char c) {
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

// Length of the valid UTF-8 sequence that starts at `s[i]`, or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char d = at(i + k);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3Fu);
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            appendEscapedByte(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = utf8SequenceLength(bytes, i); n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            appendEscapedByte(out, c);
            ++i;
        }
    }
    out += '"';
}

JsonRecord::JsonRecord(std::string_view recordType) {
    text_ = "{\"v\":" + std::to_string(kJsonFieldSetVersion) + ",\"record\":";
    appendJsonString(text_, recordType);
}

void JsonRecord::key(std::string_view k) {
    text_ += ',';
    appendJsonString(text_, k);
    text_ += ':';
}

JsonRecord& JsonRecord::add(std::string_view k, std::int64_t value) {
    key(k);
    text_ += std::to_string(value);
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
    return text ? add(k, std::string_view(*text)) : addNull(k);
}

std::string JsonRecord::line() const { return text_ + "}\n"; }

void JsonRecord::writeTo(std::FILE* out) const {
    const std::string l = line();
    std::fwrite(l.data(), 1, l.size(), out);
}

}  // namespace tavorne::cli
