#pragma once
// Child processes: starting a program with its arguments, environment and
// working folder, and running it to its end while capturing its output.
//
// The program is started directly (posix_spawn), never through a shell: the
// arguments reach it exactly as given and nothing in them is interpreted.
// `program` is used as it is, without a PATH search. Standard input is
// /dev/null; no other descriptor of ours is passed on. The child runs in a
// process group of its own, so that stopping it (time limit, cancellation)
// also stops what it started.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.hpp"

namespace mg::platform {

// What to start. Shared by the process runner and the pseudo terminal.
struct ProcessSpec {
  std::filesystem::path program = {};
  // argv[1...]; argv[0] is the program's path.
  std::vector<std::string> args = {};
  // The working folder; none: the caller's.
  std::optional<std::filesystem::path> cwd = {};
  // Start from the caller's environment (or from an empty one), then set
  // (a value) or remove (none) each variable of `env`, in order.
  bool inherit_env = true;
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
};

// How a process ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code == 0; }
};

struct RunLimits {
  // The whole run, from start to exit and the end of its output.
  std::chrono::milliseconds time_limit{60000};
  // Bytes kept of each of standard output and standard error; the rest is
  // read and dropped, so the program never blocks on a full pipe.
  std::size_t max_output = 1 << 20;
};

struct RunOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
};

enum class ProcessFailure {
  spawn,      // the program could not be started (message: the system's)
  timeout,    // the time limit passed; the process group was killed
  cancelled,  // the token was cancelled; the process group was killed
  io,         // reading its output or waiting for it failed
};

struct ProcessError {
  ProcessFailure kind;
  std::string message;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts `spec`, reads its output to the end and waits for its exit,
  // blocking the calling thread. On a time-out or a cancellation the process
  // group is killed and reaped before the call returns.
  virtual std::expected<RunOutput, ProcessError> run(const ProcessSpec& spec, const RunLimits& limits,
                                                     const CancelToken& cancel) = 0;
};

// The runner over posix_spawn.
std::unique_ptr<ProcessRunner> make_process_runner();

namespace detail {
// argv and envp of `spec`, built before any fork so that the child only
// calls async-signal-safe functions.
struct ExecStrings {
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::vector<char*> argv_ptrs() const;
  std::vector<char*> envp_ptrs() const;
};
ExecStrings exec_strings(const ProcessSpec& spec);
// The ExitStatus of a waitpid status.
ExitStatus exit_status_of(int wait_status);
}  // namespace detail

}  // namespace mg::platform
