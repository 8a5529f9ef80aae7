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

// The choice for this process: the setting's value from the environment and
// what the machine offers.
Compositing window_compositing(const GraphicsProbe& probe);

// WebKit's own switches that say, before its first object exists, that the
// window draws without compositing. Told only by the policy of the view's
// settings, WebKit sets up OpenGL for a compositor at once when the window's
// context is made (with a software renderer, loading its libraries alone
// takes tens of milliseconds), which holds the start of the page's process
// back; told by these, it starts the page first. What is drawn is the same.
inline constexpr const char* kWebKitNoCompositingSwitches[] = {"WEBKIT_DISABLE_COMPOSITING_MODE",
                                                               "WEBKIT_DISABLE_DMABUF_RENDERER"};

// Sets each of those switches that the environment does not hold yet to "1"
// and returns the names it set, for the programs the window starts later to
// go without them. Changes the environment: call it before threads that read
// the environment start (GTK's and WebKit's).
std::vector<std::string> set_no_compositing_environment();

}  // namespace mg::host
