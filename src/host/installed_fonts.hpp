#pragma once
// Whether the machine has a font family, as the window's engine decides it
// when a style sheet names the family: the family's name, put through the
// machine's font configuration, must be what the best match is called (or
// one of the names the configuration binds strongly to it). A family that
// the configuration only replaces by another (every name gets a default
// font) counts as absent, as it does for the engine.
//
// Thread-safety: one InstalledFonts per thread; the font configuration
// itself may be read from several threads.

#include <map>
#include <string>
#include <string_view>

namespace mg::host {

class InstalledFonts {
 public:
  // Looks the family up once; later calls answer from what was found.
  bool has(std::string_view family);

 private:
  std::map<std::string, bool, std::less<>> known_;
};

}  // namespace mg::host
