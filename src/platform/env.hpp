#pragma once
// Env: the program's one way out to the machine, built once at start-up.
//
// Everything that reaches outside the process goes through a seam: the
// steady time and its waits (Clock), the file calls (FileOps), HTTP
// (HttpClient), programs run to their end (ProcessRunner) and pseudo
// terminals (PtySpawner). Start-up builds one Env over the machine's own
// implementations (system_env) and registers it with the application's
// states; every caller takes its seams from there instead of making its own.
// The clock and the file calls are required arguments of the code that uses
// them (the HTTP server, the sampler, the pattern capture, the vault, the
// program's files, the jobs' writers), with no fallback to the machine's: a
// command hands them over from its Env.
// A test builds the application on an Env of its choice (a ManualClock, a
// fault-injecting FileOps, a client that trusts a test authority), so the
// code under test runs unchanged on it.
//
// The members are never null and never replaced once the Env is registered;
// each seam may be used from any thread.

#include <memory>

#include "core/clock.hpp"
#include "core/file_ops.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"

namespace mg::platform {

struct Env {
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<FileOps> files;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<ProcessRunner> processes;
  std::shared_ptr<PtySpawner> ptys;
};

// A new Env over the machine: real_clock(), system_file_ops(), the libcurl
// client, the posix_spawn runner and the forkpty spawner. A test copies it
// and replaces the seams it fakes.
std::shared_ptr<Env> system_env();

}  // namespace mg::platform
