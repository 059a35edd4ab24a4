/*
 * Builds one JSON object field by field in a string used as raw room: the string's size is the
 * space available, and size_ marks where the record ends. Each append asks for enough room, writes
 * through a pointer and commits the new end. The closing brace is added only on output, so the
 * stored record stays open for more fields. Escaping is done by one writer, shared with
 * appendJsonString.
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

char* putEscapedByte(char* p, unsigned char c) noexcept {
    std::memcpy(p, "\\u00", 4);
    p[4] = kHexDigits[c >> 4];
    p[5] = kHexDigits[c & 0xF];
    return p + 6;
}

// The most bytes writeJsonString writes for `size` bytes: each one escaped as \u00XX,
// and the quotes.
constexpr std::size_t jsonStringRoom(std::size_t size) noexcept { return 6 * size + 2; }

// Writes `bytes` as a JSON string literal, quotes included, at `p` (room for
// jsonStringRoom of them); returns the end.
char* writeJsonString(char* p, std::string_view bytes) {
    *p++ = '"';
    // Runs of bytes written as they are (printable ASCII but '"' and '\\', and valid
    // UTF-8 sequences) are copied whole; the others one by one, escaped.
    std::size_t run = 0;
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
        // The bytes from `run` up to this one go out unchanged before the escape. For a"b the a is
        // copied here, `run` moves to 2, and the b is left to the copy after the loop.
        p = std::copy(bytes.data() + run, bytes.data() + i, p);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = static_cast<char>(c);
        } else if (c == '\n') {
            *p++ = '\\';
            *p++ = 'n';
        } else if (c == '\t') {
            *p++ = '\\';
            *p++ = 't';
        } else if (c == '\r') {
            *p++ = '\\';
            *p++ = 'r';
        } else {
            p = putEscapedByte(p, c);
        }
        run = ++i;
    }
    p = std::copy(bytes.data() + run, bytes.data() + bytes.size(), p);
    *p++ = '"';
    return p;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
    const std::size_t at = out.size();
    // Room for the worst case first, then cut to what was written: three plain letters get 20
    // bytes and keep 5. Resizing may move the string, so `bytes` must not point into `out`.
    out.resize(at + jsonStringRoom(bytes.size()));
    char* end = writeJsonString(out.data() + at, bytes);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

JsonRecord::JsonRecord(std::string_view recordType, std::string buffer, std::size_t keep)
    : text_(std::move(buffer)), start_(std::min(keep, text_.size())), size_(start_) {
    // The room handed in, whole: its bytes past those kept are written over.
    text_.resize(text_.capacity());
    // The first field is written without key(), which puts a comma before the name.
    append("{\"v\":");
    appendNumber(kJsonFieldSetVersion);
    append(",\"record\":");
    appendString(recordType);
}

char* JsonRecord::grow(std::size_t bytes) {
    // Doubling keeps copies rare as a record grows: a room of 100 with 90 used and 50 wanted
    // becomes 264. Pointers from an earlier room() must not be used after this.
    text_.resize(std::max(2 * text_.size(), size_ + bytes) + 64);
    return text_.data() + size_;
}

void JsonRecord::appendString(std::string_view bytes) { commit(writeJsonString(room(jsonStringRoom(bytes.size())), bytes)); }

JsonRecord& JsonRecord::add(std::string_view k, std::string_view text) {
    key(k);
    appendString(text);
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
    append(json);
    return *this;
}

JsonRecord& JsonRecord::addLabel(const std::optional<std::string_view>& bytes) {
    if (!bytes) return addNull("label").addNull("label_base64");
    add("label", *bytes);
    if (isValidUtf8(*bytes)) return addNull("label_base64");
    // The byte FF and the character U+00FF read back from "label" as the same text; the base64
    // value, "/w==" for the byte, tells them apart.
    return add("label_base64", base64(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
}

std::string JsonRecord::line() const {
    std::string line(text());
    line += "}\n";
    return line;
}

void JsonRecord::writeTo(std::FILE* out) const {
    const std::string_view record = text();
    std::fwrite(record.data(), 1, record.size(), out);
    std::fwrite("}\n", 1, 2, out);
}

// The string comes back at the size of its room, not of the record, so a caller who needs the
// record's length has to take it from text() first.
std::string JsonRecord::release() && { return std::move(text_); }

}  // namespace tavorne::cli
