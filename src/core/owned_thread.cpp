/*
 * Carries the end of a thread's work from the thread to its owner through a WorkEnd that both
 * share by pointer. The thread records a failure, if there is one, then marks the end, wakes
 * waiters and runs the process-wide hook; the owner polls, waits, or stops and joins. A stop is
 * claimed under the WorkEnd's mutex but called after it is released, so it may itself use the
 * WorkEnd. The test switches pair an atomic flag with a function under a mutex.
 */
#include "core/owned_thread.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

namespace mg {
namespace {

std::atomic<ThreadEndHook> thread_end_hook{nullptr};

// What a test refuses; `refusing` spares every start the lock when none.
std::atomic<bool> refusing{false};
Mutex refusal_mutex;
std::function<bool(std::string_view)> refusal MG_GUARDED_BY(refusal_mutex);

// What a test makes throw; `throwing` spares every thread the lock when
// none.
std::atomic<bool> throwing{false};
Mutex throwing_mutex;
std::function<bool(std::string_view)> thrower MG_GUARDED_BY(throwing_mutex);

}  // namespace

void throw_in_threads_for_tests(std::function<bool(std::string_view name)> fail) {
  MutexLock lock(throwing_mutex);
  throwing.store(static_cast<bool>(fail));
  thrower = std::move(fail);
}

void detail::throw_for_tests(std::string_view name) {
  if (!throwing.load()) return;
  MutexLock lock(throwing_mutex);
  // `thrower` is tested again under the lock, since it may have been cleared after the flag was
  // read.
  if (thrower && thrower(name)) throw std::runtime_error("the body of " + std::string(name) + " failed");
}

AppError no_thread_error(std::string_view name, const std::system_error& error) {
  return AppError("noThread").with_param("thread", name).with_detail(error.code());
}

void refuse_threads_for_tests(std::function<bool(std::string_view name)> refuse) {
  MutexLock lock(refusal_mutex);
  refusing.store(static_cast<bool>(refuse));
  refusal = std::move(refuse);
}

Status detail::refused_for_tests(std::string_view name) {
  if (!refusing.load()) return {};
  MutexLock lock(refusal_mutex);
  if (!refusal || !refusal(name)) return {};
  return fail(
      no_thread_error(name, std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))));
}

void set_thread_end_hook(ThreadEndHook hook) { thread_end_hook.store(hook, std::memory_order_release); }

void WorkEnd::end() {
  {
    MutexLock lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool WorkEnd::ended() const {
  MutexLock lock(mutex_);
  return ended_;
}

WaitResult WorkEnd::wait(const CancelToken& token, Deadline deadline) {
  MutexLock lock(mutex_);
  return wait_until(changed_, mutex_, token, deadline, [&]() MG_REQUIRES(mutex_) { return ended_; });
}

// With no stop set, stop_taken_ stays false, so one set later can still run; once one is taken,
// set_stop drops any that follows.
std::function<void()> WorkEnd::take_stop() {
  if (stop_taken_ || !stop_) return {};
  stop_taken_ = true;
  return std::exchange(stop_, nullptr);
}

void WorkEnd::set_stop(std::function<void()> stop) {
  std::function<void()> now;
  {
    MutexLock lock(mutex_);
    if (stop_taken_) return;
    stop_ = std::move(stop);
    // Set after the work failed: it runs now.
    if (failure_) now = take_stop();
  }
  if (now) now();
}

void WorkEnd::stop() {
  std::function<void()> now;
  {
    MutexLock lock(mutex_);
    now = take_stop();
  }
  if (now) now();
}

void WorkEnd::fail(AppError error) {
  std::function<void()> now;
  {
    MutexLock lock(mutex_);
    // Recorded in the same locked step that takes the stop, so a racing set_stop either has its
    // stop taken here or sees the failure.
    failure_ = std::move(error);
    now = take_stop();
  }
  if (now) now();
}

std::optional<AppError> WorkEnd::failure() const {
  MutexLock lock(mutex_);
  return failure_;
}

void OwnedThread::body_ended(WorkEnd& end) {
  // Marked before the hook runs, so a hook that checks ended() already finds this work finished.
  end.end();
  if (ThreadEndHook hook = thread_end_hook.load(std::memory_order_acquire)) hook();
}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    // Our own thread must be joined before thread_ is replaced: assigning over a joinable
    // std::thread calls std::terminate.
    stop_and_join();
    end_ = std::move(other.end_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

OwnedThread::~OwnedThread() { stop_and_join(); }

void OwnedThread::set_stop(std::function<void()> stop) {
  // Without a thread there is nothing to stop.
  if (end_) end_->set_stop(std::move(stop));
}

void OwnedThread::stop_and_join() {
  if (!thread_.joinable()) return;
  // Work that has ended needs no stop; if none was set, the join below simply waits for the body
  // to return.
  if (!ended()) end_->stop();
  thread_.join();
}

bool OwnedThread::ended() const { return !end_ || end_->ended(); }

std::optional<AppError> OwnedThread::failure() const {
  if (!end_) return std::nullopt;
  return end_->failure();
}

WaitResult OwnedThread::wait(const CancelToken& token, Deadline deadline) {
  if (!end_) return WaitResult::ready;
  return end_->wait(token, deadline);
}

void OwnedThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mg
