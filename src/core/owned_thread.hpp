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
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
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

// For tests: while `fail` is set, the body of an OwnedThread whose name it
// accepts throws as it starts (as a body that fails unexpectedly would).
// Empty: none throws.
void throw_in_threads_for_tests(std::function<bool(std::string_view name)> fail);

namespace detail {
// "noThread" when a test refuses `name`.
Status refused_for_tests(std::string_view name);
// Throws when a test makes the body of `name` throw.
void throw_for_tests(std::string_view name);
}  // namespace detail

// A piece of work's end, for work that one thread runs: the thread calls
// end() as its last act. It also holds what ends the work early (its stop)
// and what the work failed with.
class WorkEnd {
 public:
  void end();
  bool ended() const;
  WaitResult wait(const CancelToken& token, Deadline deadline);

  // The work's stop, run at most once: by its owner (stop()), or at once
  // by fail() or by set_stop() once the work has failed.
  void set_stop(std::function<void()> stop);
  void stop();
  // The work failed with `error`: recorded, and its stop run, so that
  // whoever waits on the work is let go.
  void fail(AppError error);
  std::optional<AppError> failure() const;

 private:
  // The stop, unless it has run or is running; empty otherwise.
  std::function<void()> take_stop() MG_REQUIRES(mutex_);

  mutable Mutex mutex_;
  CondVarAny changed_;
  bool ended_ MG_GUARDED_BY(mutex_) = false;
  std::function<void()> stop_ MG_GUARDED_BY(mutex_);
  bool stop_taken_ MG_GUARDED_BY(mutex_) = false;
  std::optional<AppError> failure_ MG_GUARDED_BY(mutex_);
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
  //
  // A body that throws ends its work visibly, never silently: `on_failure`
  // (when given) is called on the thread with what it threw, as an
  // AppError ("other" with the exception's message, or the AppError it
  // carries), to hand it to whoever waits for the work's results; then the
  // thread's stop runs (set_stop), which closes what they wait on; and the
  // owner finds the error in failure().
  template <class Body, class OnFailure = std::nullptr_t>
  static Result<OwnedThread> start(std::string_view name, Body body, OnFailure on_failure = nullptr) {
    TRY(detail::refused_for_tests(name));
    OwnedThread owned;
    owned.end_ = std::make_shared<WorkEnd>();
    try {
      owned.thread_ = std::thread([name = std::string(name), end = owned.end_, body = std::move(body),
                                   on_failure = std::move(on_failure)]() mutable {
        set_current_thread_name(name);
        try {
          detail::throw_for_tests(name);
          body();
        } catch (...) {
          AppError error = app_error_from_current_exception();
          if constexpr (!std::is_same_v<OnFailure, std::nullptr_t>) on_failure(error);
          end->fail(std::move(error));
        }
        // What the body holds goes before its end is told.
        { [[maybe_unused]] Body gone = std::move(body); }
        { [[maybe_unused]] OnFailure gone = std::move(on_failure); }
        body_ended(*end);
      });
    } catch (const std::system_error& e) {
      return fail(no_thread_error(name, e));
    }
    return owned;
  }

  // What ends the thread's work, run before a join that its owner did not
  // ask for (its destructor, a move over it), and when its body throws:
  // closes what the thread or its consumers may be waiting on, so that
  // neither a way out of the owner's scope nor a failed body leaves anyone
  // waiting forever. Runs at most once, on whichever thread needs it first.
  void set_stop(std::function<void()> stop);

  // A thread was started and not yet joined.
  bool joinable() const { return thread_.joinable(); }
  // Its body has returned (true for no thread).
  bool ended() const;
  // What its body threw, once it has ended; none when it returned.
  std::optional<AppError> failure() const;
  WaitResult wait(const CancelToken& token, Deadline deadline);
  void join();

 private:
  static void body_ended(WorkEnd& end);
  void stop_and_join();

  std::shared_ptr<WorkEnd> end_;
  std::thread thread_;
};

}  // namespace mg
