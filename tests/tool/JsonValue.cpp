/*
 * Turns JSON text into a tree of JsonValue by recursive descent. One cursor moves forward over the
 * text: value() chooses a rule from the next byte and calls itself for array items and field
 * values, and each rule leaves the cursor just past what it took. The first error throws
 * JsonError, so a caller never gets half a tree. parseJsonLines cuts its input at line ends and
 * gives each line a parser of its own, while integer() and str() check the kind before handing out
 * a value.
 */
#include "JsonValue.h"

#include <cstdlib>

namespace tavorne::tooltest {

namespace {

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    JsonValue document() {
        JsonValue v = value();
        space();
        // A value must fill the whole text: in 01 the number rule stops after the 0, and the 1
        // left over is refused here.
        if (i_ != s_.size()) fail("trailing characters");
        return v;
    }

private:
    // The offset counts bytes from the start of this parser's text, so for JSON Lines it is
    // relative to the line. At most 200 bytes of input are quoted.
    [[noreturn]] void fail(const std::string& what) const {
        throw JsonError(what + " at " + std::to_string(i_) + " in: " + std::string(s_.substr(0, 200)));
    }
    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // At the end this gives NUL, which no rule of the grammar accepts, so callers can test the
    // next byte without a bounds check.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++i_;
    }
    void literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) fail("bad literal");
        i_ += word.size();
    }

    JsonValue value() {
        space();
        JsonValue v;
        const char c = peek();
        if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++i_;
            space();
            if (peek() == '}') {
                ++i_;
                return v;
            }
            for (;;) {
                space();
                std::string key = string();
                space();
                expect(':');
                // Checked before storing, because emplace would silently keep the first value
                // while order listed the name twice.
                if (v.fields.count(key)) fail("duplicate key " + key);
                v.order.push_back(key);
                v.fields.emplace(key, value());
                space();
                if (peek() == ',') {
                    ++i_;
                    // A comma must be followed by another field: in {"a":1,} the next string()
                    // meets the brace and fails.
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++i_;
            space();
            if (peek() == ']') {
                ++i_;
                return v;
            }
            for (;;) {
                // This also refuses a trailing comma, since a closing bracket after it reaches
                // number() and is a bad value.
                v.items.push_back(value());
                space();
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = string();
            return v;
        }
        if (c == 't') {
            literal("true");
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
            return v;
        }
        if (c == 'f') {
            literal("false");
            v.kind = JsonValue::Kind::Bool;
            return v;
        }
        if (c == 'n') {
            literal("null");
            return v;
        }
        // Whatever starts no other kind ends up here, the end of the text included, and number()
        // rejects it unless it is a minus or a digit.
        return number();
    }

    JsonValue number() {
        const std::size_t start = i_;
        if (peek() == '-') ++i_;
        // A leading zero stands alone; further digits are left for the caller to refuse.
        if (peek() == '0') {
            ++i_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++i_;
        } else {
            fail("bad value");
        }
        if (peek() == '.') {
            ++i_;
            if (!(peek() >= '0' && peek() <= '9')) fail("bad fraction");
            while (peek() >= '0' && peek() <= '9') ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!(peek() >= '0' && peek() <= '9')) fail("bad exponent");
            while (peek() >= '0' && peek() <= '9') ++i_;
        }
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        // The literal is kept beside the double so that integer() can read large values without
        // rounding. The copy also gives strtod the terminating NUL that a view lacks.
        v.text = std::string(s_.substr(start, i_ - start));
        v.number = std::strtod(v.text.c_str(), nullptr);
        return v;
    }

    // Splits the code point into groups of six bits behind a lead byte that tells the length: 0xE9
    // becomes C3 A9, and 0x20AC becomes E2 82 AC.
    static void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::uint32_t hex4() {
        if (i_ + 4 > s_.size()) fail("short \\u escape");
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            // Each digit moves the earlier ones up four bits: 00e9 gives 0, 0, 0xE, then 0xE9.
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else fail("bad \\u escape");
        }
        return v;
    }

    // Checks one UTF-8 sequence at i_ and copies it.
    void utf8(std::string& out) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        std::size_t n = 0;
        // The lead byte sets the length. A stray continuation byte (80 to BF), C0, C1 and anything
        // above F4 cannot start a sequence.
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) n = 3;
        else if (c >= 0xF0 && c <= 0xF4) n = 4;
        else fail("invalid UTF-8");
        // Must come before the loop, which reads up to n - 1 bytes ahead of the cursor.
        if (i_ + n > s_.size()) fail("cut UTF-8");
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) fail("invalid UTF-8");
        }
        out.append(s_.substr(i_, n));
        i_ += n;
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            // Tested apart from peek(), whose NUL at the end would otherwise be reported as a
            // control character.
            if (i_ >= s_.size()) fail("unterminated string");
            // Unsigned, so that bytes from 0x80 up go to utf8() and are not taken for negative
            // values below 0x20.
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c < 0x20) fail("control character in string");
            if (c == '\\') {
                ++i_;
                const char e = peek();
                ++i_;
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': appendUtf8(out, hex4()); break;
                    default: fail("bad escape");
                }
                continue;
            }
            if (c >= 0x80) {
                utf8(out);
                continue;
            }
            out += static_cast<char>(c);
            ++i_;
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

std::int64_t JsonValue::integer() const {
    // Judged by the spelling, not the value: 1.0 and 1e3 are refused although both are whole
    // numbers.
    if (kind != Kind::Number || text.find_first_of(".eE") != std::string::npos) {
        throw JsonError("not an integer: " + text);
    }
    return std::strtoll(text.c_str(), nullptr, 10);
}

const std::string& JsonValue::str() const {
    if (kind != Kind::String) throw JsonError("not a string");
    return text;
}

JsonValue parseJson(std::string_view text) { return Parser(text).document(); }

std::vector<JsonValue> parseJsonLines(std::string_view text) {
    std::vector<JsonValue> out;
    if (text.empty()) return out;
    // With a line end guaranteed last, the find in the loop always succeeds and end + 1 never
    // passes the size.
    if (text.back() != '\n') throw JsonError("output does not end with a line end");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // An empty line is an error too, because an empty text holds no value.
        JsonValue v = parseJson(text.substr(start, end - start));
        if (v.kind != JsonValue::Kind::Object) throw JsonError("a line is not an object");
        out.push_back(std::move(v));
        start = end + 1;
    }
    return out;
}

}  // namespace tavorne::tooltest
