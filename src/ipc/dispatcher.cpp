#include "ipc/dispatcher.hpp"

#include "core/echo_text.hpp"
#include "core/executor.hpp"

namespace mg::ipc {
namespace {

// A job the executor refuses is dropped unrun; its call replies on the way out.
void spawn_on_executor(std::function<void()> job) { Executor::shared().spawn(std::move(job)); }

}  // namespace

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (send_)
      std::move(*this).send(Reply(std::unexpected(Rejection(other_error("the command ended without a reply")))));
    send_ = std::exchange(other.send_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (send_) std::move(*this).send(Reply(std::unexpected(Rejection(other_error("the command ended without a reply")))));
}

void Responder::send(Reply reply) && {
  auto send = std::exchange(send_, nullptr);
  if (!send) return;
  try {
    send(std::move(reply));
  } catch (...) {
    // The door's transport failed; there is no one left to tell.
  }
}

std::string command_not_found(std::string_view name) { return "Command " + plain_echo(name) + " not found"; }

Reply run_handler(const Handler& handler, Invocation& invocation) noexcept {
  try {
    return handler(invocation);
  } catch (...) {
    return std::unexpected(Rejection(app_error_from_current_exception()));
  }
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, AppHandle app, TaskSpawner spawn)
    : table_(std::move(table)),
      app_(std::move(app)),
      spawn_(spawn ? std::move(spawn) : TaskSpawner(spawn_on_executor)) {}

void Dispatcher::dispatch(Call call) const {
  const Command* command = table_->find(call.command);
  if (command == nullptr) {
    std::move(call.responder).send(reject(command_not_found(call.command)));
    return;
  }
  if (command->mode == Mode::sync) {
    Invocation invocation(std::move(call.command), std::move(call.payload), std::move(call.page), app_, &command->args);
    std::move(call.responder).send(run_handler(command->handler, invocation));
    return;
  }
  // The job owns the whole call; the table outlives every job (shared).
  auto job = [table = table_, command, app = app_, call = std::make_shared<Call>(std::move(call))]() mutable {
    Invocation invocation(std::move(call->command), std::move(call->payload), std::move(call->page), app,
                          &command->args);
    std::move(call->responder).send(run_handler(command->handler, invocation));
  };
  try {
    spawn_(std::move(job));
  } catch (...) {
    // The job was never started: its call (and responder) went with it and
    // replied "other" when dropped.
  }
}

}  // namespace mg::ipc
