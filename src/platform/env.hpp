#pragma once
// Env: the program's one way out to the machine, built once at start-up.
//
// Five seams carry what the program does outside the process: the time
// (Clock: the steady time and its waits, and the time of day that stamps
// what is shown and stored), the file calls (FileOps), HTTP (HttpClient),
// programs run to their end (ProcessRunner) and pseudo terminals
// (PtySpawner). Most calls go through them; the ones that still reach the
// machine directly are listed at the end of this comment, each with its
// reason; the list is meant to be complete, and a new direct call joins it.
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
//
// Still reaching the machine directly, each for its reason:
// - transfer/file_stream.cpp's reader (FileReader, open_regular_file): two
//   of its callers, the import preview and the restore inspection, are
//   commands outside a job that hold no FileOps yet; and it clears
//   O_NONBLOCK on its descriptor with fcntl(2), which FileOps has not.
// - transfer/dump_reader.cpp, the restore inspection's walk of a dump: it
//   lists folders and keeps links inside the folder walked with
//   symlink_status and canonical, and FileOps has no lstat or realpath.
//   (The dump's own folder calls, its check and its making of the chosen
//   folder, go through FileOps.)
// - analysis/slow_op_analysis.cpp: its second look waits on real_clock(),
//   as its callers outside a command (the assistant's tool, the pattern
//   report's index check) hold no Env yet; so does monitor/server_identity.cpp's
//   (a capture's call to its server), whose callers hold none either.
// - host/http_door.cpp: the page of a call made with a request of its own is
//   made on real_clock(); it takes no message, so nothing waits on it.
// - terminal/install.cpp and terminal/download.cpp: the staging folder's
//   creation and removal (create_directories, remove_all, exists) and the
//   positioned writes (pwrite) of unpacked entries: FileOps has no
//   recursive folder calls and no positioned write. The archive, the files
//   written, their modes and the renames go through FileOps.
// - ai/chat_store.cpp reads a chat's head through a stdio stream made from
//   the descriptor FileOps opened (the streaming reader takes a FILE*).
// - The elapsed figures of replies (documents, aggregation, schema, stage
//   preview, cluster overview, replica status) and the time between the
//   sampler's readings of the server's counters: steady_now(), as they time
//   real round trips to a server.
// - Read-only status queries through std::filesystem or stat(2):
//   core/user_file.cpp (the walk along links to the target, the replaced
//   file's mode), vault/vault_state.cpp (whether the vault file exists),
//   terminal/discovery.cpp (whether a candidate is a regular file) and
//   terminal/session.cpp (whether the home folder is one).
// - Descriptors opened through FileOps are closed by platform::UniqueFd
//   with close(2) (terminal/install.cpp).
// - transfer/cursor_reader.cpp, the reader of a dump's or an export's
//   cursor: a chunk waits at most 50 ms of steady_clock for the rest of its
//   reply, as it paces real round trips to a server; it runs on a thread of
//   its own inside the job, which hands it no clock.
// - transfer/namespace_fence.cpp, the keeper of left work: the exit's wait
//   for it (kExitWait) is kept on steady_now(), as it waits for real threads
//   while the process ends. (The bound of left work that writes nothing,
//   kFenceBound, is kept on the application Env's clock, which its runtime
//   makes the keeper with.)
// - data/distinct_bulk_commands.cpp: a command read on a connection of its
//   own within a wait (read_command_within) tells a reply given up from a
//   network failure by the steady time it took, and an update by _id sizes
//   its next batch by the steady time the last one took, as both time real
//   round trips to a server.
// - mongo/cancel_scope.cpp, the socket waits of the driver's connections:
//   a wait ends at the driver's own socket time-out, on steady_now(), as it
//   bounds a real wait on a real socket inside a driver call, which reaches
//   no Env.
// - The bounds of the program's end: the exit's wait for what may still be
//   inside the driver (core/lifetime.cpp), the stops of the dispatcher's
//   shares (ipc/dispatcher.cpp), of the tool work (tools/database_tools.cpp)
//   and of the jobs (state/app_state.cpp) keep their deadlines on
//   steady_now(), as they wait for real threads at the exit: a test's
//   stepped clock cannot end a thread sooner, and must not let an exit skip
//   its waits.
// - net/connection.cpp sets a connection's timer on the real clock, for the
//   time the server's Clock says is left: a clock that moves by steps would
//   wake it on every step.
// - The exit grace of the loopback host (app/run.cpp) and the window's
//   crash-reload window (host/window_door.cpp): real time by design.
// - The time of day read directly: ai/ai_state.cpp's age of a temporary
//   file left by a crash, measured against the file's own time of change,
//   which the system stamps on its clock; the shell syntax's Date() with no
//   argument (query/constructors.cpp), a parse that holds no Env; and the
//   time in the ObjectIds libbson makes (bson_oid_init: query/constructors.cpp,
//   query/text_to_bson.cpp, data/documents.cpp), which a server reads as the
//   time of day of their making. Every other stamp shown or stored (a
//   connection's last use, a chat's times, the monitors' and the cluster
//   views' readings, the capture journal, a capture's end, the record of
//   unfinished writes) is the Env's clock's epoch_ms().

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
