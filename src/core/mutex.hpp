#pragma once
// Mutexes that clang's thread-safety analysis knows (core/thread_annotations.hpp):
// std::mutex and std::shared_mutex with the capability attributes that
// libstdc++ leaves out, and scoped locks for them.
//
//   mg::Mutex mutex_;
//   int count_ MG_GUARDED_BY(mutex_);
//   { mg::MutexLock lock(mutex_); ++count_; }
//
// Thread-safety: as std::mutex and std::shared_mutex.

#include <mutex>
#include <shared_mutex>

#include "core/thread_annotations.hpp"

namespace mg {

class MG_CAPABILITY("mutex") Mutex {
 public:
  void lock() MG_ACQUIRE() { mutex_.lock(); }
  void unlock() MG_RELEASE() { mutex_.unlock(); }
  bool try_lock() MG_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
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

}  // namespace mg
