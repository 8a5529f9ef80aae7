#pragma once
// Text as the user must see it before approving it: every character that
// shows nothing or changes how the text around it reads (controls,
// bidirectional marks and isolates, zero-width and other format characters,
// line and paragraph separators, default-ignorable and unassigned code
// points) written as a visible "<U+XXXX>". Line feeds and tabs stay: they
// lay out the indented values. Ill-formed bytes become U+FFFD.
//
// Pure; any thread.

#include <string>
#include <string_view>

namespace mg::tools {

// True for a character visible_text writes as an escape.
bool is_hidden_char(char32_t c);

std::string visible_text(std::string_view text);

}  // namespace mg::tools
