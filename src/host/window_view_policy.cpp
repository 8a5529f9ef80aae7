#include "host/window_view_policy.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "host/window_door.hpp"

namespace mg::host {
namespace {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_own_uri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  try {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the default
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && (is_own_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool handed_out = new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    bool link_scheme = uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
                       uri.starts_with("tel:");
    if (handed_out && link_scheme && webkit_navigation_action_is_user_gesture(action)) {
      g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
  } catch (...) {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The page's preferred languages from the user's locale settings (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG), as language tags: "pt_BR.UTF-8" gives "pt-BR".
// The web process would otherwise take them from its own C library locale,
// which is "C" where the user's locale is not generated on the machine.
std::vector<std::string> preferred_languages() {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag = *name;
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

// The page's own right-click menus stay; WebKit's menu is shown only where
// text is edited, and then only with the editing items (cut, copy, paste,
// delete, select all). Its page items ("Back", "Reload" and the like) would
// drop every open tab.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) kept.push_back(item);
  }
  for (auto* item : kept) g_object_ref(item);
  webkit_context_menu_remove_all(menu);
  for (auto* item : kept) {
    webkit_context_menu_append(menu, item);
    g_object_unref(item);
  }
  return kept.empty() ? TRUE : FALSE;
}

}  // namespace mg::host
