/*
 * Connects two signal handlers in a chain: the context announces a session, and that session then
 * asks for a view. The same pointer to the view's slot travels through both.
 */
#include "host/window_automation.hpp"

namespace mg::host {
namespace {

// A WebDriver session drives the window's own view.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The slot is read only now, so it may still be null when accept_automation is called.
  return *static_cast<WebKitWebView* const*>(data);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "mossgate");
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference, so this one is released.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

}  // namespace

void accept_automation(WebKitWebContext* context, WebKitWebView* const* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), const_cast<WebKitWebView**>(view));
}

}  // namespace mg::host
