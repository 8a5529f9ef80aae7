/*
 * Checks how font-family lists in CSS text are cut down to the families a machine has, by
 * comparing whole rewritten texts with the expected ones. A fake machine stands in for the
 * system's font lookup: it answers from a fixed set and logs each question. The rewriting tests
 * hand its callback to resolve_font_lists together with a sheet or a whole page. The last test
 * needs no machine and checks the generic names directly.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/font_lists.hpp"

namespace mg::host {
namespace {

// A machine with these families (looked up as written, case aside).
struct Machine {
  // Names here must be in lower case: a lookup lowers the name asked for, not these entries, so
  // "Inter" in the set would never match.
  std::set<std::string> families;
  // Each name as it was passed in, before lowering, in the order asked and with repeats kept.
  std::vector<std::string> asked;
  // The returned function holds a pointer to this Machine, so the Machine must outlive it and must
  // not be moved while it is in use.
  FamilyInstalled installed() {
    return [this](std::string_view family) {
      asked.emplace_back(family);
      std::string lower(family);
      // The cast to unsigned char matters for bytes above 127: std::tolower is undefined for
      // negative values other than EOF.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return families.contains(lower);
    };
  }
};

TEST(FontLists, DropsTheFamiliesTheMachineLacks) {
  struct Case {
    const char* name;
    const char* sheet;
    const char* expected;
  };
  // Where a list is rewritten, its remaining names are joined by bare commas: "Consolas ,  DejaVu
  // Sans , monospace" becomes "DejaVu Sans,monospace". A list that does not end in a generic
  // family stays whole, even if the machine has none of its names.
  const Case cases[] = {
      {"the theme's lists, minified",
       R"(:root{--font-sans:"Inter", "Segoe UI", system-ui, sans-serif;--font-mono:"JetBrains Mono", "Cascadia Code", Consolas, monospace})",
       R"(:root{--font-sans:system-ui,sans-serif;--font-mono:"JetBrains Mono",monospace})"},
      {"a font-family declaration with unquoted names",
       "#splash{gap:10px;font-family:Segoe UI,system-ui,-apple-system,sans-serif;color:red}",
       "#splash{gap:10px;font-family:system-ui,sans-serif;color:red}"},
      {"spaced out, important kept", ".a {\n  font-family : Consolas ,  DejaVu Sans , monospace !important;\n}",
       ".a {\n  font-family : DejaVu Sans,monospace !important;\n}"},
      {"every family present", ".a{font-family:\"DejaVu Sans\",sans-serif}",
       ".a{font-family:\"DejaVu Sans\",sans-serif}"},
      {"a list without a generic family at its end", ".a{font-family:Inter,Consolas}",
       ".a{font-family:Inter,Consolas}"},
      {"one family alone", ".a{font-family:codicon}", ".a{font-family:codicon}"},
      {"a var()", ".a{font-family:var(--font-mono)}", ".a{font-family:var(--font-mono)}"},
      {"a comment in the value", ".a{font-family:Inter /* x */, sans-serif}",
       ".a{font-family:Inter /* x */, sans-serif}"},
      {"an escape in a name", R"(.a{font-family:"In\74 er",sans-serif})", R"(.a{font-family:"In\74 er",sans-serif})"},
      {"a custom property that is not about fonts", ":root{--stack:Inter,sans-serif}",
       ":root{--stack:Inter,sans-serif}"},
      {"the font shorthand", ".a{font:12px Inter,sans-serif}", ".a{font:12px Inter,sans-serif}"},
      {"a selector that looks like a declaration", "a:hover{color:red}font-family:x{y:z}",
       "a:hover{color:red}font-family:x{y:z}"},
      {"a family an @font-face of the sheet declares",
       "@font-face{font-family:\"Brand\";src:url(b.ttf)}.a{font-family:Brand,Inter,sans-serif}",
       "@font-face{font-family:\"Brand\";src:url(b.ttf)}.a{font-family:Brand,sans-serif}"},
      {"inside a media rule and a string elsewhere",
       "@media (min-width:1px){.a{content:\"font-family:Inter,serif\";font-family:Inter,serif}}",
       "@media (min-width:1px){.a{content:\"font-family:Inter,serif\";font-family:serif}}"},
      {"generic names in capitals", ".a{font-family:Inter,SANS-SERIF}", ".a{font-family:SANS-SERIF}"},
  };
  for (const auto& c : cases) {
    // A fresh machine for each row, with two families installed and an empty log.
    Machine machine{{"dejavu sans", "jetbrains mono"}, {}};
    EXPECT_EQ(resolve_font_lists(c.sheet, StyleText::sheet, machine.installed()), c.expected) << c.name;
  }
}

TEST(FontLists, NeverAsksForGenericOrDeclaredFamilies) {
  Machine machine;
  (void)resolve_font_lists(
      "@font-face{font-family:Brand}.a{font-family:Brand,Inter,system-ui,-apple-system,sans-serif}", StyleText::sheet,
      machine.installed());
  // The exact comparison also fixes order, spelling and count: Brand is declared by the sheet,
  // system-ui and sans-serif are generic, so just two names are looked up, once each.
  EXPECT_EQ(machine.asked, (std::vector<std::string>{"Inter", "-apple-system"}));
}

TEST(FontLists, RewritesOnlyThePagesStyleElements) {
  // With no family installed, any list left untouched below was skipped for its place in the page,
  // not because its fonts were found.
  Machine machine;
  const std::string page =
      "<!doctype html><html><head><style>#splash{font-family:Segoe UI,system-ui,sans-serif}</style>"
      "<STYLE media=\"x\">.b{font-family:Inter,serif}</STYLE></head>"
      "<body><p>font-family:Inter,serif;</p><div style=\"font-family:Inter,serif\"></div></body></html>";
  EXPECT_EQ(resolve_font_lists(page, StyleText::page, machine.installed()),
            "<!doctype html><html><head><style>#splash{font-family:system-ui,sans-serif}</style>"
            "<STYLE media=\"x\">.b{font-family:serif}</STYLE></head>"
            "<body><p>font-family:Inter,serif;</p><div style=\"font-family:Inter,serif\"></div></body></html>");
  // A page without style elements, and one cut off inside its style element.
  EXPECT_EQ(resolve_font_lists("<p>font-family:Inter,serif</p>", StyleText::page, machine.installed()),
            "<p>font-family:Inter,serif</p>");
  // With no closing tag, the style element runs to the end of the text and is still rewritten.
  EXPECT_EQ(resolve_font_lists("<style>.a{font-family:Inter,serif}", StyleText::page, machine.installed()),
            "<style>.a{font-family:serif}");
}

TEST(FontLists, KnowsTheGenericFamilies) {
  // "Emoji" with its capital shows that case is ignored.
  for (const char* name :
       {"serif", "sans-serif", "monospace", "system-ui", "ui-monospace", "cursive", "fantasy", "Emoji"})
    EXPECT_TRUE(is_generic_family(name)) << name;
  // Vendor names such as -apple-system count as ordinary families, so they are looked up and can
  // be dropped. "sans" shows that part of a generic name is not enough.
  for (const char* name : {"-apple-system", "BlinkMacSystemFont", "sans", "Inter", ""})
    EXPECT_FALSE(is_generic_family(name)) << name;
}

}  // namespace
}  // namespace mg::host
