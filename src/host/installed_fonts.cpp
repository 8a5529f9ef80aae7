#include "host/installed_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string_view>
#include <vector>

namespace mg::host {
namespace {

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The family names of `pattern`, all of them or only those bound strongly.
std::vector<std::string> families(FcPattern* pattern, bool strong_only) {
  std::vector<std::string> names;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    if (value.type != FcTypeString) continue;
    if (strong_only && binding == FcValueBindingWeak) continue;
    names.emplace_back(reinterpret_cast<const char*>(value.u.s));
  }
  return names;
}

// Family names compare as the font configuration compares them: blanks and
// the case of ASCII letters aside.
std::string folded(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ') continue;
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool lookup(const std::string& family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return true;  // unknown: the name stays in the list
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return true;
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match) return false;
  // The names the request stands for: its own and those bound strongly to it.
  std::vector<std::string> wanted = families(pattern.get(), true);
  for (const auto& found : families(match.get(), false)) {
    for (const auto& name : wanted) {
      if (folded(found) == folded(name)) return true;
    }
  }
  return false;
}

}  // namespace

bool InstalledFonts::has(std::string_view family) {
  if (auto it = known_.find(family); it != known_.end()) return it->second;
  std::string name(family);
  bool found = lookup(name);
  known_.emplace(std::move(name), found);
  return found;
}

}  // namespace mg::host
