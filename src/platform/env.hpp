#pragma once
// Env: the program's one way out to the machine, built once at start-up.
//
// Five seams carry what the program does outside the process: the time
// (Clock: the steady time and its waits, and the time of day that stamps
// what is shown and stored), the file calls (FileOps), HTTP (HttpClient),
// programs run to their end (ProcessRunner) and pseudo terminals
// (PtySpawner). Every call goes through them but the few that still reach
// the machine directly, which scripts/check-direct-calls lists, each with its
// reason: the test command runs it, so a new direct call fails the run until
// it goes through a seam or joins that list.
// Start-up builds one Env over the machine's own
// implementations (system_env) and registers it with the application's
// states; every caller takes its seams from there instead of making its own.
// The clock and the file calls are required arguments of the code that uses
// them (the HTTP server, the sampler, the pattern capture, the vault, the
// program's files, the jobs' writers), with no fallback to the machine's: a
// command hands them over from its Env.
// A test builds the application on an Env of its choice (a ManualClock, a
// fault-injecting FileOps, a client that trusts a test authority), so the
// code under test runs unchanged on it: system_env()->with_clock(manual)
// is the machine's Env on a clock the test steps.
//
// The constructor takes all five seams and refuses a null one; the members
// are const, so an Env never changes once built: a test that wants another
// seam makes a new Env (the with_* copies). Each seam may be used from any
// thread.

#include <memory>

#include "core/clock.hpp"
#include "core/file_ops.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"

namespace mg::platform {

class Env {
 public:
  // Throws std::invalid_argument when a seam is null: a wiring mistake.
  Env(std::shared_ptr<const Clock> clock_seam, std::shared_ptr<FileOps> files_seam,
      std::shared_ptr<HttpClient> http_seam, std::shared_ptr<ProcessRunner> processes_seam,
      std::shared_ptr<PtySpawner> ptys_seam);

  // A new Env equal to this one but for the one seam given (never null).
  [[nodiscard]] std::shared_ptr<Env> with_clock(std::shared_ptr<const Clock> clock_seam) const;
  [[nodiscard]] std::shared_ptr<Env> with_files(std::shared_ptr<FileOps> files_seam) const;
  [[nodiscard]] std::shared_ptr<Env> with_http(std::shared_ptr<HttpClient> http_seam) const;
  [[nodiscard]] std::shared_ptr<Env> with_processes(std::shared_ptr<ProcessRunner> processes_seam) const;
  [[nodiscard]] std::shared_ptr<Env> with_ptys(std::shared_ptr<PtySpawner> ptys_seam) const;

  const std::shared_ptr<const Clock> clock;
  const std::shared_ptr<FileOps> files;
  const std::shared_ptr<HttpClient> http;
  const std::shared_ptr<ProcessRunner> processes;
  const std::shared_ptr<PtySpawner> ptys;
};

// A new Env over the machine: real_clock(), system_file_ops(), the libcurl
// client, the posix_spawn runner and the forkpty spawner.
std::shared_ptr<Env> system_env();

}  // namespace mg::platform
