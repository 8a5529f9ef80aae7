#pragma once
// What a window's view may show and do, as the view's signals ask: which
// addresses are the application's own, where a navigation may go, which
// items of WebKit's own menu stay, and the languages the page is told the
// user prefers.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace mg::host {

// Whether `uri` is on the application's own origin (kAppOrigin), followed by
// nothing, a path, a query or a fragment.
bool is_own_uri(std::string_view uri);

// "decide-policy": the view stays on the application's own page; an http,
// https, mailto or tel link opened in a new window, or with Ctrl or Shift,
// by the user goes to the desktop's handler; every other navigation is
// refused.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);

// "context-menu": the page's own right-click menus stay; WebKit's menu is
// shown only where text is edited, and then only with the editing items.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                         gpointer data);

// The page's preferred languages from the user's locale settings (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG), as language tags: "pt_BR.UTF-8" gives "pt-BR".
std::vector<std::string> preferred_languages();

}  // namespace mg::host
