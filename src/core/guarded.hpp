#pragma once
// Guarded<T>: shared data together with the mutex that protects it.
//
// The data can only be reached through a handle that holds the lock:
//
//   mg::Guarded<std::unordered_map<std::string, Job>> jobs;
//   jobs.lock()->emplace(id, job);                   // locked for one statement
//   auto copy = jobs.with([](auto& m) { return m; });  // locked inside the call
//
// Keep a handle only for a map operation or a copy: never across I/O, a
// driver call, a wait or an event emit. SharedGuarded<T> admits many readers
// at once (read()) and one writer (write()).
//
// The value is MG_GUARDED_BY its mutex: clang's thread-safety analysis checks
// that with() reaches it only under the lock. A handle's lock lives as long
// as the handle, which the analysis cannot follow, so the functions that
// make handles are left out of it.

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "core/mutex.hpp"
#include "core/thread_annotations.hpp"

namespace mg {

// A locked view of a guarded value; `Value` is const for read access.
template <class Value, class Lock>
class GuardedHandle {
 public:
  GuardedHandle(Value& value, Lock lock) : value_(&value), lock_(std::move(lock)) {}
  Value* operator->() const { return value_; }
  Value& operator*() const { return *value_; }
  Value* get() const { return value_; }

 private:
  Value* value_;
  Lock lock_;
};

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The lock is taken before the value is reached.
  GuardedHandle<T, std::unique_lock<Mutex>> lock() MG_NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<Mutex> held(mutex_);
    return {value_, std::move(held)};
  }
  GuardedHandle<const T, std::unique_lock<Mutex>> lock() const MG_NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<Mutex> held(mutex_);
    return {value_, std::move(held)};
  }

  // Calls fn(value) under the lock and returns its result.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    MutexLock guard(mutex_);
    return std::forward<Fn>(fn)(value_);
  }
  template <class Fn>
  decltype(auto) with(Fn&& fn) const {
    MutexLock guard(mutex_);
    return std::forward<Fn>(fn)(static_cast<const T&>(value_));
  }

 private:
  mutable Mutex mutex_;
  T value_ MG_GUARDED_BY(mutex_);
};

template <class T>
class SharedGuarded {
 public:
  template <class... Args>
  explicit SharedGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  SharedGuarded(const SharedGuarded&) = delete;
  SharedGuarded& operator=(const SharedGuarded&) = delete;

  // The lock is taken before the value is reached.
  GuardedHandle<const T, std::shared_lock<SharedMutex>> read() const MG_NO_THREAD_SAFETY_ANALYSIS {
    std::shared_lock<SharedMutex> held(mutex_);
    return {value_, std::move(held)};
  }
  GuardedHandle<T, std::unique_lock<SharedMutex>> write() MG_NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<SharedMutex> held(mutex_);
    return {value_, std::move(held)};
  }

  template <class Fn>
  decltype(auto) with_read(Fn&& fn) const {
    ReadLock guard(mutex_);
    return std::forward<Fn>(fn)(static_cast<const T&>(value_));
  }
  template <class Fn>
  decltype(auto) with_write(Fn&& fn) {
    WriteLock guard(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable SharedMutex mutex_;
  T value_ MG_GUARDED_BY(mutex_);
};

}  // namespace mg
