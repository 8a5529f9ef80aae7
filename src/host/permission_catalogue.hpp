#pragma once
// The catalogue of the platform command groups and their permissions.
//
// For every command C of a group there is "allow-C" (C with "_" written as
// "-") allowing it and "deny-C" denying it; a few permissions differ (the
// dialog's ask/confirm, the opener's URL scope). Each group may have a
// "default" set. Fixed at build time, read-only afterwards.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace mg::host {

struct Permission {
  std::string id;
  std::vector<std::string> allow;  // commands
  std::vector<std::string> deny;   // commands
  std::vector<mg::Json> scope_allow;
  std::vector<mg::Json> scope_deny;
};

struct Manifest {
  std::string group;
  // Members of the "default" set, in stored order; "group:permission" for
  // members of another group (the core set lists other groups' sets).
  std::vector<std::string> default_set;
  std::map<std::string, Permission> permissions;  // sorted by identifier
};

class PermissionCatalogue {
 public:
  // The catalogue of this program's platform groups.
  static const PermissionCatalogue& builtin();

  // The manifests, sorted by group identifier.
  const std::map<std::string, Manifest>& manifests() const { return manifests_; }
  const Manifest* manifest(std::string_view group) const;
  std::size_t permission_count() const;

  // Expands a granted identifier ("dialog:default", "core:default",
  // "clipboard-manager:allow-read-text") into its permissions, each paired
  // with its group. Unknown identifiers expand to nothing.
  std::vector<std::pair<std::string, const Permission*>> expand(std::string_view granted) const;

  // The key by which the page calls `command` of `group`:
  // "plugin:<group without core:>|<command>".
  static std::string command_key(std::string_view group, std::string_view command);

 private:
  std::map<std::string, Manifest, std::less<>> manifests_by_name_;
  std::map<std::string, Manifest> manifests_;
  void add(Manifest manifest);
};

}  // namespace mg::host
