#pragma once
// Reads what the machine offers to draw with (see window_rendering.hpp): the
// environment's software switch and the devices EGL enumerates. Safe to call
// from any thread, before GTK is initialised.

#include "host/window_rendering.hpp"

namespace mg::host {

GraphicsProbe probe_graphics();

}  // namespace mg::host
