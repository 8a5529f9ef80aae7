#pragma once
// ByteQueue<T>: a closable queue between one reading thread and one
// inserting thread, bounded by the bytes it holds rather than by a count of
// items, so that a file of large documents cannot fill memory however few
// of them fit. An item is always taken when the queue is empty, whatever
// its size, so a single document larger than the bound still passes.
//
// Senders block while the queue holds `max_bytes` or more; receivers while
// it is empty. Both give up on a cancelled token. close() wakes everyone:
// later sends fail with `closed`, receivers first drain what is left. All
// members are safe from any thread.

#include <cstddef>
#include <deque>
#include <utility>

#include "core/cancel.hpp"
#include "core/channel.hpp"
#include "core/mutex.hpp"
#include "core/wait.hpp"

namespace mg::transfer {

template <class T>
class ByteQueue {
 public:
  explicit ByteQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  // `bytes` is what the item holds in memory (its weight in the bound).
  SendResult send(T value, std::size_t bytes, const CancelToken& token) {
    MutexLock lock(mutex_);
    auto can_send = [&]() MG_REQUIRES(mutex_) { return closed_ || items_.empty() || held_ < max_bytes_; };
    WaitResult r = wait_until(not_full_, mutex_, token, no_deadline(), can_send);
    if (closed_) return SendResult::closed;
    if (r != WaitResult::ready) return SendResult::cancelled;
    held_ += bytes;
    items_.emplace_back(std::move(value), bytes);
    not_empty_.notify_one();
    return SendResult::sent;
  }

  Received<T> receive(const CancelToken& token) {
    MutexLock lock(mutex_);
    if (token.is_cancelled()) return Received<T>(ReceiveStatus::cancelled);
    auto can_receive = [&]() MG_REQUIRES(mutex_) { return closed_ || !items_.empty(); };
    WaitResult r = wait_until(not_empty_, mutex_, token, no_deadline(), can_receive);
    if (r != WaitResult::ready || token.is_cancelled()) return Received<T>(ReceiveStatus::cancelled);
    if (items_.empty()) return Received<T>(ReceiveStatus::closed);
    auto [value, bytes] = std::move(items_.front());
    items_.pop_front();
    held_ -= bytes;
    not_full_.notify_one();
    return Received<T>(std::move(value));
  }

  void close() {
    {
      MutexLock lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // The bytes held now.
  std::size_t held() const {
    MutexLock lock(mutex_);
    return held_;
  }

 private:
  const std::size_t max_bytes_;
  mutable Mutex mutex_;
  CondVarAny not_empty_;
  CondVarAny not_full_;
  std::deque<std::pair<T, std::size_t>> items_ MG_GUARDED_BY(mutex_);
  std::size_t held_ MG_GUARDED_BY(mutex_) = 0;
  bool closed_ MG_GUARDED_BY(mutex_) = false;
};

}  // namespace mg::transfer
