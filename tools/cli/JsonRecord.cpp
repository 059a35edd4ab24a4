#include "JsonRecord.h"

#include "ByteText.h"

namespace tavorne::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendEscapedByte(std::string& out, unsigned char c) {
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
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

JsonRecord& JsonRecord::addRaw(std::string_view k, std::string_view json) {
    key(k);
    text_ += json;
    return *this;
}

JsonRecord& JsonRecord::addLabel(const std::optional<std::string_view>& bytes) {
    if (!bytes) return addNull("label").addNull("label_base64");
    add("label", *bytes);
    if (isValidUtf8(*bytes)) return addNull("label_base64");
    return add("label_base64", base64(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
}

std::string JsonRecord::line() const { return text_ + "}\n"; }

void JsonRecord::writeTo(std::FILE* out) const {
    const std::string l = line();
    std::fwrite(l.data(), 1, l.size(), out);
}

}  // namespace tavorne::cli
