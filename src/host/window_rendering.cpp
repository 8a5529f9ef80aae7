/*
 * Decides whether the window draws with accelerated compositing and sets WebKit's switches for
 * drawing without it. window_compositing() reads the forced setting and leaves the decision to
 * choose_compositing(), which tries that setting, then Mesa's software variable, then the device
 * list; the first that settles the matter wins.
 */
#include "host/window_rendering.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/ascii.hpp"

namespace mg::host {
namespace {

// True or false for a yes/no word, nullopt for anything else.
std::optional<bool> yes_no(std::string_view text) {
  auto word = lower_trimmed(text);
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "off" || word == "no" || word == "false") return false;
  return std::nullopt;
}

bool software_device(const std::string& extensions) { return extension_listed(extensions, "EGL_MESA_device_software"); }

}  // namespace

bool extension_listed(std::string_view list, std::string_view name) {
  // Names are separated by spaces; a name is matched whole.
  while (!list.empty()) {
    auto space = list.find(' ');
    // Without a further space, npos makes substr take all that is left: "A B" is compared as "A",
    // then as "B".
    if (list.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

Compositing choose_compositing(std::optional<std::string_view> setting, const GraphicsProbe& probe) {
  if (setting.has_value()) {
    // A word yes_no() does not know, such as "auto", gives nullopt and falls through to the probe.
    if (auto forced = yes_no(*setting)) return *forced ? Compositing::accelerated : Compositing::off;
  }
  if (probe.always_software.has_value()) {
    auto word = lower_trimmed(*probe.always_software);
    if (!word.empty() && word != "0" && word != "false") return Compositing::off;
  }
  if (!probe.devices.has_value()) return Compositing::accelerated;
  const auto& devices = *probe.devices;
  // all_of is true for an empty list, so no devices means off; a single device without the
  // software extension is enough for accelerated.
  return std::all_of(devices.begin(), devices.end(), software_device) ? Compositing::off : Compositing::accelerated;
}

const char* compositing_name(Compositing compositing) {
  return compositing == Compositing::accelerated ? "accelerated" : "off";
}

Compositing window_compositing(const GraphicsProbe& probe) {
  const char* forced = std::getenv(kCompositingSetting);
  return choose_compositing(forced == nullptr ? std::nullopt : std::optional<std::string_view>(forced), probe);
}

std::vector<std::string> set_no_compositing_environment() {
  std::vector<std::string> set;
  for (const char* name : kWebKitNoCompositingSwitches) {
    if (std::getenv(name) != nullptr) continue;  // the user's own value stays
    if (setenv(name, "1", 0) == 0) set.emplace_back(name);
  }
  return set;
}

}  // namespace mg::host
