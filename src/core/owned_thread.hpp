#pragma once
// OwnedThread: one thread whose owner joins it and sees its end without
// blocking; WorkEnd: the end of work that one thread runs.
//
// Threads of the program are made here or by a ThreadSet
// (core/thread_set.hpp), never by std::thread directly
// (scripts/check-bare-threads keeps that): both refuse with an AppError
// ("noThread") when the system cannot make one more thread, instead of
// throwing, and neither ever lets a thread run on after its owner unless a
// keeper takes it over. Every thread is named (the system keeps 15 bytes of
// a name).
//
// Thread-safety: an OwnedThread belongs to one owner at a time; a WorkEnd
// may be used from any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"
#include "core/thread_name.hpp"
#include "core/wait.hpp"

namespace mg {

// "noThread": the system would not make a thread named `name`; its reason
// as detail.
AppError no_thread_error(std::string_view name, const std::system_error& error);

// For tests: while `refuse` is set, a thread whose name it accepts is
// refused as the system refuses one it cannot make (EAGAIN), by
// OwnedThread::start and ThreadSet::start alike. Empty: none refused.
void refuse_threads_for_tests(std::function<bool(std::string_view name)> refuse);

namespace detail {
// "noThread" when a test refuses `name`.
Status refused_for_tests(std::string_view name);
}  // namespace detail

// A piece of work's end, for work that one thread runs: the thread calls
// end() as its last act.
class WorkEnd {
 public:
  void end();
  bool ended() const;
  WaitResult wait(const CancelToken& token, Deadline deadline);

 private:
  mutable Mutex mutex_;
  CondVarAny changed_;
  bool ended_ MG_GUARDED_BY(mutex_) = false;
};

// Called on an owned thread once its body has returned and its end is
// marked, so that whoever keeps threads that others let go of (the keeper
// of left work) looks again. One hook for the process; null: none.
using ThreadEndHook = void (*)();
void set_thread_end_hook(ThreadEndHook hook);

// A thread whose end its owner can see without blocking. Destroying one
// that runs joins it: its owner ends its work first, or hands it over.
class OwnedThread {
 public:
  OwnedThread() = default;
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread();

  // Runs `body()` on a new thread named `name`. "noThread" when the system
  // makes no thread: `body` is then destroyed unrun, on the caller's thread.
  template <class Body>
  static Result<OwnedThread> start(std::string_view name, Body body) {
    TRY(detail::refused_for_tests(name));
    OwnedThread owned;
    owned.end_ = std::make_shared<WorkEnd>();
    try {
      owned.thread_ = std::thread([name = std::string(name), end = owned.end_, body = std::move(body)]() mutable {
        set_current_thread_name(name);
        try {
          body();
        } catch (...) {
          // A body's failure ends only its thread; the body reports its
          // own failures to its owner.
        }
        // What the body holds goes before its end is told.
        { [[maybe_unused]] Body gone = std::move(body); }
        body_ended(*end);
      });
    } catch (const std::system_error& e) {
      return fail(no_thread_error(name, e));
    }
    return owned;
  }

  // What ends the thread's work, run before a join that its owner did not
  // ask for (its destructor, a move over it): closes what the thread may be
  // waiting on, so that a way out of the owner's scope never waits forever.
  void set_stop(std::function<void()> stop) { stop_ = std::move(stop); }

  // A thread was started and not yet joined.
  bool joinable() const { return thread_.joinable(); }
  // Its body has returned (true for no thread).
  bool ended() const;
  WaitResult wait(const CancelToken& token, Deadline deadline);
  void join();

 private:
  static void body_ended(WorkEnd& end);
  void stop_and_join();

  std::shared_ptr<WorkEnd> end_;
  std::function<void()> stop_;
  std::thread thread_;
};

}  // namespace mg
