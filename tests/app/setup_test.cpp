/*
 * Checks where the program puts its data folder, how setup prepares that folder, and what the
 * built context gives the command table. The folder comes from environment variables, so the tests
 * change them through a guard that puts them back when its scope ends. The environment belongs to
 * the whole process: no other thread may read or change it while these tests run. Setup is then
 * run on temporary folders and judged by the state it registers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/app_context.hpp"
#include "app/command_registry.hpp"
#include "app/data_dir.hpp"
#include "app/setup.hpp"
#include "terminal/shell_state.hpp"
#include "testing.hpp"
#include "vault/credential_store.hpp"
#include "vault/vault_state.hpp"

namespace mg::app {
namespace {

// Sets or unsets a variable for one scope. Guards on the same variable may nest, since they unwind
// in reverse order. The name is kept as a bare pointer, so it must outlive the guard; the old
// value is copied because setenv may overwrite what getenv pointed to.
struct Env {
  Env(const char* variable, const char* value) : name(variable) {
    if (const char* old_value = std::getenv(name)) old = old_value;
    // A null value removes the variable, which is not the same as setting it to empty text.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~Env() { old ? setenv(name, old->c_str(), 1) : unsetenv(name); }
  const char* name;
  std::optional<std::string> old;
};

TEST(DataDir, Resolution) {
  testing::TempDir tmp;
  {
    Env data("MOSSGATE_DATA_DIR", (tmp.path() / "explicit").c_str());
    EXPECT_EQ(resolve_data_dir("com.brevok.mossgate").value(), tmp.path() / "explicit");
  }
  // Stays unset for the remaining cases, as the override would win over both XDG_DATA_HOME and
  // HOME.
  Env no_data("MOSSGATE_DATA_DIR", nullptr);
  {
    Env xdg("XDG_DATA_HOME", tmp.path().c_str());
    EXPECT_EQ(resolve_data_dir("com.brevok.mossgate").value(), tmp.path() / "com.brevok.mossgate");
  }
  {
    // A relative XDG_DATA_HOME is passed over and HOME decides, with .local/share added before the
    // identifier.
    Env xdg("XDG_DATA_HOME", "relative/path");
    Env home("HOME", "/home/someone");
    EXPECT_EQ(resolve_data_dir("id").value(), std::filesystem::path("/home/someone/.local/share/id"));
  }
  {
    Env xdg("XDG_DATA_HOME", nullptr);
    Env home("HOME", nullptr);
    EXPECT_ERROR(resolve_data_dir("id"), "io");
  }
}

SetupInputs inputs_at(const std::filesystem::path& dir) {
  return SetupInputs{dir, std::make_unique<vault::MemoryCredentialStore>(), {64, 1, 1}, nullptr};
}

TEST(Setup, StartupTakesTheResolvedFolder) {
  testing::TempDir tmp;
  Env data("MOSSGATE_DATA_DIR", (tmp.path() / "explicit").c_str());
  auto inputs = startup_inputs(build_context(host::embedded_assets()));
  ASSERT_OK(inputs);
  EXPECT_EQ(inputs->data_dir, tmp.path() / "explicit");
  EXPECT_NE(inputs->credentials, nullptr);
  // Nested inside the first guard on this variable: its end brings back "explicit", and the outer
  // guard then brings back the value from before the test.
  Env no_data("MOSSGATE_DATA_DIR", nullptr);
  Env xdg("XDG_DATA_HOME", nullptr);
  Env home("HOME", nullptr);
  EXPECT_ERROR(startup_inputs(build_context(host::embedded_assets())), "io");
}

TEST(Setup, CreatesAPrivateFolderAndRegistersIt) {
  testing::TempDir tmp;
  auto target = tmp.path() / "a" / "b" / "mossgate";
  ipc::StateRegistry states;
  ASSERT_OK(setup_states(states, inputs_at(target)));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the owner has full access, the
  // group and others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_NE(states.get<AppPaths>(), nullptr);
  EXPECT_EQ(states.get<AppPaths>()->data_dir, target);
  // The shell state has the folder of its settings and downloads.
  ASSERT_NE(states.get<terminal::ShellState>(), nullptr);
  EXPECT_EQ(states.get<terminal::ShellState>()->data_dir(), target);

  // A file in the way fails the hook and registers nothing.
  auto blocked = tmp.path() / "file";
  { std::ofstream(blocked) << "x"; }
  // A registry of its own, so that the paths registered above cannot hide an entry left by the
  // failed setup.
  ipc::StateRegistry other;
  EXPECT_ERROR(setup_states(other, inputs_at(blocked)), "io");
  EXPECT_EQ(other.get<AppPaths>(), nullptr);
}

TEST(Context, ConfigurationAndCommands) {
  AppContext context = build_context(host::embedded_assets());
  EXPECT_EQ(context.identity.version.text(), "0.2.2");
  EXPECT_EQ(context.config.identifier, "com.brevok.mossgate");
  EXPECT_EQ(context.config.main_window.title, "Mossgate");
  EXPECT_EQ(context.config.main_window.width, 1440);
  EXPECT_EQ(context.config.main_window.min_height, 600);
  EXPECT_EQ(context.identity.description, "Cliente MongoDB desktop rápido");

  ipc::CommandTable table;
  register_all_commands(table, context);
  for (const char* name : {"update_check", "plugin:app|version", "plugin:event|listen", "plugin:dialog|open"}) {
    EXPECT_NE(table.find(name), nullptr) << name;
  }
  EXPECT_EQ(table.find("update_check")->mode, ipc::Mode::task);
}

}  // namespace
}  // namespace mg::app
