#pragma once
// The desktop window driven by a WebDriver (WindowOptions::automation): the
// web context accepts an automation session and hands it the window's own
// view. Off unless asked for on the command line.
//
// Thread-safety: GTK main thread only.

#include <webkit2/webkit2.h>

namespace mg::host {

// Lets `context` accept automation sessions; each is given the view
// `*view` holds when the session starts (the pointer outlives the context).
void accept_automation(WebKitWebContext* context, WebKitWebView* const* view);

}  // namespace mg::host
