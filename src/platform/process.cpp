/*
 * Runs a program to its end and collects its output. The spec is turned into argument and
 * environment strings, the child is spawned in a process group of its own with both outputs on
 * pipes, and one poll loop reads them until both close; then the exit status is fetched. The
 * deadline and the token are checked in both phases, and either one kills the whole group. Once
 * the child is spawned, a path that ends the run early through kill_group also reaps it, so no
 * zombie stays behind.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/clock.hpp"
#include "core/system_text.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace mg::platform {
namespace detail {

// The pointers lead into `argv`, so they hold only while this object lives and its strings are
// unchanged. The closing null is how exec finds the end of the list.
std::vector<char*> ExecStrings::argv_ptrs() const {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& s : argv) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::vector<char*> ExecStrings::envp_ptrs() const {
  std::vector<char*> out;
  out.reserve(envp.size() + 1);
  for (const auto& s : envp) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A normal exit sets only the code, a death by signal only the signal.
ExitStatus exit_status_of(int wait_status) {
  ExitStatus out;
  if (WIFEXITED(wait_status)) out.code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) out.signal = WTERMSIG(wait_status);
  return out;
}

ExecStrings exec_strings(const ProcessSpec& spec) {
  ExecStrings out;
  out.argv.push_back(spec.program.string());
  out.argv.insert(out.argv.end(), spec.args.begin(), spec.args.end());
  std::vector<std::pair<std::string, std::string>> vars;
  if (spec.inherit_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      // Split at the first '=', so a value may hold more: "A=b=c" is A with "b=c". An entry
      // without '=' has no name to override and is left out.
      if (eq == std::string_view::npos) continue;
      vars.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& setting : spec.env) {
    // Not a structured binding: clang 14 (the fuzz build) cannot capture one.
    const auto& name = setting.first;
    // Erasing first makes a setting replace the inherited variable instead of adding a second one.
    // A setting without a value only erases, and of two settings for one name the later wins.
    std::erase_if(vars, [&](const auto& v) { return v.first == name; });
    if (setting.second) vars.emplace_back(name, *setting.second);
  }
  out.envp.reserve(vars.size());
  for (auto& [name, value] : vars) out.envp.push_back(name + "=" + value);
  return out;
}

}  // namespace detail

namespace {

using namespace std::chrono_literals;

using Fd = UniqueFd;

// Waits without a limit, so it is meant for a child that has just been killed. A signal that
// interrupts the wait only restarts it.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  std::expected<RunOutput, ProcessError> run(const ProcessSpec& spec, const RunLimits& limits,
                                             const CancelToken& cancel) override {
    auto fail = [](ProcessFailure kind, std::string message) {
      return std::unexpected(ProcessError{kind, std::move(message)});
    };
    if (cancel.is_cancelled()) return fail(ProcessFailure::cancelled, "cancelled");
    Deadline deadline = deadline_after(limits.time_limit);
    auto strings = detail::exec_strings(spec);
    auto argv = strings.argv_ptrs();
    auto envp = strings.envp_ptrs();

    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps these ends out of programs that other threads start meanwhile; a copy held
    // there would keep the pipe from ending.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(ProcessFailure::spawn, system_text(errno));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(ProcessFailure::spawn, system_text(errno));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) return fail(ProcessFailure::spawn, system_text(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies on 1 and 2 do not inherit close-on-exec. They must be made before the closefrom
    // action below, which closes the pipe's own descriptors in the child.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // No descriptor of ours (sockets, terminals, files) beyond 0, 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, default signal handling and an empty signal mask:
    // nothing the application ignores or blocks is passed on.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // 0 makes the child the leader of a new group whose id is its pid, which is what lets
    // kill_group address `-pid`.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // No PATH search is done. The file actions run before the exec, so a relative program path is
    // resolved in the new working directory. The error comes back as the result, not in errno.
    int spawned = ::posix_spawn(&pid, strings.argv[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return fail(ProcessFailure::spawn, strings.argv[0] + ": " + system_text(spawned));
    // While the parent holds a write end, the read end never reports end of file and the loop
    // below would run into the time limit.
    out_write.reset();
    err_write.reset();

    // Reaches the descendants that stayed in the group too; the single pid is the fallback. It
    // must run before the child is reaped, as the pid could belong to another process afterwards.
    auto kill_group = [pid] {
      if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
      reap(pid);
    };
    RunOutput output;
    struct Stream {
      Fd* fd;
      std::string* text;
      bool* truncated;
      bool open = true;
    };
    std::array streams{Stream{&out_read, &output.out, &output.out_truncated},
                       Stream{&err_read, &output.err, &output.err_truncated}};
    // Makes the poll return at once on a cancellation. Declared after `wake`, so it is destroyed
    // before the descriptor is closed.
    CancelCallback on_cancel(cancel, [fd = wake.get()] {
      std::uint64_t one = 1;
      (void)::write(fd, &one, sizeof one);
    });
    std::array<char, 16384> buffer{};
    // Ends when both pipes close, not when the program exits: a descendant that still holds an
    // output keeps the loop going until the time limit.
    while (streams[0].open || streams[1].open) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_now()).count();
      if (left <= 0) {
        kill_group();
        return fail(ProcessFailure::timeout, "timeout");
      }
      // poll skips an entry with descriptor -1, so a closed stream does not wake it again and the
      // indexes stay fixed.
      std::array<pollfd, 3> fds{pollfd{streams[0].open ? out_read.get() : -1, POLLIN, 0},
                                pollfd{streams[1].open ? err_read.get() : -1, POLLIN, 0},
                                pollfd{wake.get(), POLLIN, 0}};
      int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(left, 1000)));
      if (ready < 0 && errno != EINTR) {
        // Saved because kill_group makes system calls that may change errno.
        int e = errno;
        kill_group();
        return fail(ProcessFailure::io, system_text(e));
      }
      if (cancel.is_cancelled()) {
        kill_group();
        return fail(ProcessFailure::cancelled, "cancelled");
      }
      for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!streams[i].open || fds[i].revents == 0) continue;
        ssize_t n = ::read(streams[i].fd->get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          streams[i].open = false;
          continue;
        }
        // Each stream has its own limit, and what exceeds it is read and dropped so that the child
        // does not block on a full pipe. With max_output 10, 8 bytes kept and 5 read, room is 2:
        // two are added and `truncated` is set.
        std::size_t room = limits.max_output - std::min(limits.max_output, streams[i].text->size());
        std::size_t keep = std::min(room, static_cast<std::size_t>(n));
        streams[i].text->append(buffer.data(), keep);
        if (keep < static_cast<std::size_t>(n)) *streams[i].truncated = true;
      }
    }
    // The output has ended; the exit follows at once in all but odd cases
    // (a program that closes its output and keeps running), which the time
    // limit still bounds.
    for (;;) {
      int status = 0;
      // Asked before the token and the deadline, so a program that has already exited returns its
      // result even if it was cancelled just now.
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        output.status = detail::exit_status_of(status);
        return output;
      }
      if (done < 0 && errno != EINTR) return fail(ProcessFailure::io, system_text(errno));
      if (cancel.is_cancelled() || steady_now() >= deadline) {
        kill_group();
        return fail(cancel.is_cancelled() ? ProcessFailure::cancelled : ProcessFailure::timeout,
                    cancel.is_cancelled() ? "cancelled" : "timeout");
      }
      std::this_thread::sleep_for(5ms);
    }
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() { return std::make_unique<PosixProcessRunner>(); }

}  // namespace mg::platform
