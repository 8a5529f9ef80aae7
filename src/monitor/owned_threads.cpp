/*
 * Binds every task to the set's one shared token before handing it to the thread set, so a single
 * cancel in stop() reaches all of them.
 */
#include "monitor/owned_threads.hpp"

#include "mongo/cancel_scope.hpp"

namespace mg::monitor {

OwnedThreads::OwnedThreads() = default;

OwnedThreads::~OwnedThreads() { (void)stop(std::chrono::milliseconds(0)); }

CancelToken OwnedThreads::token() const { return token_; }

Status OwnedThreads::start(std::string_view name, std::function<void()> task) {
  return threads_.start(name, [token = token_, task = std::move(task)]() mutable {
    mongo::CancelScope scope(token);
    task();
    // Destroys what the task captured while the cancel scope is still in place.
    task = nullptr;
  });
}

bool OwnedThreads::stop(std::chrono::milliseconds bound) {
  token_.cancel();
  return threads_.stop(bound);
}

bool OwnedThreads::wait(std::chrono::milliseconds bound) { return threads_.wait(bound); }

std::size_t OwnedThreads::running() const { return threads_.running(); }

}  // namespace mg::monitor
