/*
 * Turns granted permissions into lookup maps and answers from them whether a caller may run a
 * command. resolve expands each permission through the catalogue, files its commands under allowed
 * or denied, and merges its scopes by group; admit then only reads the maps. Window labels and
 * addresses are both compared with glob_match.
 */
#include "host/command_access.hpp"

namespace mg::host {
namespace {

// Locality must agree first; then one matching pattern of either kind is enough. An entry without
// patterns matches nobody.
bool entry_matches(const AccessEntry& entry, const Caller& caller) {
  if (entry.local != caller.local) return false;
  for (const auto& p : entry.window_patterns) {
    if (glob_match(p, caller.window_label)) return true;
  }
  for (const auto& p : entry.webview_patterns) {
    if (glob_match(p, caller.webview_label)) return true;
  }
  return false;
}

bool any_matches(const std::map<std::string, std::vector<AccessEntry>>& map, std::string_view key,
                 const Caller& caller) {
  // The key is copied into a string because these maps, unlike the scope map, have no transparent
  // comparator.
  auto it = map.find(std::string(key));
  if (it == map.end()) return false;
  for (const auto& entry : it->second) {
    if (entry_matches(entry, caller)) return true;
  }
  return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      // star keeps the place of the last "*" and mark the text position where its run ends, at
      // first an empty run.
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the run grows by one character and matching resumes after the "*". For "a*c"
      // against "abcc" mark goes from 1 to 2 and then to 3, where the last "c" ends both.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so any pattern left other than "*" means failure: "ab?" does not match
  // "ab".
  return p == pattern.size();
}

bool url_in_scope(const Scope& scope, std::string_view url) {
  auto matches = [&](const std::vector<mg::Json>& list) {
    for (const auto& value : list) {
      if (value.is_object() && value.contains("url") && value["url"].is_string() &&
          glob_match(value["url"].get<std::string>(), url)) {
        return true;
      }
    }
    return false;
  };
  // An empty allow list admits no address, and one deny match outweighs any number of allow
  // matches.
  return matches(scope.allow) && !matches(scope.deny);
}

CommandAccess CommandAccess::resolve(const PermissionCatalogue& catalogue, std::string window,
                                     const std::vector<std::string>& permissions) {
  CommandAccess access;
  // Local content only, bound by window label; with no web view patterns, the web view label plays
  // no part.
  AccessEntry entry{true, {window}, {}};
  for (const auto& granted : permissions) {
    for (const auto& [group, permission] : catalogue.expand(granted)) {
      for (const auto& command : permission->allow) {
        access.allowed_[PermissionCatalogue::command_key(group, command)].push_back(entry);
      }
      for (const auto& command : permission->deny) {
        access.denied_[PermissionCatalogue::command_key(group, command)].push_back(entry);
      }
      if (!permission->scope_allow.empty() || !permission->scope_deny.empty()) {
        // Drops the five characters of "core:", so a group "core:x" and a group "x" would share
        // one scope. global_scope expects the short name.
        std::string name = group.starts_with("core:") ? group.substr(5) : group;
        auto& scope = access.global_scopes_[name];
        scope.allow.insert(scope.allow.end(), permission->scope_allow.begin(), permission->scope_allow.end());
        scope.deny.insert(scope.deny.end(), permission->scope_deny.begin(), permission->scope_deny.end());
      }
    }
  }
  return access;
}

const CommandAccess& CommandAccess::builtin() {
  static const CommandAccess access =
      resolve(PermissionCatalogue::builtin(), "main",
              {"core:default", "dialog:default", "opener:default", "clipboard-manager:allow-read-text",
               "clipboard-manager:allow-write-text"});
  return access;
}

bool CommandAccess::admit(std::string_view key, const Caller& caller) const {
  // Denied entries are asked first, so a denial wins whatever the order of the grants. A key in
  // neither map is refused.
  if (any_matches(denied_, key, caller)) return false;
  return any_matches(allowed_, key, caller);
}

const Scope* CommandAccess::global_scope(std::string_view group) const {
  auto it = global_scopes_.find(group);
  // The pointer leads into this object's map and is valid only as long as the object lives.
  return it == global_scopes_.end() ? nullptr : &it->second;
}

}  // namespace mg::host
