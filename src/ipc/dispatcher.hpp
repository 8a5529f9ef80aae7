#pragma once
// Dispatcher: runs one call of a command and sends exactly one reply.
//
// Doors (the desktop window, the loopback HTTP host) turn a page's request
// into a Call and hand it to dispatch(). The dispatcher finds the command by
// exact name, runs it (at once for a sync command, as a job on the executor
// for a task command) and sends the outcome through the call's Responder.
//
// Task commands run in a share of capacity per caller (core/executor.hpp):
// the page's calls (a browser tab on the loopback host) and the window's
// each have threads of their own, so one caller's slow calls never keep the
// other's waiting, and a call whose caller has gone (Call::cancel) never
// begins, or has its driver calls ended if it runs. Each caller's quick
// commands (Lane::quick: a stop, a cancel, a short list) have a small share
// of their own, so they never wait behind that caller's slow calls, and its
// sync commands another. A door reads a call's text in the share the call
// will run in and runs it there (spawn_call, run_here), so neither a body
// being read nor a sync command ever holds a place a quick call needs; a
// tab with nothing running gets a place in the page's share at once,
// however busy the other tabs are.
//
// Exactly one reply per call, by construction: the Responder is move-only and
// consumed by the send; a Responder dropped unsent replies on its own. A
// handler that throws is answered with "other" and the exception's text as
// detail; nothing escapes into the door's callbacks.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/executor.hpp"

#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/invocation.hpp"
#include "ipc/page.hpp"
#include "ipc/reply.hpp"
#include "ipc/responder.hpp"

namespace mg::ipc {

struct Call {
  std::string command;
  Payload payload;
  std::shared_ptr<Page> page;
  Responder responder;
  // Cancelled when the caller has gone (its connection closed, its page
  // unloaded): nobody is left to read the reply. A task command not yet
  // begun is then dropped (answered "other"); one that runs has the token in
  // its Invocation and bound to its thread, so its driver calls end.
  CancelToken cancel = {};
  // Whose share of capacity a task command runs in.
  CallerKind caller = CallerKind::page;
  // The browser tab a page's call comes from, so that one tab's calls never
  // take every place of the page's share (CallCapacity::page_running_per_tab).
  std::string tab = {};
};

// How task commands are started, instead of the caller's shares (tests):
// hands the job to a thread of the spawner's choice.
using TaskSpawner = std::function<void(std::function<void()>)>;

// The capacity of each caller's task commands: how many run at once, and how
// many more wait for their turn (a further call is answered at once with
// busy_error()).
struct CallCapacity {
  std::size_t page_running = 64;
  std::size_t page_queued = 256;
  // Of page_running, those one tab's calls may hold; the rest stay for the
  // other tabs.
  std::size_t page_running_per_tab = 48;
  // Places beyond page_running (and page_sync_running) for a tab with
  // nothing running, however busy the other tabs are: one per tab the
  // loopback host may have at once, and one for its callers without a tab.
  std::size_t page_first_places = 33;
  // Each caller's sync commands, and the reading of its calls' texts for
  // them: apart from its task commands and from its quick ones.
  std::size_t sync_running = 16;
  std::size_t sync_queued = 256;
  std::size_t window_running = 64;
  std::size_t window_queued = 1024;
  // The window's reading of its calls' texts (and its sync commands).
  std::size_t reading_running = 4;
  std::size_t reading_queued = 1024;
  // Each caller's quick commands (the page's, the window's).
  std::size_t quick_running = 4;
  std::size_t quick_queued = 256;
};

inline constexpr std::string_view kBusyDetail = "too many calls are waiting; try again later";
// What a call is answered when its caller's share is full: "call.busy".
AppError busy_error();
// What a call refused by its share is answered: "noThread" when no thread
// could be made for it, else busy_error().
AppError refusal_error(Refusal why);

class Dispatcher {
 public:
  // Task commands run in the shares of `capacity`, on threads of the
  // dispatcher's own; `spawn`, when given, starts them instead.
  Dispatcher(std::shared_ptr<const CommandTable> table, AppHandle app, TaskSpawner spawn = {},
             CallCapacity capacity = {});

  // Whether `name` is one of the table's commands.
  bool knows(std::string_view name) const { return table_->find(name) != nullptr; }
  // Runs the call. An unknown command is rejected with
  // "Command <name> not found". Returns after a sync command has replied, at
  // once for a task command.
  void dispatch(Call call) const;

  // Runs a door's work before a call exists (reading the window's call
  // text, then its sync command) in the reading lane: a few threads that
  // task commands never hold. False, dropping `task`, when the lane is full
  // or stopped.
  bool spawn_reading(std::move_only_function<void()> task, const CancelToken& cancel = {}) const;

  // Runs a door's work for a call of `command` whose text is `bytes` long
  // (reading it, then run_here()) in the share of `caller` that the call
  // needs, under `group` (a tab): a quick command's small text in the quick
  // share, a sync command in the sync share, any other in the ordinary
  // share. So neither a body being read nor a sync command ever holds a
  // place that a quick call needs. Fails, dropping `work`, when the share
  // refuses it, with what the call is answered (refusal_error).
  Status spawn_call(std::string_view command, std::size_t bytes, CallerKind caller,
                    std::move_only_function<void()> work, const CancelToken& cancel = {}, std::string group = {}) const;
  // Runs `call` on the calling thread, a task command too: for the work
  // that spawn_call started, which already holds the call's place.
  void run_here(Call call) const;

  const AppHandle& app() const { return app_; }

  // For the program's exit: refuses new task commands and reading, drops the
  // waiting ones (each answered "other"), cancels the running ones (their
  // driver calls end) and waits up to `bound` for them to end. True when
  // none runs any more. Never from a command's own thread.
  bool stop(std::chrono::milliseconds bound) const;
  // Task commands and readings running now, and waiting for their turn.
  std::size_t running() const;
  std::size_t queued() const;
  // The share of `caller`'s task commands (page or window) in `lane`; null
  // for another caller, or with a spawner of the caller's own.
  const Share* share(CallerKind caller, Lane lane = Lane::ordinary) const;

  struct Shares;

 private:
  std::shared_ptr<const CommandTable> table_;
  AppHandle app_;
  TaskSpawner spawn_;
  std::shared_ptr<Shares> shares_;
};

// "Command <name> not found".
std::string command_not_found(std::string_view name);

// Runs `handler` on `invocation`, turning an escaping exception into "other".
Reply run_handler(const Handler& handler, Invocation& invocation) noexcept;

}  // namespace mg::ipc
