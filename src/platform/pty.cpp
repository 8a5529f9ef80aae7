#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/mutex.hpp"
#include "core/system_text.hpp"
#include "platform/unique_fd.hpp"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace mg::platform {
namespace {

// In the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void child_fail(int report_fd) {
  int e = errno;
  (void)::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

[[noreturn]] void run_child(const char* program, char* const* argv, char* const* envp, const char* cwd, int report_fd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  // Descriptors of ours (sockets, files, other terminals) end at exec; the
  // report pipe already does.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (cwd != nullptr && ::chdir(cwd) != 0) child_fail(report_fd);
  ::execve(program, argv, envp);
  child_fail(report_fd);
}

class PosixPtySession final : public PtySession {
 public:
  PosixPtySession(pid_t pid, UniqueFd master, UniqueFd wake)
      : pid_(pid),
        master_(std::move(master)),
        wake_(std::move(wake)),
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

  ~PosixPtySession() override {
    shutdown();
    kill();
    wait();
  }

  int pid() const override { return pid_; }

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    for (;;) {
      // After shutdown() what the program wrote before it is still read
      // (its last words, however late the reader comes to them), up to
      // kDrainLimit bytes, so that a process that keeps writing cannot hold
      // the reader.
      if (shut_ && drained_ >= kDrainLimit) return 0;
      // The master is non-blocking: read what is there first, and wait only
      // when nothing is (one call per chunk while output streams).
      ssize_t n = ::read(master_.get(), buffer.data(), buffer.size());
      if (n >= 0) {
        if (shut_) drained_ += static_cast<std::size_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno == EINTR) continue;
      // EIO: every process on the terminal has closed it.
      if (errno == EIO) return 0;
      if (errno != EAGAIN) return std::unexpected(system_text(errno));
      if (shut_) return 0;
      auto ready = ready_for(POLLIN);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return 0;
    }
  }

  bool write(std::string_view data) override {
    while (!data.empty()) {
      auto ready = ready_for(POLLOUT);
      if (!ready || !*ready) return false;
      ssize_t n = ::write(master_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool resize(PtySize size) override {
    if (shut_) return false;
    winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    return ::ioctl(master_.get(), TIOCSWINSZ, &ws) == 0;
  }

  ExitStatus wait() override {
    {
      MutexLock lock(mutex_);
      if (status_) return *status_;
    }
    // Waits without reaping, so that the process id stays ours (and kill()
    // cannot reach a stranger) until the reap below, under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    MutexLock lock(mutex_);
    if (!status_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = detail::exit_status_of(status);
    }
    return *status_;
  }

  void kill() override {
    MutexLock lock(mutex_);
    if (status_) return;
    if (pidfd_.valid()) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    // The group's id is the program's, which stays ours while it is unreaped.
    if (::kill(-pid_, SIGKILL) != 0 && !pidfd_.valid()) ::kill(pid_, SIGKILL);
  }

  bool echoes_input() override {
    if (shut_) return false;
    termios attributes{};
    // On Linux the master side reports the terminal's own settings.
    if (::tcgetattr(master_.get(), &attributes) != 0) return false;
    return (attributes.c_lflag & ECHO) != 0;
  }

  void shutdown() override {
    if (shut_.exchange(true)) return;
    std::uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
  }

 private:
  // Waits until the master is ready for `events` (true) or shutdown() was
  // called (false).
  std::expected<bool, std::string> ready_for(short events) {
    for (;;) {
      if (shut_) return false;
      pollfd fds[2] = {{master_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_text(errno));
      }
      if (fds[1].revents != 0 || shut_) return false;
      // POLLHUP or POLLERR: the read or write that follows reports it.
      if (fds[0].revents != 0) return true;
    }
  }

  const pid_t pid_;
  UniqueFd master_;
  UniqueFd wake_;
  UniqueFd pidfd_;  // -1 when the kernel has no pidfd
  std::atomic<bool> shut_{false};
  // Bytes read after shutdown(); only the one reading thread touches it.
  static constexpr std::size_t kDrainLimit = 1u << 20;
  std::size_t drained_ = 0;
  Mutex mutex_;  // guards status_ and the reap
  std::optional<ExitStatus> status_ MG_GUARDED_BY(mutex_);
};

class PosixPtySpawner final : public PtySpawner {
 public:
  std::expected<std::unique_ptr<PtySession>, PtyError> open(const ProcessSpec& spec, PtySize size) override {
    auto strings = detail::exec_strings(spec);
    auto argv = strings.argv_ptrs();
    auto envp = strings.envp_ptrs();
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();
    const char* cwd_ptr = spec.cwd ? cwd.c_str() : nullptr;

    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return std::unexpected(PtyError{PtyFailure::pty, system_text(errno)});
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(PtyError{PtyFailure::pty, system_text(errno)});
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);

    winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    int master_fd = -1;
    pid_t pid = ::forkpty(&master_fd, nullptr, nullptr, &ws);
    if (pid < 0) return std::unexpected(PtyError{PtyFailure::pty, system_text(errno)});
    if (pid == 0) run_child(strings.argv[0].c_str(), argv.data(), envp.data(), cwd_ptr, report_write.get());

    UniqueFd master(master_fd);
    report_write.reset();
    int child_errno = 0;
    ssize_t n = 0;
    do {
      n = ::read(report_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(PtyError{PtyFailure::spawn, strings.argv[0] + ": " + system_text(child_errno)});
    }
    ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
    return std::make_unique<PosixPtySession>(pid, std::move(master), std::move(wake));
  }
};

}  // namespace

std::unique_ptr<PtySpawner> make_pty_spawner() { return std::make_unique<PosixPtySpawner>(); }

}  // namespace mg::platform
