#pragma once
// CancelToken: a shared cancellation flag for long work.
//
// Copies of one token share one state. cancel() on any copy marks all of them
// cancelled, for good, and wakes every wait that was given the token (sleeps,
// channel sends and receives, one-shot waits, condition-variable waits of
// core/wait.hpp). Dropping a copy never cancels. Every member is safe to call
// from any thread.
//
// Long work checks is_cancelled() between units and ends with its own
// cancellation outcome when it is set.

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace mg {

class CancelToken {
 public:
  // A fresh token, not cancelled.
  CancelToken() = default;

  // Cancels every copy and wakes their waiters. Idempotent.
  void cancel() const { source_.request_stop(); }
  bool is_cancelled() const { return source_.stop_requested(); }

  // The standard stop token of this state, for std::condition_variable_any,
  // std::jthread and std::stop_callback.
  std::stop_token stop_token() const { return source_.get_token(); }

  // Whether two tokens are copies of one state.
  friend bool operator==(const CancelToken& a, const CancelToken& b) { return a.source_ == b.source_; }

 private:
  // std::stop_source is copyable and shares its state among copies; its
  // destruction does not request a stop. The member is mutable because
  // cancelling is an operation on the shared state, not on this copy.
  mutable std::stop_source source_;
};

// Binds a token to the calling thread for the binding's life, for blocking
// calls into code that takes no token: the database driver's reads and
// writes on cancellable connections end as soon as it is cancelled
// (mongo/cancel_scope.hpp). A task that works for a caller runs with the
// caller's token bound (core/executor.hpp, Share). Bindings nest: the
// innermost counts. Not movable; lives on the stack of the thread it binds.
class ThreadCancel {
 public:
  explicit ThreadCancel(const CancelToken& token) : previous_(thread_bound), token_(token) { thread_bound = &token_; }
  ~ThreadCancel() { thread_bound = previous_; }
  ThreadCancel(const ThreadCancel&) = delete;
  ThreadCancel& operator=(const ThreadCancel&) = delete;

  // The innermost token bound to the calling thread; null when none is.
  static const CancelToken* current() { return thread_bound; }

 private:
  static inline thread_local const CancelToken* thread_bound = nullptr;
  const CancelToken* previous_;
  CancelToken token_;
};

// Runs a function once when a token is cancelled (at once, on the calling
// thread, if it already is), on the thread that cancels. The registration
// ends with this object; destroying it waits for a running call to finish.
class CancelCallback {
 public:
  CancelCallback(const CancelToken& token, std::function<void()> fn)
      : callback_(std::make_unique<Inner>(token.stop_token(), std::move(fn))) {}

 private:
  using Inner = std::stop_callback<std::function<void()>>;
  std::unique_ptr<Inner> callback_;
};

}  // namespace mg
