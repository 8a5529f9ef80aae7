#pragma once
// Finding mongosh on this machine, checking that an executable really is a
// working mongosh, and the user's own choice kept in "shell-settings.json".
//
// Search order (also the order of MongoshSource): the user's choice, the
// copy installed by our own download, each folder of PATH, then the usual
// installation folders (~/.local/bin, /usr/local/bin, /usr/bin).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "ipc/reply_spec.hpp"
#include "platform/process.hpp"

namespace mg::terminal {

// The executable's name.
inline constexpr std::string_view kMongoshExe = "mongosh";
inline constexpr std::string_view kShellSettingsFile = "shell-settings.json";

enum class MongoshSource { custom = 0, bundled = 1, path = 2, system = 3 };

struct MongoshCandidate {
  std::filesystem::path path;
  MongoshSource source;
};

// A found and validated mongosh: {"path", "version", "source"}.
struct MongoshPath {
  std::string path;
  std::string version;
  MongoshSource source;
};
const ipc::ReplySpec<MongoshPath>& reply_spec(std::type_identity<MongoshPath>);
MongoshPath json_sample(std::type_identity<MongoshPath>);
using ipc::replies::to_json;

struct ShellSettings {
  std::optional<std::string> mongosh_path;
};

// What the search reads of the environment; passed in so the search never
// depends on the machine it runs on.
struct SearchEnvironment {
  // $PATH; none when unset.
  std::optional<std::string> path;
  // The usual installation folders, in order.
  std::vector<std::filesystem::path> system_dirs;
};
// The process's own: $PATH, and $HOME/.local/bin (when HOME is set),
// /usr/local/bin and /usr/bin.
SearchEnvironment process_search_environment();

// <tools>/mongosh/bin/mongosh, where the download installs it.
std::filesystem::path downloaded_mongosh_path(const std::filesystem::path& tools_dir);
// <data>/tools
std::filesystem::path tools_dir_of(const std::filesystem::path& data_dir);

// The candidates whose path is absolute and names an existing regular file
// (links followed), in search order; duplicates stay. Errors: those of
// load_shell_settings, so that a remembered choice that cannot be read is
// reported rather than passed over.
Result<std::vector<MongoshCandidate>> find_mongosh_candidates(FileOps& files, const std::filesystem::path& data_dir,
                                                              const SearchEnvironment& env);

// The first line of `text` that, trimmed, begins with an ASCII digit.
std::optional<std::string> first_output_line(std::string_view text);

struct ValidateOptions {
  std::chrono::milliseconds time_limit{60000};
};

// Runs `path --version` (standard input from nowhere, output captured, the
// process killed at the time limit) and returns its version line. Errors:
// "shell.invalidMongosh" {path}, detail "timeout", the system's message, or
// the trimmed standard error when it printed no version line or exited with
// another code than 0. Blocks the calling thread.
Result<std::string> validate_mongosh(platform::ProcessRunner& runner, const std::filesystem::path& path,
                                     const ValidateOptions& options = {});

// "shell-settings.json" of `data_dir` (read without blocking, at most
// 1 MiB); none when missing. Errors: "io" when it cannot be read (a FIFO or
// another non-regular file, too large), "json" when it is not an object
// with an optional text "mongoshPath" (a repeated key included); the detail
// ends with the path. Read and written through `files` (the Env's).
Result<std::optional<ShellSettings>> load_shell_settings(const std::filesystem::path& data_dir, FileOps& files);
// {"mongoshPath": ...} with two-space indentation, replaced atomically.
// Errors: "other" when the file cannot be written.
Status save_shell_settings(const std::filesystem::path& data_dir, const ShellSettings& settings, FileOps& files);

// The body of `shell_find_mongosh`: validates and remembers the user's
// choice (trimmed; blank means none; a relative path is refused as
// "shell.invalidMongosh"), or returns the first candidate that
// validates, or none.
Result<std::optional<MongoshPath>> find_mongosh(platform::ProcessRunner& runner, FileOps& files,
                                                const std::filesystem::path& data_dir, const SearchEnvironment& env,
                                                const std::optional<std::string>& custom_path,
                                                const ValidateOptions& options = {});

}  // namespace mg::terminal
