/*
 * Gathers the software switch and one extension list per EGL device, returning early with what it
 * has when EGL lacks device enumeration or a query fails.
 */
#include "host/graphics_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace mg::host {
GraphicsProbe probe_graphics() {
  GraphicsProbe probe;
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE")) probe.always_software = software;

  // Client extensions belong to no display, so they can be read with EGL_NO_DISPLAY before any
  // display is opened.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr ||
      (!extension_listed(client, "EGL_EXT_device_enumeration") && !extension_listed(client, "EGL_EXT_device_base")))
    return probe;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return probe;
  // A machine has a handful of devices; more than this many are not looked at.
  constexpr EGLint kMaxDevices = 32;
  EGLDeviceEXT devices[kMaxDevices];
  EGLint count = 0;
  if (query_devices(kMaxDevices, devices, &count) != EGL_TRUE || count < 0) return probe;
  std::vector<std::string> lists;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(devices[i], EGL_EXTENSIONS);
    // A device without a string still gets an entry, keeping the lists one per device in EGL's
    // order.
    lists.emplace_back(extensions == nullptr ? "" : extensions);
  }
  // Set only after the whole enumeration, so an early return leaves devices as GraphicsProbe
  // initialises it.
  probe.devices = std::move(lists);
  return probe;
}

}  // namespace mg::host
