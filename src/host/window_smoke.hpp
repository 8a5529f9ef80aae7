#pragma once
// The window's smoke test (WindowOptions::smoke_test): once the page has
// loaded, it calls "plugin:app|version" from the page and the program quits
// with 0 when the expected version came back, 1 otherwise, when the page's
// process ends, or when no answer came in time.
//
// Thread-safety: GTK main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace mg::host {

// Called once with the smoke test's exit status.
using SmokeFinish = std::function<void(int status)>;

// Calls "plugin:app|version" from the page shown in `view`; `finish` gets 0
// when the page's title is the application's and the call answered
// `expected_version`, 1 otherwise.
void probe_page(WebKitWebView* view, std::string expected_version, SmokeFinish finish);

// `finish` gets 1 after `timeout_ms` milliseconds.
void arm_smoke_timeout(int timeout_ms, SmokeFinish finish);

}  // namespace mg::host
