// How many terminal columns a text of the tool's output takes, and cutting one to a
// number of columns. Texts are UTF-8 as the tool writes them (quotedText: printable
// ASCII, escapes, valid UTF-8): a character beyond ASCII takes one column, two for the
// wide ones (East Asian wide and fullwidth forms, most emoji), none for combining marks
// and zero-width characters; bytes outside UTF-8 one each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavorne::cli {

std::size_t displayWidth(std::string_view text);

// `text` when it fits in `columns`; else its longest start that fits in `columns` - 1,
// followed by "…" (U+2026). Never cuts inside a UTF-8 sequence or inside one of
// quotedText's escapes (\", \\, \n, \t, \r, \xNN).
std::string fitToWidth(std::string_view text, std::size_t columns);

}  // namespace tavorne::cli
