#pragma once
// CommandAccess: which platform commands ("plugin:<group>|<command>") the
// interface may call, resolved from the program's one capability against the
// permission catalogue.
//
// The capability is bound to the window "main" and to local content (the
// page served from the application's own embedded files); it grants the core
// default set, the dialog and opener default sets, and reading and writing
// clipboard text. The program's own commands (no "plugin:" prefix) are not
// looked up here. Built once, read-only afterwards; any thread may ask.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "host/permission_catalogue.hpp"

namespace mg::host {

// Who is calling: whether the page is the application's own content, and
// the labels of its window and web view.
struct Caller {
  bool local = false;
  std::string window_label;
  std::string webview_label;
};

struct AccessEntry {
  bool local = true;  // local content only; no remote URL patterns are granted
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

struct Scope {
  std::vector<mg::Json> allow;
  std::vector<mg::Json> deny;
};

class CommandAccess {
 public:
  // The access record of this program.
  static const CommandAccess& builtin();
  // The access record of a capability for `window` granting `permissions`.
  static CommandAccess resolve(const PermissionCatalogue& catalogue, std::string window,
                               const std::vector<std::string>& permissions);

  // Whether the platform command `key` may run for `caller`: a matching
  // denied entry refuses; otherwise a matching allowed entry admits.
  bool admit(std::string_view key, const Caller& caller) const;
  // The global scope of a group ("opener"), or null.
  const Scope* global_scope(std::string_view group) const;

  const std::map<std::string, std::vector<AccessEntry>>& allowed() const { return allowed_; }
  const std::map<std::string, std::vector<AccessEntry>>& denied() const { return denied_; }

 private:
  std::map<std::string, std::vector<AccessEntry>> allowed_;
  std::map<std::string, std::vector<AccessEntry>> denied_;
  std::map<std::string, Scope, std::less<>> global_scopes_;
};

// Glob match: "*" is any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `url` passes the opener's URL scope (one allow pattern, no deny).
bool url_in_scope(const Scope& scope, std::string_view url);

}  // namespace mg::host
