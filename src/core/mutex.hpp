#pragma once
// Mutexes that clang's thread-safety analysis knows (core/thread_annotations.hpp):
// std::mutex and std::shared_mutex with the capability attributes that
// libstdc++ leaves out, scoped locks for them, and condition variables that
// wait on a Mutex.
//
//   mg::Mutex mutex_;
//   mg::CondVar changed_;
//   int count_ MG_GUARDED_BY(mutex_);
//   { mg::MutexLock lock(mutex_); ++count_; }
//   changed_.notify_all();
//   { mg::MutexLock lock(mutex_);
//     changed_.wait(mutex_, [&]() MG_REQUIRES(mutex_) { return count_ > 0; }); }
//
// A wait names the Mutex it releases, which the caller must hold (checked).
// A predicate that reads guarded members says so with MG_REQUIRES, as above:
// the analysis checks its body as if the lock were held, and it runs only
// with the lock held.
//
// Thread-safety: as std::mutex, std::shared_mutex, std::condition_variable
// and std::condition_variable_any.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <utility>

#include "core/thread_annotations.hpp"

namespace mg {

class MG_CAPABILITY("mutex") Mutex {
 public:
  void lock() MG_ACQUIRE() { mutex_.lock(); }
  void unlock() MG_RELEASE() { mutex_.unlock(); }
  bool try_lock() MG_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  friend class CondVarAny;
  std::mutex mutex_;
};

class MG_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() MG_ACQUIRE() { mutex_.lock(); }
  void unlock() MG_RELEASE() { mutex_.unlock(); }
  void lock_shared() MG_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() MG_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a Mutex for its scope; unlock() and lock() release and take it again
// within the scope.
class MG_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) MG_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() MG_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() MG_RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() MG_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// Holds a SharedMutex for writing for its scope.
class MG_SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(SharedMutex& mutex) MG_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriteLock() MG_RELEASE() { mutex_.unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex for reading for its scope.
class MG_SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(SharedMutex& mutex) MG_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~ReadLock() MG_RELEASE() { mutex_.unlock_shared(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  SharedMutex& mutex_;
};

namespace detail {

// Lends the std::mutex of a Mutex its caller holds to a standard wait, which
// releases it while it waits and holds it again before it returns or throws;
// the caller still holds it afterwards.
class LentLock {
 public:
  explicit LentLock(std::mutex& mutex) : lock_(mutex, std::adopt_lock) {}
  ~LentLock() { lock_.release(); }
  LentLock(const LentLock&) = delete;
  LentLock& operator=(const LentLock&) = delete;

  std::unique_lock<std::mutex>& get() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace detail

// std::condition_variable over a Mutex. Every wait requires `mutex` held,
// releases it while blocked and holds it again on return. Waits with a
// predicate loop over spurious wake-ups and return its last value; the
// others may wake spuriously, as std's do.
//
// The bodies are outside the analysis: they call a predicate whose
// MG_REQUIRES names the caller's mutex, which the analysis cannot match to
// the `mutex` parameter here. The caller's side, holding `mutex`, is checked.
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(Mutex& mutex) MG_REQUIRES(mutex) {
    detail::LentLock lock(mutex.mutex_);
    cv_.wait(lock.get());
  }
  template <class Pred>
  void wait(Mutex& mutex, Pred pred) MG_REQUIRES(mutex) MG_NO_THREAD_SAFETY_ANALYSIS {
    detail::LentLock lock(mutex.mutex_);
    cv_.wait(lock.get(), std::move(pred));
  }

  template <class Clock, class Duration>
  std::cv_status wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& at) MG_REQUIRES(mutex) {
    detail::LentLock lock(mutex.mutex_);
    return cv_.wait_until(lock.get(), at);
  }
  template <class Clock, class Duration, class Pred>
  bool wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& at, Pred pred)
      MG_REQUIRES(mutex) MG_NO_THREAD_SAFETY_ANALYSIS {
    detail::LentLock lock(mutex.mutex_);
    return cv_.wait_until(lock.get(), at, std::move(pred));
  }

  // As wait_until, `time` from now on the steady clock.
  template <class Rep, class Period>
  std::cv_status wait_for(Mutex& mutex, const std::chrono::duration<Rep, Period>& time) MG_REQUIRES(mutex) {
    return wait_until(mutex, from_now(time));
  }
  template <class Rep, class Period, class Pred>
  bool wait_for(Mutex& mutex, const std::chrono::duration<Rep, Period>& time, Pred pred) MG_REQUIRES(mutex) {
    return wait_until(mutex, from_now(time), std::move(pred));
  }

 private:
  template <class Rep, class Period>
  static std::chrono::steady_clock::time_point from_now(const std::chrono::duration<Rep, Period>& time) {
    return std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(time);
  }

  std::condition_variable cv_;
};

// std::condition_variable_any over a Mutex, for waits that a std::stop_token
// also ends (a CancelToken's, see core/wait.hpp): those return the
// predicate's value when woken by a stop, as std's do. Otherwise as CondVar,
// which is cheaper where no stop is needed.
class CondVarAny {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  template <class Pred>
  void wait(Mutex& mutex, Pred pred) MG_REQUIRES(mutex) MG_NO_THREAD_SAFETY_ANALYSIS {
    detail::LentLock lock(mutex.mutex_);
    cv_.wait(lock.get(), std::move(pred));
  }
  template <class Pred>
  bool wait(Mutex& mutex, std::stop_token stop, Pred pred) MG_REQUIRES(mutex) MG_NO_THREAD_SAFETY_ANALYSIS {
    detail::LentLock lock(mutex.mutex_);
    return cv_.wait(lock.get(), std::move(stop), std::move(pred));
  }
  template <class Clock, class Duration, class Pred>
  bool wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& at, Pred pred)
      MG_REQUIRES(mutex) MG_NO_THREAD_SAFETY_ANALYSIS {
    detail::LentLock lock(mutex.mutex_);
    return cv_.wait_until(lock.get(), at, std::move(pred));
  }
  template <class Clock, class Duration, class Pred>
  bool wait_until(Mutex& mutex, std::stop_token stop, const std::chrono::time_point<Clock, Duration>& at, Pred pred)
      MG_REQUIRES(mutex) MG_NO_THREAD_SAFETY_ANALYSIS {
    detail::LentLock lock(mutex.mutex_);
    return cv_.wait_until(lock.get(), std::move(stop), at, std::move(pred));
  }

 private:
  std::condition_variable_any cv_;
};

}  // namespace mg
