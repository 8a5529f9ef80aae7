#pragma once
// The desktop window: one GTK window holding a WebKit view that shows the
// embedded interface and carries its calls.
//
// - The interface is served from the custom scheme "mossgate://app/" (secure,
//   CORS-enabled), answered from the asset table.
// - Calls arrive through the script-message handler "mossgate" with reply:
//   postMessage({"cmd", "args"}) resolves to the JSON text
//   {"ok": true, "value": ...} or {"ok": false, "error": ...}.
// - Messages go to the page with window.__mossgate_deliver(envelope), on the
//   main thread, in the order they were sent.
// - Only the application's own origin may be shown; navigation anywhere else
//   is refused (http, https, mailto and tel links opened in a new window or
//   with Ctrl or Shift go to the desktop's handler). Calls are taken only
//   while the view shows the application's own page.

#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "host/asset_table.hpp"
#include "host/bridge.hpp"
#include "ipc/state_registry.hpp"

namespace mg::host {

struct WindowOptions {
  std::string label = "main";
  std::string title = "Mossgate";
  int width = 1440;
  int height = 900;
  int min_width = 960;
  int min_height = 600;
  // Test mode: once the page has loaded, call "plugin:app|version" from it
  // and quit with 0 when `expected_version` came back, 1 otherwise or after
  // `smoke_timeout_ms`.
  bool smoke_test = false;
  std::string expected_version;
  int smoke_timeout_ms = 60000;
  // Driven by a WebDriver: the web context accepts an automation session and
  // hands it this window's own view. Off unless asked for on the command line.
  bool automation = false;
};

// The origin the interface is served from.
inline constexpr const char* kAppOrigin = "mossgate://app";

// Initialises GTK (with the C locale for numbers), creates the window, runs
// `setup` (the setup hook; a failure ends the program), loads the page and
// runs the main loop until the window is closed. Registers the window's
// DesktopShell in `states`. Returns the exit status.
int run_window(const WindowOptions& options, std::shared_ptr<const Bridge> bridge, const AssetTable& assets,
               ipc::StateRegistry& states, const std::function<Status()>& setup);

}  // namespace mg::host
