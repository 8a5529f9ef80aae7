#pragma once
// ShellState: the open terminal sessions, and the bodies of the commands
// that open, feed, resize and close them.
//
// The sessions' threads are the state's: each session's three run in its
// ThreadSet, which knows when they have ended. stop() (the program's exit)
// ends every session and waits for them.
//
// Locks: the map's mutex is held for one lookup, insert or removal (and, for
// shell_write and shell_resize, the one operation on the session, which never
// blocks). Order: the map, then a session's terminal holder. A session's
// reader removes its own entry when it sends "closed".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "core/name_table.hpp"
#include "core/secure_memory.hpp"
#include "core/thread_set.hpp"
#include "ipc/channel.hpp"
#include "platform/pty.hpp"
#include "terminal/discovery.hpp"
#include "terminal/session.hpp"
#include "terminal/shell_channel.hpp"

namespace mg::terminal {

class ShellState : public std::enable_shared_from_this<ShellState> {
 public:
  // `data_dir` is the application-data folder, given by the setup hook as
  // the AI state gets its own: the shell's settings and its mongosh download
  // live there. Empty when none was given.
  explicit ShellState(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}
  // Ends what is still open as stop() does, waiting at most kDestroyWait:
  // a session's threads outliving their owner would run on into the
  // process's end, past the objects they write with.
  ~ShellState();
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;
  const std::filesystem::path& data_dir() const { return data_dir_; }

  static constexpr std::chrono::milliseconds kDestroyWait{1000};

  // Adds `session` under `id` and lets its "closed" through; one already
  // there (or this one, once stopped) is destroyed after the lock is
  // released.
  void insert(const std::string& id, std::unique_ptr<ShellSession> session);
  // Removes and returns the session of `id` (null when absent).
  std::unique_ptr<ShellSession> take(std::string_view id);
  // Removes the session of `id` and destroys it under the map's lock.
  void remove_and_destroy(std::string_view id);
  // Runs `fn(ShellSession&)` under the map's lock when `id` is open.
  template <class Fn>
  void with_session(std::string_view id, Fn&& fn) {
    MutexLock lock(mutex_);
    auto it = sessions_.find(std::string(id));
    if (it != sessions_.end()) fn(*it->second);
  }
  std::size_t size();

  // Where the sessions' threads run.
  ThreadSet& threads() { return threads_; }
  // Refuses new sessions, ends every open one (mongosh killed), and waits up
  // to `bound` until every session's threads have returned. True when none
  // is left running.
  bool stop(std::chrono::milliseconds bound);

 private:
  const std::filesystem::path data_dir_;
  // Before the map: destroyed after it, so that sessions are ended (their
  // programs killed) before what is left of their threads is let go.
  ThreadSet threads_;
  Mutex mutex_;
  NameMap<std::unique_ptr<ShellSession>> sessions_ MG_GUARDED_BY(mutex_);
  bool stopped_ MG_GUARDED_BY(mutex_) = false;
};

// The "onEvent" callback of session `id`: sends each event on `channel`
// (best effort) and, with "closed", removes the session from `shells`.
ShellEventCallback channel_event_callback(const std::shared_ptr<ShellState>& shells, std::string id,
                                          ShellChannel channel);

struct ShellOpenRequest {
  // The connection string, password included.
  SecretString uri;
  std::optional<std::string> db;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::filesystem::path data_dir;
  SearchEnvironment search;
  SpawnOptions spawn;
};

// The body of `shell_open` once the connection is known: starts the first
// candidate mongosh (unvalidated) and returns the new session's id. Errors:
// "shell.notFound", and those of spawn_pty_session.
Result<std::string> open_shell_session(const std::shared_ptr<ShellState>& shells, platform::PtySpawner& spawner,
                                       FileOps& files, const ShellOpenRequest& request,
                                       const std::function<ShellEventCallback(const std::string& id)>& make_callback);

// shell_write, shell_resize, shell_close: an unknown id does nothing.
void write_shell_session(ShellState& shells, std::string_view id, std::string_view data);
void resize_shell_session(ShellState& shells, std::string_view id, std::uint32_t cols, std::uint32_t rows);
void close_shell_session(ShellState& shells, std::string_view id);

}  // namespace mg::terminal
