#pragma once
// How the desktop window draws: with WebKit's accelerated compositing (its
// layers drawn with OpenGL) or without it (the page painted by the CPU).
// Composited through a software OpenGL rasteriser, as on a machine without a
// GPU (virtual machines, remote desktops), every frame costs several times
// what painting it directly costs; there the window draws without
// compositing. MOSSGATE_COMPOSITING forces either way.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mg::host {

// The setting that forces the choice: "on" (or "1", "yes", "true") and "off"
// (or "0", "no", "false"); "auto", empty or unset decides from the machine.
inline constexpr const char* kCompositingSetting = "MOSSGATE_COMPOSITING";

enum class Compositing { accelerated, off };

// What the machine offers to draw with.
struct GraphicsProbe {
  // Mesa's LIBGL_ALWAYS_SOFTWARE, when set: a value other than "0"/"false"
  // makes every OpenGL context a software one.
  std::optional<std::string> always_software;
  // The extension list of every device EGL enumerates; nullopt when EGL
  // cannot enumerate its devices (then nothing is known).
  std::optional<std::vector<std::string>> devices;
};

// The window's drawing: what the setting forces, else off when every OpenGL
// context would be a software one (software forced, or every device EGL
// lists is a software rasteriser, or it lists none), else accelerated.
Compositing choose_compositing(std::optional<std::string_view> setting, const GraphicsProbe& probe);

// Whether `name` is one of the space-separated names of an EGL extension list.
bool extension_listed(std::string_view list, std::string_view name);

// "accelerated" or "off", for the log.
const char* compositing_name(Compositing compositing);

}  // namespace mg::host
