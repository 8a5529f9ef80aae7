#pragma once
// OneShot<T>: a single reply from one thread to another.
//
//   auto [reply_tx, reply_rx] = mg::OneShot<bool>::create();
//   worker: std::move(reply_tx).send(true);
//   waiter: mg::Received<bool> r = reply_rx.wait(token, deadline);
//
// The sender is move-only and send() consumes it, so a second send cannot be
// written. A sender dropped without sending wakes the receiver with `closed`.
// Each half belongs to one thread at a time; the two halves may live on
// different threads.

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/cancel.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/mutex.hpp"
#include "core/wait.hpp"

namespace mg {

template <class T>
class OneShot {
  struct State {
    Mutex mutex;
    CondVarAny cv;
    std::optional<T> value MG_GUARDED_BY(mutex);
    bool sender_done MG_GUARDED_BY(mutex) = false;  // sent or dropped
    bool receiver_gone MG_GUARDED_BY(mutex) = false;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        finish();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { finish(); }

    // Delivers the value; false when the receiver is already gone (the value
    // is dropped then).
    bool send(T value) && {
      auto state = std::move(state_);
      if (!state) return false;
      bool delivered;
      {
        MutexLock lock(state->mutex);
        delivered = !state->receiver_gone;
        if (delivered) state->value.emplace(std::move(value));
        state->sender_done = true;
      }
      state->cv.notify_all();
      return delivered;
    }

    // Whether the receiver is gone, so that sending is pointless.
    bool is_closed() const {
      if (!state_) return true;
      MutexLock lock(state_->mutex);
      return state_->receiver_gone;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void finish() {
      if (!state_) return;
      {
        MutexLock lock(state_->mutex);
        state_->sender_done = true;
      }
      state_->cv.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        finish();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { finish(); }

    // Waits for the value: `received` once (later calls give `closed`),
    // `closed` when the sender was dropped without sending, `cancelled` or
    // `timed_out`. A value already delivered is returned even when the token
    // is cancelled.
    Received<T> wait() { return wait_impl(std::stop_token(), no_deadline()); }
    Received<T> wait(const CancelToken& token, Deadline deadline = no_deadline()) {
      return wait_impl(token.stop_token(), deadline);
    }
    Received<T> wait_until(Deadline deadline) { return wait_impl(std::stop_token(), deadline); }

    // Never blocks: `received`, `closed` or `empty`.
    Received<T> try_receive() {
      if (!state_) return Received<T>(ReceiveStatus::closed);
      MutexLock lock(state_->mutex);
      return take_locked(ReceiveStatus::empty);
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    Received<T> wait_impl(const std::stop_token& stop, Deadline deadline) {
      if (!state_) return Received<T>(ReceiveStatus::closed);
      MutexLock lock(state_->mutex);
      WaitResult r = mg::wait_until(state_->cv, state_->mutex, stop, deadline,
                                    [&]() MG_REQUIRES(state_->mutex) { return state_->sender_done; });
      if (r == WaitResult::cancelled) return Received<T>(ReceiveStatus::cancelled);
      if (r == WaitResult::timed_out) return Received<T>(ReceiveStatus::timed_out);
      return take_locked(ReceiveStatus::closed);
    }
    Received<T> take_locked(ReceiveStatus otherwise) MG_REQUIRES(state_->mutex) {
      if (state_->value) {
        Received<T> out(std::move(*state_->value));
        state_->value.reset();
        return out;
      }
      return Received<T>(state_->sender_done ? ReceiveStatus::closed : otherwise);
    }
    void finish() {
      if (!state_) return;
      MutexLock lock(state_->mutex);
      state_->receiver_gone = true;
      state_->value.reset();
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace mg
