#pragma once
// A process of a test's run with a cap on its threads, as the system caps
// them: RLIMIT_NPROC counts every thread of every process of the real user
// (root is never capped), so the capped process first becomes a user that
// owns no other process, and its cap counts its own threads alone.

#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace mg::testing {

// Whether this process was capped (become_capped).
inline std::atomic<bool>& capped_here() {
  static std::atomic<bool> capped{false};
  return capped;
}

}  // namespace mg::testing

// LeakSanitizer's check at a process's exit makes a thread of its own to
// stop the others, which a capped process cannot make: the check is off in a
// capped process (under the sanitizers' build, scripts/asan-tests), and on
// everywhere else. The sanitizer asks for this hook by name; weak, as each
// test source that includes this header defines it.
extern "C" __attribute__((weak)) int
__lsan_is_turned_off() {  // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)
  return mg::testing::capped_here().load() ? 1 : 0;
}

namespace mg::testing {

// Whether this test may make such a process: only root may become another
// user.
inline bool can_cap_threads() { return geteuid() == 0; }

// A user id that no account has, for this test process alone.
inline uid_t capped_uid() { return static_cast<uid_t>(3'900'000'000u + static_cast<unsigned>(getpid()) % 100'000u); }

// In a child process: becomes `uid` (with no groups) with room for
// `threads` threads of that user in all, the caller's own included. False
// when the system refused any of it.
inline bool become_capped(uid_t uid, rlim_t threads) {
  capped_here() = true;
  if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 || setuid(uid) != 0) return false;
  const rlimit cap{threads, threads};
  return setrlimit(RLIMIT_NPROC, &cap) == 0;
}

// Caps process `pid`, which runs as `uid`, at `threads` threads of that
// user in all: through a child that becomes `uid`, since changing the
// limits of another user's process takes a privilege that root in a
// container may lack. False when refused.
inline bool cap_threads_of(pid_t pid, uid_t uid, rlim_t threads) {
  const pid_t helper = fork();
  if (helper == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 || setuid(uid) != 0) _exit(1);
    const rlimit cap{threads, threads};
    _exit(prlimit(pid, RLIMIT_NPROC, &cap, nullptr) == 0 ? 0 : 2);
  }
  int status = 0;
  return helper > 0 && waitpid(helper, &status, 0) == helper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether `uid` may run the program at `path` (every folder on its way
// searchable by others).
inline bool can_run_as(uid_t uid, const char* path) {
  const pid_t helper = fork();
  if (helper == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 || setuid(uid) != 0) _exit(1);
    _exit(access(path, X_OK) == 0 ? 0 : 2);
  }
  int status = 0;
  return helper > 0 && waitpid(helper, &status, 0) == helper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The threads of process `pid` now.
inline std::size_t thread_count(pid_t pid) {
  std::size_t n = 0;
  std::error_code ignored;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ignored), end; it != end;
       it.increment(ignored)) {
    ++n;
  }
  return n;
}

// Runs `body` in a child process that becomes a user of its own with room
// for its one thread only (`before`, run first, may make what needs more);
// the child's exit status: what `body` returns, 120 when the cap was
// refused, -1 when the child did not exit.
template <class Before, class Body>
int status_with_one_thread(Before before, Body body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int ready = before();
    if (ready != 0) _exit(ready);
    if (!become_capped(capped_uid(), 1)) _exit(120);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace mg::testing
