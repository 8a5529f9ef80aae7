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

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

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

template <class T, class Mutex = std::mutex>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  GuardedHandle<T, std::unique_lock<Mutex>> lock() { return {value_, std::unique_lock<Mutex>(mutex_)}; }
  GuardedHandle<const T, std::unique_lock<Mutex>> lock() const { return {value_, std::unique_lock<Mutex>(mutex_)}; }

  // Calls fn(value) under the lock and returns its result.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard<Mutex> guard(mutex_);
    return std::forward<Fn>(fn)(value_);
  }
  template <class Fn>
  decltype(auto) with(Fn&& fn) const {
    std::lock_guard<Mutex> guard(mutex_);
    return std::forward<Fn>(fn)(static_cast<const T&>(value_));
  }

 private:
  mutable Mutex mutex_;
  T value_;
};

template <class T>
class SharedGuarded {
 public:
  template <class... Args>
  explicit SharedGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  SharedGuarded(const SharedGuarded&) = delete;
  SharedGuarded& operator=(const SharedGuarded&) = delete;

  GuardedHandle<const T, std::shared_lock<std::shared_mutex>> read() const {
    return {value_, std::shared_lock<std::shared_mutex>(mutex_)};
  }
  GuardedHandle<T, std::unique_lock<std::shared_mutex>> write() {
    return {value_, std::unique_lock<std::shared_mutex>(mutex_)};
  }

  template <class Fn>
  decltype(auto) with_read(Fn&& fn) const {
    std::shared_lock<std::shared_mutex> guard(mutex_);
    return std::forward<Fn>(fn)(static_cast<const T&>(value_));
  }
  template <class Fn>
  decltype(auto) with_write(Fn&& fn) {
    std::unique_lock<std::shared_mutex> guard(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace mg
