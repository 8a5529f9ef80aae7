#include "mongo/driver_threads.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "core/mutex.hpp"

// clang links a sanitizer's runtime into the program itself, where its own
// pthread_create gives way to any other definition: ours would then stand
// before it rather than after, and the threads made would be unknown to
// it. Such builds (the fuzz targets) never cap threads, so they keep the
// sanitizer's. g++ links the runtimes as shared libraries, found after ours.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MG_SANITIZER_RUNTIME_IN_PROGRAM 1
#endif
#endif

namespace mg::mongo {
namespace {

thread_local DriverThreadRefusals refused_here;

#ifndef MG_SANITIZER_RUNTIME_IN_PROGRAM

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using JoinThread = int (*)(pthread_t, void**);

// The definitions that ours stand before: the system's, or a sanitizer's
// that stands before the system's.
CreateThread next_create() {
  static const auto next = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

JoinThread next_join() {
  static const auto next = reinterpret_cast<JoinThread>(dlsym(RTLD_NEXT, "pthread_join"));
  return next;
}

// Whether `code` lies in the driver's library.
bool in_driver(const void* code) {
  static const void* driver_base = [] {
    Dl_info info{};
    void* symbol = dlsym(RTLD_DEFAULT, "mongoc_client_pool_pop");
    return symbol != nullptr && dladdr(symbol, &info) != 0 ? info.dli_fbase : nullptr;
  }();
  Dl_info info{};
  return driver_base != nullptr && dladdr(code, &info) != 0 && info.dli_fbase == driver_base;
}

// The handles given to the driver for threads the system refused: each a
// byte of its own, so never the handle of a thread, until its join.
Mutex refused_mutex;
std::vector<pthread_t> refused_handles MG_GUARDED_BY(refused_mutex);
std::atomic<std::size_t> refused_outstanding{0};

pthread_t refused_handle() {
  auto* byte = new char(0);  // NOLINT(cppcoreguidelines-owning-memory): freed by the handle's join
  const auto handle = reinterpret_cast<pthread_t>(byte);
  MutexLock lock(refused_mutex);
  refused_handles.push_back(handle);
  refused_outstanding.fetch_add(1);
  return handle;
}

// Takes `handle` off the refused ones; false when it is not one.
bool take_refused(pthread_t handle) {
  MutexLock lock(refused_mutex);
  auto it = std::find(refused_handles.begin(), refused_handles.end(), handle);
  if (it == refused_handles.end()) return false;
  refused_handles.erase(it);
  refused_outstanding.fetch_sub(1);
  // A pthread_t is the address refused_handle made.
  delete reinterpret_cast<char*>(handle);  // NOLINT(cppcoreguidelines-owning-memory,performance-no-int-to-ptr)
  return true;
}
#endif  // MG_SANITIZER_RUNTIME_IN_PROGRAM

}  // namespace

DriverThreadRefusals driver_threads_refused_here() { return refused_here; }

}  // namespace mg::mongo

#ifndef MG_SANITIZER_RUNTIME_IN_PROGRAM

// Every thread of the process is made and joined through these two, which
// stand before the system's (see driver_threads.hpp).
extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier, readability-inconsistent-declaration-parameter-name)
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) noexcept {
  using namespace mg::mongo;
  const void* caller = __builtin_return_address(0);
  const CreateThread next = next_create();
  if (next == nullptr) return EAGAIN;
  const int rc = next(thread, attr, start, arg);
  if (rc == 0 || !in_driver(caller)) return rc;
  refused_here.count += 1;
  refused_here.last_error = rc;
  *thread = refused_handle();
  return rc;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier, readability-inconsistent-declaration-parameter-name)
int pthread_join(pthread_t thread, void** value) {
  using namespace mg::mongo;
  if (refused_outstanding.load() != 0 && take_refused(thread)) {
    if (value != nullptr) *value = nullptr;
    return 0;
  }
  const JoinThread next = next_join();
  return next == nullptr ? ESRCH : next(thread, value);
}

}  // extern "C"
#endif  // MG_SANITIZER_RUNTIME_IN_PROGRAM
