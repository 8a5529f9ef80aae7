/*
 * Builds a fixed table of command groups once and turns granted identifiers into the permissions
 * they stand for. builtin() assembles a manifest per group, mostly through group(), which derives
 * the permission pairs and copies the default set, and add() files it under the group's name. At
 * lookup time expand() splits the identifier, finds the manifest and follows default sets, into
 * other groups where they say so. Its results point into the catalogue, so they last as long as
 * the catalogue does and must not be freed.
 */
#include "host/permission_catalogue.hpp"

#include <initializer_list>

namespace mg::host {
namespace {

using Json = mg::Json;

// Identifiers use dashes where commands use underscores, so "read_text" becomes "read-text"; a
// name without underscores, such as "clear", comes back as it was.
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// A manifest with the allow/deny pair of every command.
Manifest group(std::string id, std::initializer_list<std::string_view> commands,
               std::initializer_list<std::string_view> default_set) {
  Manifest m;
  m.group = std::move(id);
  for (auto c : commands) {
    // Only the identifier takes the dashed name; the allow and deny lists keep the command as it
    // is called. "read_text" thus gives "allow-read-text", which allows "read_text", and
    // "deny-read-text", which denies it.
    std::string name = dashed(c);
    m.permissions["allow-" + name] = Permission{"allow-" + name, {std::string(c)}, {}, {}, {}};
    m.permissions["deny-" + name] = Permission{"deny-" + name, {}, {std::string(c)}, {}, {}};
  }
  // Members are copied unchecked, so a misspelt one builds without complaint and is later skipped
  // by expand(). To match a key made above, a member must be written in full and dashed, as in
  // "allow-read-text".
  for (auto d : default_set) m.default_set.emplace_back(d);
  return m;
}

}  // namespace

// The command name of the shell's own version query in this program.
constexpr std::string_view kShellVersionCommand = "shell_version";

// The static is built on the first call, and the language makes concurrent first calls wait for
// it. It is const afterwards, so pointers into it stay good until the program exits.
const PermissionCatalogue& PermissionCatalogue::builtin() {
  static const PermissionCatalogue catalogue = [] {
    PermissionCatalogue c;
    // With an empty default set, "clipboard-manager:default" expands to nothing; clipboard
    // commands have to be granted one by one.
    c.add(group("clipboard-manager",
                {"clear", "read_image", "read_text", "write_html", "write_image", "write_secret", "write_text"}, {}));
    {
      Manifest core;
      core.group = "core";
      // Each entry has a colon, so expand() looks it up as an identifier of its own. The groups
      // named here are added further down, which works because names are resolved when expanded,
      // not when added.
      core.default_set = {"core:path:default",      "core:event:default", "core:window:default",
                          "core:webview:default",   "core:app:default",   "core:image:default",
                          "core:resources:default", "core:menu:default",  "core:tray:default"};
      c.add(std::move(core));
    }
    // The default set leaves out commands that act on the application, such as "exit" and
    // "app_hide"; they need their own grant. The constant goes through dashed() like the other
    // names, so its value must keep matching "allow-shell-version" in the default set.
    c.add(group("core:app",
                {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
                 "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
                 "set_dock_visibility", "supports_multiple_windows", "version", kShellVersionCommand},
                {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
                 "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));
    c.add(group("core:event", {"emit", "emit_to", "listen", "unlisten"},
                {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
    c.add(group("core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
                {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}));
    // All 22 commands are in the default set, in an order of its own that expand() preserves. A
    // command added to the first list alone would have its permissions but not be part of
    // "core:menu:default".
    c.add(group("core:menu",
                {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"},
                {"allow-new",
                 "allow-append",
                 "allow-prepend",
                 "allow-insert",
                 "allow-remove",
                 "allow-remove-at",
                 "allow-items",
                 "allow-get",
                 "allow-popup",
                 "allow-create-default",
                 "allow-set-as-app-menu",
                 "allow-set-as-window-menu",
                 "allow-text",
                 "allow-set-text",
                 "allow-is-enabled",
                 "allow-set-enabled",
                 "allow-set-accelerator",
                 "allow-set-as-windows-menu-for-nsapp",
                 "allow-set-as-help-menu-for-nsapp",
                 "allow-is-checked",
                 "allow-set-checked",
                 "allow-set-icon"}));
    c.add(group("core:path",
                {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
                {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                 "allow-extname", "allow-basename", "allow-is-absolute"}));
    c.add(group("core:resources", {"close"}, {"allow-close"}));
    c.add(group(
        "core:tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
         "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
         "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}));
    // Only four of the 18 commands are in the default set; creating, closing, showing or resizing
    // a webview needs a grant of its own.
    c.add(group(
        "core:webview",
        {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
         "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
         "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
         "webview_hide", "webview_position", "webview_show", "webview_size"},
        {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}));
    // The default set reads window state, with "internal_toggle_maximize" as the one member that
    // changes it. The similarly named "toggle_maximize" is not included, nor are the "set_"
    // commands.
    c.add(group("core:window",
                {"activity_name",
                 "available_monitors",
                 "center",
                 "close",
                 "create",
                 "current_monitor",
                 "cursor_position",
                 "destroy",
                 "get_all_windows",
                 "hide",
                 "inner_position",
                 "inner_size",
                 "internal_toggle_maximize",
                 "is_always_on_top",
                 "is_closable",
                 "is_decorated",
                 "is_enabled",
                 "is_focused",
                 "is_fullscreen",
                 "is_maximizable",
                 "is_maximized",
                 "is_minimizable",
                 "is_minimized",
                 "is_resizable",
                 "is_visible",
                 "maximize",
                 "minimize",
                 "monitor_from_point",
                 "outer_position",
                 "outer_size",
                 "primary_monitor",
                 "request_user_attention",
                 "scale_factor",
                 "scene_identifier",
                 "set_always_on_bottom",
                 "set_always_on_top",
                 "set_background_color",
                 "set_badge_count",
                 "set_badge_label",
                 "set_closable",
                 "set_content_protected",
                 "set_cursor_grab",
                 "set_cursor_icon",
                 "set_cursor_position",
                 "set_cursor_visible",
                 "set_decorations",
                 "set_effects",
                 "set_enabled",
                 "set_focus",
                 "set_focusable",
                 "set_fullscreen",
                 "set_fullscreen_on_monitor",
                 "set_icon",
                 "set_ignore_cursor_events",
                 "set_max_size",
                 "set_maximizable",
                 "set_min_size",
                 "set_minimizable",
                 "set_overlay_icon",
                 "set_position",
                 "set_progress_bar",
                 "set_resizable",
                 "set_shadow",
                 "set_simple_fullscreen",
                 "set_size",
                 "set_size_constraints",
                 "set_skip_taskbar",
                 "set_theme",
                 "set_title",
                 "set_title_bar_style",
                 "set_visible_on_all_workspaces",
                 "show",
                 "start_dragging",
                 "start_resize_dragging",
                 "theme",
                 "title",
                 "toggle_maximize",
                 "unmaximize",
                 "unminimize"},
                {"allow-get-all-windows",    "allow-scale-factor",
                 "allow-inner-position",     "allow-outer-position",
                 "allow-inner-size",         "allow-outer-size",
                 "allow-is-fullscreen",      "allow-is-minimized",
                 "allow-is-maximized",       "allow-is-focused",
                 "allow-is-decorated",       "allow-is-resizable",
                 "allow-is-maximizable",     "allow-is-minimizable",
                 "allow-is-closable",        "allow-is-visible",
                 "allow-is-enabled",         "allow-title",
                 "allow-current-monitor",    "allow-primary-monitor",
                 "allow-monitor-from-point", "allow-available-monitors",
                 "allow-cursor-position",    "allow-theme",
                 "allow-is-always-on-top",   "allow-activity-name",
                 "allow-scene-identifier",   "allow-internal-toggle-maximize"}));
    {
      Manifest dialog = group("dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"});
      // Asking and confirming are messages with other buttons.
      for (const char* what : {"ask", "confirm"}) {
        std::string allow = std::string("allow-") + what, deny = std::string("deny-") + what;
        // Both names resolve to the "message" command, since the group has no command called "ask"
        // or "confirm". "allow-ask" therefore allows exactly what "allow-message" does, and
        // "deny-ask" lists the whole command, not just the asking form.
        dialog.permissions[allow] = Permission{allow, {"message"}, {}, {}, {}};
        dialog.permissions[deny] = Permission{deny, {}, {"message"}, {}, {}};
      }
      c.add(std::move(dialog));
    }
    {
      Manifest opener = group("opener", {"open_path", "open_url", "reveal_item_in_dir"},
                              {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
      // This permission names no command and carries only URL patterns. The default set refers to
      // it, so it has to be in the map for "opener:default" to yield the patterns along with its
      // two commands.
      opener.permissions["allow-default-urls"] = Permission{
          "allow-default-urls",
          {},
          {},
          {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}}},
          {}};
      c.add(std::move(opener));
    }
    return c;
  }();
  return catalogue;
}

// A group added again replaces the earlier manifest in both maps. manifest() and expand() point
// into the first map, while manifests() exposes the second, so the same permission has a different
// address in each.
void PermissionCatalogue::add(Manifest manifest) {
  manifests_by_name_[manifest.group] = manifest;
  // The move has to come after the copy above; the other way round, the first map would be filled
  // from an emptied manifest.
  manifests_[manifest.group] = std::move(manifest);
}

// Takes the full group name, as in "core:path", and gives null for an unknown one. The map's
// transparent comparator lets the view be looked up without making a string.
const Manifest* PermissionCatalogue::manifest(std::string_view group) const {
  auto it = manifests_by_name_.find(group);
  return it == manifests_by_name_.end() ? nullptr : &it->second;
}

// Default sets are not counted, only stored permissions: "dialog" gives ten (three commands and
// two further names, a pair each), "opener" seven, and "core" none, as it only refers to other
// groups.
std::size_t PermissionCatalogue::permission_count() const {
  std::size_t n = 0;
  for (const auto& [id, m] : manifests_) n += m.permissions.size();
  return n;
}

std::vector<std::pair<std::string, const Permission*>> PermissionCatalogue::expand(std::string_view granted) const {
  std::vector<std::pair<std::string, const Permission*>> out;
  // Group names may hold a colon themselves, so the last one separates: "core:path:default" splits
  // into "core:path" and "default". Splitting at the first would look for "path:default" in
  // "core".
  auto colon = granted.rfind(':');
  if (colon == std::string_view::npos) return out;
  std::string_view group = granted.substr(0, colon);
  std::string_view name = granted.substr(colon + 1);
  const Manifest* m = manifest(group);
  if (m == nullptr) return out;
  if (name == "default") {
    for (const auto& member : m->default_set) {
      if (member.find(':') != std::string::npos) {
        // The recursion ends because only the "core" set names other groups, and their sets hold
        // plain members. A default set that led back to itself would recurse without end. Results
        // are appended in stored order, and duplicates would be kept.
        auto inner = expand(member);
        out.insert(out.end(), inner.begin(), inner.end());
      } else if (auto it = m->permissions.find(member); it != m->permissions.end()) {
        // The pair carries the group that owns the permission, not the one that was granted:
        // expanding "core:default" yields pairs with "core:path", "core:event" and so on, which
        // command_key() needs to form the right key.
        out.emplace_back(m->group, &it->second);
      }
    }
    return out;
  }
  // The permissions map has the default comparator, so the view must become a string for the
  // lookup. A name that is not found leaves the result empty.
  if (auto it = m->permissions.find(std::string(name)); it != m->permissions.end()) {
    out.emplace_back(m->group, &it->second);
  }
  return out;
}

// Dropping the five characters of "core:" turns "core:event" and "listen" into
// "plugin:event|listen"; "dialog" and "open" give "plugin:dialog|open". The command must be in its
// underscore form, as the allow and deny lists hold it, because nothing is converted or checked
// here.
std::string PermissionCatalogue::command_key(std::string_view group, std::string_view command) {
  std::string_view name = group.starts_with("core:") ? group.substr(5) : group;
  return "plugin:" + std::string(name) + "|" + std::string(command);
}

}  // namespace mg::host
