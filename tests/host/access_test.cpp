/*
 * Pins the built-in permission catalogue, the command access record and the two matching helpers,
 * `url_in_scope` and `glob_match`, to exact expected values. The catalogue test covers what each
 * group holds and what a permission name expands to, while the access tests cover which command
 * keys are admitted for which caller. Both built-in tables are read through const references, so
 * the tests change nothing in them and need no order among themselves. Because whole lists and
 * totals are compared, adding or removing a group or an allowed command means updating the numbers
 * here.
 */
#include <gtest/gtest.h>

#include "host/command_access.hpp"
#include "host/permission_catalogue.hpp"

namespace mg::host {
namespace {

TEST(PermissionCatalogue, GroupsPermissionsAndDefaultSets) {
  const auto& c = PermissionCatalogue::builtin();
  std::vector<std::string> groups;
  for (const auto& [id, m] : c.manifests()) groups.push_back(id);
  // Compared as an ordered list, so a group that is missing, extra or out of sorted order fails.
  EXPECT_EQ(groups, (std::vector<std::string>{"clipboard-manager", "core", "core:app", "core:event", "core:image",
                                              "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
                                              "core:window", "dialog", "opener"}));
  // Rows the catalogue holds and rows it does not.
  struct Row {
    const char* group;
    const char* permission;
    bool known;
  };
  const Row rows[] = {{"dialog", "allow-open", true},           {"dialog", "deny-save", true},
                      {"core:window", "allow-set-title", true}, {"opener", "allow-open-url", true},
                      {"dialog", "allow-everything", false},    {"core:window", "allow-Set-Title", false}};
  for (const Row& r : rows) {
    const auto* manifest = c.manifest(r.group);
    // Must stop the test on null, since the next line dereferences the manifest.
    ASSERT_NE(manifest, nullptr) << r.group;
    EXPECT_EQ(manifest->permissions.contains(r.permission), r.known) << r.group << ":" << r.permission;
  }
  EXPECT_EQ(c.manifest("nosuch"), nullptr);
  EXPECT_TRUE(c.manifest("clipboard-manager")->default_set.empty());
  EXPECT_EQ(c.manifest("core:window")->default_set.size(), 28u);
  // "allow-" permissions sort before "deny-" ones.
  EXPECT_EQ(c.manifest("dialog")->permissions.begin()->first, "allow-ask");
  EXPECT_EQ(c.manifest("dialog")->permissions.rbegin()->first, "deny-save");

  // The expansion yields one pair per permission, so groups repeat; the set folds them into the
  // nine "core:" groups, and "core" itself is not among them.
  auto core = c.expand("core:default");
  std::set<std::string> core_groups;
  for (const auto& [group, permission] : core) core_groups.insert(group);
  EXPECT_EQ(core_groups, (std::set<std::string>{"core:app", "core:event", "core:image", "core:menu", "core:path",
                                                "core:resources", "core:tray", "core:webview", "core:window"}));
  EXPECT_TRUE(c.expand("clipboard-manager:default").empty());
  auto ask = c.expand("dialog:allow-ask");
  ASSERT_EQ(ask.size(), 1u);
  // A permission's name need not match its command: "allow-ask" allows the command "message".
  EXPECT_EQ(ask[0].second->allow, std::vector<std::string>{"message"});
  auto urls = c.expand("opener:allow-default-urls");
  ASSERT_EQ(urls.size(), 1u);
  // This permission carries no command, only four scope entries, so granting it alone allows no
  // call.
  EXPECT_TRUE(urls[0].second->allow.empty());
  EXPECT_EQ(urls[0].second->scope_allow.size(), 4u);
}

TEST(CommandAccess, ResolvedRecord) {
  const auto& access = CommandAccess::builtin();
  // Equals the sum of the per-group counts below; change both together.
  EXPECT_EQ(access.allowed().size(), 99u);
  EXPECT_EQ(access.allowed().begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(access.allowed().rbegin()->first, "plugin:window|title");
  // With no denied entries, the refusals in the Admission test come from a key or caller that the
  // allowed entries do not cover.
  EXPECT_TRUE(access.denied().empty());
  std::map<std::string, int> per_group;
  for (const auto& [key, entries] : access.allowed()) {
    EXPECT_EQ(entries.size(), 1u) << key;
    // "plugin:" is 7 characters long: in "plugin:app|bundle_type" the bar is at 10, so 3
    // characters from 7 give "app".
    per_group[key.substr(7, key.find('|') - 7)]++;
  }
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                   {"clipboard-manager", 2},
                                                   {"dialog", 3},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"opener", 2},
                                                   {"path", 8},
                                                   {"resources", 1},
                                                   {"tray", 12},
                                                   {"webview", 4},
                                                   {"window", 28}}));
}

TEST(CommandAccess, Admission) {
  const auto& access = CommandAccess::builtin();
  // `other_window` differs from `main` only in its names and `remote` only in its flag, so each
  // refusal at the end tests one condition.
  Caller main{true, "main", "main"};
  Caller other_window{true, "settings", "settings"};
  Caller remote{false, "main", "main"};
  struct Case {
    const char* key;
    bool admitted;
  };
  // Keys use the short group name: "window" is admitted where "core:window" is not. A permission
  // in the catalogue is not yet a grant: "allow-set-title" exists there, yet `set_title` is
  // refused.
  const Case for_main[] = {
      {"plugin:window|title", true},
      {"plugin:core:window|title", false},
      {"plugin:window|set_title", false},
      {"plugin:window|close", false},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:opener|open_path", false},
      {"plugin:opener|open_url", true},
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:dialog|message", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:clipboard-manager|read_text", true},
      {"plugin:clipboard-manager|write_text", true},
      {"plugin:clipboard-manager|clear", false},
      {"plugin:app|version", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"find_documents", false},  // own commands are never in the record
  };
  for (const auto& c : for_main) EXPECT_EQ(access.admit(c.key, main), c.admitted) << c.key;
  EXPECT_FALSE(access.admit("plugin:window|title", other_window));
  EXPECT_FALSE(access.admit("plugin:window|title", remote));
}

TEST(CommandAccess, OpenerScope) {
  const Scope* scope = CommandAccess::builtin().global_scope("opener");
  ASSERT_NE(scope, nullptr);
  // The size is asserted first because indexes 0 and 3 are read next.
  ASSERT_EQ(scope->allow.size(), 4u);
  EXPECT_EQ(scope->allow[0]["url"], "mailto:*");
  EXPECT_EQ(scope->allow[3]["url"], "https://*");
  for (const char* url : {"https://example.org/x", "http://a", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(url_in_scope(*scope, url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.org", "ftp://x", "https:x", "smb://host/share"}) {
    EXPECT_FALSE(url_in_scope(*scope, url)) << url;
  }
}

// A pattern must cover the whole text, so "main" rejects "main2". In "axxbyyc" the stars take "xx"
// and "yy"; without the final "c" the match fails. A star may also match nothing.
TEST(Glob, Patterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(glob_match("m?in", "main"));
}

}  // namespace
}  // namespace mg::host
