#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

#include "host/installed_fonts.hpp"

namespace mg::host {
namespace {

// The family of the font the machine's configuration gives for `generic`.
std::string family_for(const char* generic) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(generic));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* family = nullptr;
  std::string name;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
    name = reinterpret_cast<const char*>(family);
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return name;
}

TEST(InstalledFonts, FindsTheMachinesFamiliesAndNoDefaultStandIn) {
  const std::string present = family_for("sans-serif");
  if (present.empty()) GTEST_SKIP() << "this machine has no font at all";
  InstalledFonts fonts;
  EXPECT_TRUE(fonts.has(present)) << present;
  std::string shouted = present;
  for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(fonts.has(shouted)) << "names are compared without case";
  // Every name gets some font from the configuration; one it does not have
  // gets another family's, and that is no match.
  EXPECT_FALSE(fonts.has("Mossgate No Such Family 7f3a"));
  EXPECT_FALSE(fonts.has("-apple-system"));
  // Asked again, the answers stay.
  EXPECT_TRUE(fonts.has(present));
  EXPECT_FALSE(fonts.has("Mossgate No Such Family 7f3a"));
}

}  // namespace
}  // namespace mg::host
