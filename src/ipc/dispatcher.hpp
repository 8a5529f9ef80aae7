#pragma once
// Dispatcher: runs one call of a command and sends exactly one reply.
//
// Doors (the desktop window, the loopback HTTP host) turn a page's request
// into a Call and hand it to dispatch(). The dispatcher finds the command by
// exact name, runs it (at once for a sync command, as a job on the executor
// for a task command) and sends the outcome through the call's Responder.
//
// Exactly one reply per call, by construction: the Responder is move-only and
// consumed by the send; a Responder dropped unsent replies on its own. A
// handler that throws is answered with "other" and the exception's text as
// detail; nothing escapes into the door's callbacks.

#include <functional>
#include <memory>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/invocation.hpp"
#include "ipc/page.hpp"
#include "ipc/reply.hpp"

namespace mg::ipc {

// The one-shot reply handle of a call. The door's function receives the
// outcome; it may be called on any thread and must not throw.
class Responder {
 public:
  using Send = std::function<void(Reply)>;
  explicit Responder(Send send) : send_(std::move(send)) {}
  Responder(Responder&& other) noexcept : send_(std::exchange(other.send_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Replies "other" (the command ended without a reply) when never sent.
  ~Responder();

  // Sends the reply; the responder is spent afterwards.
  void send(Reply reply) &&;
  bool spent() const { return !send_; }

 private:
  Send send_;
};

struct Call {
  std::string command;
  Payload payload;
  std::shared_ptr<Page> page;
  Responder responder;
};

// How task commands are started: hands the job to the shared executor.
using TaskSpawner = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  // `spawn` starts a job; the default is the shared executor.
  Dispatcher(std::shared_ptr<const CommandTable> table, AppHandle app, TaskSpawner spawn = {});

  // Whether `name` is one of the table's commands.
  bool knows(std::string_view name) const { return table_->find(name) != nullptr; }
  // Runs the call. An unknown command is rejected with
  // "Command <name> not found". Returns after a sync command has replied, at
  // once for a task command.
  void dispatch(Call call) const;

  const AppHandle& app() const { return app_; }

 private:
  std::shared_ptr<const CommandTable> table_;
  AppHandle app_;
  TaskSpawner spawn_;
};

// "Command <name> not found".
std::string command_not_found(std::string_view name);

// Runs `handler` on `invocation`, turning an escaping exception into "other".
Reply run_handler(const Handler& handler, Invocation& invocation) noexcept;

}  // namespace mg::ipc
