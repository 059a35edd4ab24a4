// Text put into the web view's HTML and SVG: every byte that could end a text or an
// attribute (& < > " ') becomes its character reference, so that labels, ids, file
// names and bodies taken from the queue's files show as text and never as markup.
// The bytes given are text already made printable by the tool's own renderings
// (quotedText, escapedText, hexDump), which leave no control bytes.
#pragma once

#include <string>
#include <string_view>

namespace tavorne::serve {

void appendHtml(std::string& out, std::string_view text);
std::string html(std::string_view text);

// `text` as one component of a URL's query (letters, digits and -._~ as they are,
// every other byte as %XX).
std::string queryComponent(std::string_view text);

}  // namespace tavorne::serve
