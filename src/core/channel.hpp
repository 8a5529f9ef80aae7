#pragma once
// Channel<T>: a bounded, closable, multi-producer multi-consumer queue.
//
// Senders block while the channel is full, receivers while it is empty; both
// can give up on a CancelToken or a deadline. close() wakes everyone: later
// sends fail with `closed`, receivers first drain what is left and then get
// `closed`.
//
// Sharing: a Channel is neither copyable nor movable. Threads share it
// through std::shared_ptr (make_channel), or a single owner that outlives
// every user lends references. All members are safe from any thread.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/mutex.hpp"
#include "core/wait.hpp"

namespace mg {

enum class SendResult {
  sent,
  closed,     // the channel is closed; the value was dropped
  cancelled,  // the token was cancelled first; the value was dropped
  timed_out,  // the deadline passed while the channel stayed full
  full,       // try_send only: no room right now
};

enum class ReceiveStatus {
  received,
  closed,     // closed and drained: nothing more will come
  cancelled,  // the token was cancelled first
  timed_out,  // the deadline passed while the channel stayed empty
  empty,      // try_receive only: nothing right now
};

// The outcome of a receive: a value when status() is `received`.
template <class T>
class Received {
 public:
  explicit Received(T value) : status_(ReceiveStatus::received), value_(std::move(value)) {}
  explicit Received(ReceiveStatus status) : status_(status) {}

  ReceiveStatus status() const { return status_; }
  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return value_.has_value(); }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  std::optional<T> take() && { return std::move(value_); }

 private:
  ReceiveStatus status_;
  std::optional<T> value_;
};

template <class T>
class Channel {
 public:
  // A capacity of 0 is taken as 1.
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Blocks while full. A cancelled token wins over free room.
  SendResult send(T value) { return send_impl(std::move(value), std::stop_token(), no_deadline()); }
  SendResult send(T value, const CancelToken& token, Deadline deadline = no_deadline()) {
    return send_impl(std::move(value), token.stop_token(), deadline);
  }
  SendResult send_until(T value, Deadline deadline) { return send_impl(std::move(value), std::stop_token(), deadline); }

  // Never blocks: `sent`, `full` or `closed`.
  SendResult try_send(T value) {
    MutexLock lock(mutex_);
    if (closed_) return SendResult::closed;
    if (queue_.size() >= capacity_) return SendResult::full;
    push_locked(std::move(value));
    return SendResult::sent;
  }

  // Blocks while empty and open. A cancelled token wins over waiting values.
  Received<T> receive() { return receive_impl(std::stop_token(), no_deadline()); }
  Received<T> receive(const CancelToken& token, Deadline deadline = no_deadline()) {
    return receive_impl(token.stop_token(), deadline);
  }
  Received<T> receive_until(Deadline deadline) { return receive_impl(std::stop_token(), deadline); }

  // Never blocks: `received`, `empty` or (closed and drained) `closed`.
  Received<T> try_receive() {
    MutexLock lock(mutex_);
    if (!queue_.empty()) return Received<T>(pop_locked());
    return Received<T>(closed_ ? ReceiveStatus::closed : ReceiveStatus::empty);
  }

  // Refuses further sends and wakes every waiter. Values already queued stay
  // receivable. Idempotent.
  void close() {
    {
      MutexLock lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool is_closed() const {
    MutexLock lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    MutexLock lock(mutex_);
    return queue_.size();
  }

 private:
  SendResult send_impl(T value, const std::stop_token& stop, Deadline deadline) {
    MutexLock lock(mutex_);
    if (stop.stop_requested()) return SendResult::cancelled;
    auto can_send = [&]() MG_REQUIRES(mutex_) { return closed_ || queue_.size() < capacity_; };
    WaitResult r = wait_until(not_full_, mutex_, stop, deadline, can_send);
    if (closed_) return SendResult::closed;
    if (r != WaitResult::ready || stop.stop_requested()) {
      pass_on(not_full_, can_send());
      return r == WaitResult::timed_out ? SendResult::timed_out : SendResult::cancelled;
    }
    push_locked(std::move(value));
    return SendResult::sent;
  }

  Received<T> receive_impl(const std::stop_token& stop, Deadline deadline) {
    MutexLock lock(mutex_);
    if (stop.stop_requested()) return Received<T>(ReceiveStatus::cancelled);
    auto can_receive = [&]() MG_REQUIRES(mutex_) { return closed_ || !queue_.empty(); };
    WaitResult r = wait_until(not_empty_, mutex_, stop, deadline, can_receive);
    if (r != WaitResult::ready || stop.stop_requested()) {
      pass_on(not_empty_, !queue_.empty());
      return Received<T>(r == WaitResult::timed_out ? ReceiveStatus::timed_out : ReceiveStatus::cancelled);
    }
    if (!queue_.empty()) return Received<T>(pop_locked());
    return Received<T>(ReceiveStatus::closed);
  }

  void push_locked(T value) MG_REQUIRES(mutex_) {
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
  }
  T pop_locked() MG_REQUIRES(mutex_) {
    T value = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return value;
  }
  // A waiter that leaves without taking its turn may have consumed the one
  // notification meant for the next waiter; hand it on.
  static void pass_on(CondVarAny& cv, bool condition_holds) {
    if (condition_holds) cv.notify_one();
  }

  const std::size_t capacity_;
  mutable Mutex mutex_;
  CondVarAny not_empty_;
  CondVarAny not_full_;
  std::deque<T> queue_ MG_GUARDED_BY(mutex_);
  bool closed_ MG_GUARDED_BY(mutex_) = false;
};

// A channel shared by its users through reference counting.
template <class T>
std::shared_ptr<Channel<T>> make_channel(std::size_t capacity) {
  return std::make_shared<Channel<T>>(capacity);
}

}  // namespace mg
