#pragma once
// The font lists of the interface's style sheets, resolved against the fonts
// of the machine before the window's engine reads them.
//
// The engine looks every named family of a list up in the machine's font
// configuration, once for each size and weight it draws, before it moves on
// to the next name; a family the machine does not have costs the whole
// lookup and then is skipped. The lists name families of several systems,
// most of them absent on any one machine, and those lookups are a large part
// of the page's first drawing. Dropping the absent names from the lists
// before the engine sees them leaves what it draws unchanged: it would have
// skipped them anyway, for the first choice and for every character that
// the families before them lack.
//
// What is rewritten: the value of every `font-family` declaration, and of
// every custom property whose name holds "font", that is a plain list of
// families ending with a generic family (sans-serif, monospace, system-ui
// and the like). Generic families are always kept, and so are the families
// the same text declares with @font-face. A value that is anything else (one
// family alone, a var(), a comment or an escape inside) stays as written.
// Text that names nothing to drop comes back unchanged, byte for byte.
//
// Thread-safety: pure functions; `installed` is called on the caller's thread.

#include <functional>
#include <string>
#include <string_view>

namespace mg::host {

// Whether the machine has a family of this name (as written, quotes removed).
using FamilyInstalled = std::function<bool(std::string_view family)>;

// Whether `name` (unquoted, as written) is one of CSS's generic families.
bool is_generic_family(std::string_view name);

// What a text is: a style sheet, or a page whose <style> elements hold its
// style rules (the rest of a page is left alone).
enum class StyleText { sheet, page };

// `text` with the absent families dropped from its font lists, as described
// above.
std::string resolve_font_lists(std::string_view text, StyleText kind, const FamilyInstalled& installed);

}  // namespace mg::host
