/*
 * Checks how a mongosh executable is found, run for its version and remembered, with small shell
 * scripts in temporary folders standing in for the program. Candidates come from the settings
 * file, the downloaded copy, the PATH text and the system folders, in that order. A search runs
 * them and returns one that reports a version, while a chosen path is validated by itself and then
 * saved as the first candidate of later searches. The search places are passed in by the tests, so
 * what the machine has installed plays no part.
 */
#include "terminal/discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/json.hpp"

#include "terminal_support.hpp"

namespace mg::terminal {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_script;
namespace fs = std::filesystem;

TEST(Discovery, CandidatesComeInSearchOrderWithDuplicatesAndOnlyExistingFiles) {
  TempDir dir;
  auto data = dir.path() / "data";
  auto custom = dir.path() / "custom/mongosh-x";
  // An empty body is enough, since listing candidates does not ask whether they work: scripts that
  // would fail validation are still expected in the result.
  write_script(custom, "");
  ASSERT_OK(save_shell_settings(data, ShellSettings{custom.string()}, system_file_ops()));
  write_script(downloaded_mongosh_path(tools_dir_of(data)), "");
  write_script(dir.path() / "p1/mongosh", "");
  fs::create_directories(dir.path() / "p2/mongosh");  // a folder, dropped
  write_script(dir.path() / "sys/mongosh", "");
  // A link to a file counts.
  fs::create_directories(dir.path() / "linked");
  fs::create_symlink(dir.path() / "p1/mongosh", dir.path() / "linked/mongosh");

  SearchEnvironment env;
  // Traced entry by entry: p1 gives a candidate, p2 holds a folder of that name and gives none,
  // the second p1 gives the same path again, missing gives none, and linked gives the path of the
  // link, not of its target. That makes three candidates from five entries.
  env.path = (dir.path() / "p1").string() + ":" + (dir.path() / "p2").string() + ":" + (dir.path() / "p1").string() +
             ":" + (dir.path() / "missing").string() + ":" + (dir.path() / "linked").string();
  env.system_dirs = {dir.path() / "nothing", dir.path() / "sys"};
  auto found = find_mongosh_candidates(system_file_ops(), data, env);
  ASSERT_OK(found);
  std::vector<std::pair<fs::path, MongoshSource>> got;
  got.reserve(found->size());
  for (const auto& c : *found) got.emplace_back(c.path, c.source);
  std::vector<std::pair<fs::path, MongoshSource>> expected = {
      {custom, MongoshSource::custom},
      {downloaded_mongosh_path(tools_dir_of(data)), MongoshSource::bundled},
      {dir.path() / "p1/mongosh", MongoshSource::path},
      {dir.path() / "p1/mongosh", MongoshSource::path},
      {dir.path() / "linked/mongosh", MongoshSource::path},
      {dir.path() / "sys/mongosh", MongoshSource::system},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(downloaded_mongosh_path("/t"), fs::path("/t/mongosh/bin/mongosh"));

  TempDir empty;
  // With no settings, no downloaded copy and no folders to look in, the result is an empty list
  // and not an error.
  EXPECT_TRUE(find_mongosh_candidates(system_file_ops(), empty.path(), SearchEnvironment{}).value().empty());
}

// Lines without a digit are passed over and the result is trimmed, so the banner case gives
// "2.5.0" and never reaches "later 3". The no-break space (bytes C2 A0) counts as a blank too; its
// literal is split because a hex escape would otherwise take the "1" that follows as another hex
// digit.
TEST(Discovery, FirstOutputLine) {
  struct Case {
    const char* text;
    std::optional<std::string> line;
  } cases[] = {
      {"2.5.0\n", "2.5.0"},
      {"Warning: banner\n  2.5.0  \r\nlater 3\n", "2.5.0"},
      {"no digits\n\n", std::nullopt},
      {"", std::nullopt},
      {"x\n9", "9"},
      {"\xC2\xA0"
       "1.0\n",
       "1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_output_line(c.text), c.line) << c.text;
}

TEST(Discovery, ValidationRunsTheExecutableWithVersion) {
  TempDir dir;
  auto runner = platform::make_process_runner();
  struct Case {
    const char* name;
    std::string body;
    // Empty when the executable must be refused; `detail` is compared in that case alone and holds
    // the trimmed standard error, so ' boom ' is expected as "boom".
    std::optional<std::string> version;
    std::string detail;
  } cases[] = {
      {"plain", "[ \"$1\" = --version ] && echo 2.5.0\n", "2.5.0", ""},
      {"banner first", "echo 'Current Mongosh Log ID'\necho '  2.5.1  '\n", "2.5.1", ""},
      {"exit 1", "echo 2.5.0\necho ' boom ' >&2\nexit 1\n", std::nullopt, "boom"},
      {"no version line", "echo hello\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The case name becomes a folder, so "banner first" also puts a blank into the path that has
    // to reach the system in one piece.
    auto exe = dir.path() / c.name / "mongosh";
    write_script(exe, c.body);
    auto version = validate_mongosh(*runner, exe);
    if (c.version) {
      ASSERT_OK(version);
      EXPECT_EQ(*version, *c.version) << c.name;
    } else {
      EXPECT_ERROR(version, "shell.invalidMongosh");
      if (!version) {
        EXPECT_EQ(version.error().params().at("path"), exe.string()) << c.name;
        // The "?" keeps a missing detail apart from an empty one: "no version line" expects an
        // empty text that is present.
        EXPECT_EQ(version.error().detail().value_or("?"), c.detail) << c.name;
      }
    }
  }
  // Cannot start: the system's message.
  auto missing = validate_mongosh(*runner, dir.path() / "absent");
  EXPECT_ERROR(missing, "shell.invalidMongosh");
  // Never exits: killed at the time limit.
  auto hang = dir.path() / "hang/mongosh";
  // The script stores its own process id beside itself, and exec then lets sleep take over that
  // same process. Without exec the sleep would be a child with another id, and the check below
  // would say nothing about it.
  write_script(hang, "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n");
  auto timed = validate_mongosh(*runner, hang, ValidateOptions{300ms});
  EXPECT_ERROR(timed, "shell.invalidMongosh");
  if (!timed) {
    EXPECT_EQ(timed.error().detail(), "timeout");
  }
  // Signal 0 delivers nothing and just asks whether the process exists. A killed child that nobody
  // has waited for still exists in this sense, so the runner must have collected it before it
  // returned.
  int pid = std::stoi(testing::read_file(dir.path() / "hang/pid"));
  EXPECT_NE(::kill(pid, 0), 0) << "the hanging process was not killed";
}

TEST(Discovery, AChosenPathIsTrimmedValidatedAndRemembered) {
  TempDir dir;
  auto runner = platform::make_process_runner();
  auto exe = dir.path() / "chosen/mongosh";
  write_script(exe, "echo 2.6.0\n");
  // Blanks, a tab and a newline surround the path; neither the reply nor the settings file may
  // keep them.
  auto found = find_mongosh(*runner, system_file_ops(), dir.path(), SearchEnvironment{}, "  " + exe.string() + "\t\n");
  ASSERT_OK(found);
  ASSERT_TRUE(found->has_value());
  // The result holds an optional, hence two dereferences: the first for success, the second for an
  // executable having been found.
  EXPECT_EQ(mg::Json(**found).dump(), R"({"path":")" + exe.string() + R"(","version":"2.6.0","source":"custom"})");
  EXPECT_EQ(testing::read_file(dir.path() / "shell-settings.json"),
            "{\n  \"mongoshPath\": \"" + exe.string() + "\"\n}");

  // A chosen executable that fails leaves the settings as they were.
  auto bad = dir.path() / "bad/mongosh";
  write_script(bad, "exit 2\n");
  EXPECT_ERROR(find_mongosh(*runner, system_file_ops(), dir.path(), SearchEnvironment{}, bad.string()),
               "shell.invalidMongosh");
  // Still the first choice, which shows that a path is saved after it has passed validation and
  // not before.
  EXPECT_EQ(load_shell_settings(dir.path(), system_file_ops()).value()->mongosh_path, exe.string());
}

TEST(Discovery, TheSearchSkipsCandidatesThatFailAndReturnsNoneWhenNothingWorks) {
  TempDir dir;
  auto runner = platform::make_process_runner();
  auto stale = dir.path() / "stale/mongosh";
  // Exits with 0 but prints no digit, so it is refused for its output and not for its status.
  write_script(stale, "echo not mongosh\n");
  ASSERT_OK(save_shell_settings(dir.path(), ShellSettings{stale.string()}, system_file_ops()));
  write_script(downloaded_mongosh_path(tools_dir_of(dir.path())), "echo 2.7.0\n");
  // Blanks only: the search.
  auto found = find_mongosh(*runner, system_file_ops(), dir.path(), SearchEnvironment{}, "   ");
  ASSERT_OK(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->source, MongoshSource::bundled);
  EXPECT_EQ((*found)->version, "2.7.0");
  // Sessions would still start the remembered file first.
  EXPECT_EQ(find_mongosh_candidates(system_file_ops(), dir.path(), SearchEnvironment{}).value().front().path, stale);

  // Finding nothing is a success without a value, and a search by itself does not create a
  // settings file.
  TempDir nothing;
  auto none = find_mongosh(*runner, system_file_ops(), nothing.path(), SearchEnvironment{}, std::nullopt);
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(nothing.path() / "shell-settings.json"));
}

// The settings file is read as the other stored files are: a missing file
// is no choice, while one that cannot be read or is not ours is reported by
// the search and by session start instead of being passed over. A new
// choice replaces it.
TEST(Discovery, SettingsFilesThatAreNotOursAreReported) {
  TempDir dir;
  const fs::path file = dir.path() / "shell-settings.json";
  // Unknown fields are ignored, and a null or absent mongoshPath both mean that no path is set. A
  // repeated field, a wrong type, an array and cut-off text are all refused.
  struct Case {
    const char* text;
    std::optional<std::string> mongosh_path;
    const char* code;  // nullptr: admitted
  } cases[] = {
      {R"({"mongoshPath":"/a","other":1})", "/a", nullptr},
      {R"({"mongoshPath":null})", std::nullopt, nullptr},
      {R"({})", std::nullopt, nullptr},
      {R"({"mongoshPath":"/a","mongoshPath":"/b"})", std::nullopt, "json"},
      {R"({"mongoshPath":5})", std::nullopt, "json"},
      {R"(["/a"])", std::nullopt, "json"},
      {R"([1])", std::nullopt, "json"},
      {R"({"mongoshPath":)", std::nullopt, "json"},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::trunc) << c.text;
    auto settings = load_shell_settings(dir.path(), system_file_ops());
    if (c.code == nullptr) {
      // The outer level says that the file could be read, the inner one that there was a file. So
      // `{}` gives a value whose path is empty, while a missing file gives no value at all.
      ASSERT_TRUE(settings.has_value() && settings->has_value()) << c.text;
      EXPECT_EQ((*settings)->mongosh_path, c.mongosh_path) << c.text;
    } else {
      EXPECT_ERROR(settings, c.code);
      if (!settings) {
        // The detail ends with the file's path in parentheses, so the user can tell which stored
        // file is meant.
        EXPECT_TRUE(settings.error().detail().value_or("").ends_with("(" + file.string() + ")")) << c.text;
      }
      // The listing fails as well, where an empty list would look as if nothing were installed.
      EXPECT_ERROR(find_mongosh_candidates(system_file_ops(), dir.path(), SearchEnvironment{}), c.code);
    }
  }
  const std::string duplicate = R"({"mongoshPath":"/a","mongoshPath":"/b"})";
  std::ofstream(file, std::ios::trunc) << duplicate;
  EXPECT_EQ(load_shell_settings(dir.path(), system_file_ops()).error().detail(),
            "duplicate field `mongoshPath` (" + file.string() + ")");
  auto runner = platform::make_process_runner();
  EXPECT_ERROR(find_mongosh(*runner, system_file_ops(), dir.path(), SearchEnvironment{}, std::nullopt), "json");
  // A search that fails on the settings must leave their bytes alone, so the user can still repair
  // them.
  EXPECT_EQ(testing::read_file(file), duplicate);

  // A FIFO is refused before a byte is read (a blocking read would never
  // return), and so is a file past 1 MiB.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_ERROR(load_shell_settings(dir.path(), system_file_ops()), "io");
  // The FIFO has to go first: opening it for writing would block for want of a reader.
  fs::remove(file);
  // The value alone fills 1 MiB (1,048,576 bytes); the 18 characters around it take the file past
  // the limit with valid JSON, so size is the one ground for refusal.
  std::ofstream(file) << R"({"mongoshPath":")" << std::string(std::size_t{1} << 20, 'a') << R"("})";
  EXPECT_ERROR(load_shell_settings(dir.path(), system_file_ops()), "io");

  // Choosing an executable writes a good file over a bad one.
  auto exe = dir.path() / "chosen/mongosh";
  write_script(exe, "echo 2.6.0\n");
  // The oversized file from above is still in place, so saving a choice must not depend on reading
  // the old settings.
  ASSERT_OK(find_mongosh(*runner, system_file_ops(), dir.path(), SearchEnvironment{}, exe.string()));
  EXPECT_EQ(load_shell_settings(dir.path(), system_file_ops()).value()->mongosh_path, exe.string());
}

// Relative search entries (an empty PATH entry is the current folder) name
// a different file wherever the program runs, and the session starts from
// another folder than the search: only absolute paths are candidates, and a
// relative choice is refused.
TEST(Discovery, RelativePathsAreNeverCandidates) {
  TempDir dir;
  // Version 6.6.6 marks the scripts that a relative entry would reach; 1.0.0 marks the one reached
  // by an absolute path.
  write_script(dir.path() / "mongosh", "echo 6.6.6\n");
  write_script(dir.path() / "rel/mongosh", "echo 6.6.6\n");
  write_script(dir.path() / "abs/mongosh", "echo 1.0.0\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // The current folder belongs to the whole process, so it is put back even when an ASSERT leaves
  // the test early. Being declared after `dir`, this is destroyed before it, and the process has
  // left the temporary folder when that is removed.
  struct Restore {
    fs::path path;
    ~Restore() { fs::current_path(path); }
  } restore{before};
  struct Case {
    std::string name;
    std::string path;
    std::vector<fs::path> expected;
  };
  // If empty or relative entries were resolved against the current folder, these texts would reach
  // a 6.6.6 script: "rel:." names both of them, and an empty entry names the one directly in the
  // folder.
  const std::vector<Case> cases = {
      {"trailing colon", (dir.path() / "abs").string() + ":", {dir.path() / "abs/mongosh"}},
      {"leading colon", ":" + (dir.path() / "abs").string(), {dir.path() / "abs/mongosh"}},
      {"empty in the middle", (dir.path() / "abs").string() + "::", {dir.path() / "abs/mongosh"}},
      {"relative folder", "rel:.", {}},
      {"only empty", "", {}},
  };
  auto runner = platform::make_process_runner();
  for (const auto& c : cases) {
    SearchEnvironment env;
    env.path = c.path;
    std::vector<fs::path> got;
    auto candidates = find_mongosh_candidates(system_file_ops(), dir.path() / "data", env);
    ASSERT_OK(candidates);
    for (const auto& candidate : *candidates) got.push_back(candidate.path);
    EXPECT_EQ(got, c.expected) << c.name;
    auto found = find_mongosh(*runner, system_file_ops(), dir.path() / "data", env, std::nullopt);
    ASSERT_OK(found);
    if (c.expected.empty()) {
      EXPECT_FALSE(found->has_value()) << c.name;
    } else {
      ASSERT_TRUE(found->has_value()) << c.name;
      EXPECT_EQ((*found)->version, "1.0.0") << c.name;
    }
  }
  // Both names exist and would run from the current folder, so being relative is what gets them
  // refused.
  EXPECT_ERROR(find_mongosh(*runner, system_file_ops(), dir.path() / "data", SearchEnvironment{}, "mongosh"),
               "shell.invalidMongosh");
  EXPECT_ERROR(find_mongosh(*runner, system_file_ops(), dir.path() / "data", SearchEnvironment{}, "rel/mongosh"),
               "shell.invalidMongosh");
  // No settings file exists after the refusals and the searches above.
  EXPECT_FALSE(load_shell_settings(dir.path() / "data", system_file_ops()).value().has_value());
}

}  // namespace
}  // namespace mg::terminal
