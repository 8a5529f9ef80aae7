#include "ipc/dispatcher.hpp"

#include "core/echo_text.hpp"
#include "core/executor.hpp"

#include <algorithm>
#include <array>

namespace mg::ipc {

// The dispatcher's threads and the callers' shares of them: the pool's
// ceiling is the sum of the shares' ordinary places, and each first place
// taken widens it, so a call its share lets run finds a thread at once.
struct Dispatcher::Shares {
  explicit Shares(const CallCapacity& c)
      : pool(new Executor(Executor::Options{.min_threads = 4,
                                            .max_threads = c.page_running + c.window_running + c.reading_running +
                                                           2 * c.quick_running + 2 * c.sync_running,
                                            .idle_timeout = std::chrono::seconds(30),
                                            .thread_name = "mg-call"})),
        page(*pool, {CallerKind::page, c.page_running, c.page_queued, c.page_running_per_tab, c.page_first_places}),
        window(*pool, {CallerKind::window, c.window_running, c.window_queued}),
        reading(*pool, {CallerKind::window, c.reading_running, c.reading_queued}),
        page_quick(*pool, {CallerKind::page, c.quick_running, c.quick_queued}),
        window_quick(*pool, {CallerKind::window, c.quick_running, c.quick_queued}),
        page_sync(*pool, {CallerKind::page, c.sync_running, c.sync_queued, 0, c.page_first_places}),
        window_sync(*pool, {CallerKind::window, c.sync_running, c.sync_queued}) {}
  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;
  // Cancels what still runs; the pool is shut down once nothing does, and
  // otherwise left to the tasks that still run on it (a wait here could
  // hold the program's end). A task may hold the dispatcher's last
  // reference (a queued call dropped by the thread that ran the one before
  // it holds the bridge): its thread, one of the pool's, cannot shut the
  // pool down, as that waits for every thread of the pool, its own
  // included, and leaves it (Executor::leave).
  ~Shares() {
    if (stop(std::chrono::milliseconds(0)) && !pool->is_own_thread()) {
      delete pool;
    } else {
      pool->leave();
    }
  }

  Share& of(CallerKind caller, Lane lane) {
    if (lane == Lane::quick) return caller == CallerKind::window ? window_quick : page_quick;
    return caller == CallerKind::window ? window : page;
  }
  Share& sync_of(CallerKind caller) { return caller == CallerKind::window ? window_sync : page_sync; }

  std::array<Share*, 7> all() {
    return {&page, &window, &reading, &page_quick, &window_quick, &page_sync, &window_sync};
  }

  bool stop(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ended = true;
    for (Share* share : all()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ended = share->stop(std::max(left, std::chrono::milliseconds(0))) && ended;
    }
    return ended;
  }

  Executor* pool;
  Share page;
  Share window;
  Share reading;
  Share page_quick;
  Share window_quick;
  Share page_sync;
  Share window_sync;
};

// A quick command's text at most this long is read in the quick share; a
// longer one (no quick command needs one) is read with the ordinary calls.
constexpr std::size_t kQuickTextBytes = std::size_t{64} << 10;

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

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, AppHandle app, TaskSpawner spawn,
                       CallCapacity capacity)
    : table_(std::move(table)), app_(std::move(app)), spawn_(std::move(spawn)) {
  if (!spawn_) shares_ = std::make_shared<Shares>(capacity);
}

void Dispatcher::dispatch(Call call) const {
  const Command* command = table_->find(call.command);
  if (command == nullptr) {
    std::move(call.responder).send(reject(command_not_found(call.command)));
    return;
  }
  if (command->mode == Mode::sync) {
    run_here(std::move(call));
    return;
  }
  // The job owns the whole call; the table outlives every job (shared).
  auto held = std::make_shared<Call>(std::move(call));
  auto job = [table = table_, command, app = app_, call = held]() mutable {
    Invocation invocation(std::move(call->command), std::move(call->payload), std::move(call->page), app,
                          &command->args, call->cancel);
    invocation.set_responder(&call->responder);
    std::move(call->responder).send(run_handler(command->handler, invocation));
  };
  if (spawn_) {
    held.reset();
    try {
      spawn_(std::move(job));
    } catch (...) {
      // The job was never started: its call (and responder) went with it and
      // replied "other" when dropped.
    }
    return;
  }
  const CancelToken cancel = held->cancel;
  Share& share = shares_->of(held->caller, command->lane);
  auto refused = share.offer(std::move(job), cancel, held->tab);
  if (!refused) return;
  // Refused (too many wait, no thread, or the program ends): answered at
  // once. A call whose job was taken and dropped has replied already.
  if (!held->responder.spent()) std::move(held->responder).send(std::unexpected(Rejection(refusal_error(*refused))));
}

bool Dispatcher::spawn_reading(std::move_only_function<void()> task, const CancelToken& cancel) const {
  if (!shares_) {
    try {
      auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
      spawn_([shared] { (*shared)(); });
      return true;
    } catch (...) {
      return false;
    }
  }
  return shares_->reading.spawn(std::move(task), cancel);
}

AppError busy_error() { return AppError("call.busy").with_detail(std::string(kBusyDetail)); }

AppError refusal_error(Refusal why) {
  if (why == Refusal::no_thread) {
    return AppError("noThread").with_detail("the system made no thread for the call");
  }
  return busy_error();
}

Status Dispatcher::spawn_call(std::string_view command, std::size_t bytes, CallerKind caller,
                              std::move_only_function<void()> work, const CancelToken& cancel,
                              std::string group) const {
  if (!shares_) {
    if (spawn_reading(std::move(work), cancel)) return {};
    return fail(busy_error());
  }
  const Command* row = table_->find(command);
  Share* share = &shares_->of(caller, Lane::ordinary);
  if (row != nullptr && row->mode == Mode::sync) {
    share = &shares_->sync_of(caller);
  } else if (row != nullptr && row->lane == Lane::quick && bytes <= kQuickTextBytes) {
    share = &shares_->of(caller, Lane::quick);
  }
  if (auto refused = share->offer(std::move(work), cancel, std::move(group))) return fail(refusal_error(*refused));
  return {};
}

void Dispatcher::run_here(Call call) const {
  const Command* command = table_->find(call.command);
  if (command == nullptr) {
    std::move(call.responder).send(reject(command_not_found(call.command)));
    return;
  }
  ThreadCancel bound(call.cancel);
  Invocation invocation(std::move(call.command), std::move(call.payload), std::move(call.page), app_, &command->args,
                        call.cancel);
  invocation.set_responder(&call.responder);
  // Spent already when the handler took the handle to answer later.
  std::move(call.responder).send(run_handler(command->handler, invocation));
}

bool Dispatcher::stop(std::chrono::milliseconds bound) const { return !shares_ || shares_->stop(bound); }

std::size_t Dispatcher::running() const {
  std::size_t count = 0;
  if (shares_) {
    for (const Share* share : shares_->all()) count += share->running();
  }
  return count;
}

std::size_t Dispatcher::queued() const {
  std::size_t count = 0;
  if (shares_) {
    for (const Share* share : shares_->all()) count += share->queued();
  }
  return count;
}

const Share* Dispatcher::share(CallerKind caller, Lane lane) const {
  if (!shares_ || (caller != CallerKind::page && caller != CallerKind::window)) return nullptr;
  return &shares_->of(caller, lane);
}

}  // namespace mg::ipc
