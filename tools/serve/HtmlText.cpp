/*
 * Escapes text one byte at a time, either for markup or for a URL query. The two are not
 * interchangeable: a finished URL still needs html() when it goes into an attribute, because its &
 * must be escaped.
 */
#include "HtmlText.h"

namespace tavorne::serve {

void appendHtml(std::string& out, std::string_view text) {
    // Room for the unescaped length only; references make the string grow further.
    out.reserve(out.size() + text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
}

std::string html(std::string_view text) {
    std::string out;
    appendHtml(out, text);
    return out;
}

std::string queryComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // char may be signed, and a negative value would index kHex out of range. Byte 0xC3
        // becomes %C3.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace tavorne::serve
