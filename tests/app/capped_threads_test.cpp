// The program under a cap on its threads, as the system caps them: the
// threads its exit needs are made at start, so a termination signal that
// comes when the system makes no more threads still ends it in order with
// its status; and a start that gets no thread at all ends with a message
// and a status, never an abort.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "served_program.hpp"
#include "testing.hpp"
#include "thread_cap.hpp"

namespace mg::app {
namespace {

using namespace std::chrono_literals;

// How many threads of process `pid` have a name that starts with `prefix`.
std::size_t threads_named(pid_t pid, const std::string& prefix) {
  std::size_t count = 0;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) ++count;
  }
  return count;
}

// `mossgate --serve` run as a user of its own, with room for `threads`
// threads from its start; its standard output and error are read by the
// test.
class CappedProgram {
 public:
  CappedProgram(const std::filesystem::path& data_dir, rlim_t threads) {
    const uid_t uid = mg::testing::capped_uid();
    std::error_code ignored;
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, ignored);
    if (chown(data_dir.c_str(), uid, static_cast<gid_t>(uid)) != 0) return;
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      setenv("MOSSGATE_DATA_DIR", data_dir.c_str(), 1);
      if (!mg::testing::become_capped(uid, threads)) _exit(120);
      execl(MG_MOSSGATE_BIN, MG_MOSSGATE_BIN, "--serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
  }
  CappedProgram(const CappedProgram&) = delete;
  CappedProgram& operator=(const CappedProgram&) = delete;
  ~CappedProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
    if (err_ != nullptr) std::fclose(err_);
  }

  pid_t pid() const { return pid_; }

  // The first line of its standard output ("" when it ended first).
  std::string first_line() {
    char line[512] = {0};
    if (out_ == nullptr || std::fgets(line, sizeof line, out_) == nullptr) return {};
    return line;
  }

  // Everything it wrote on its standard error (once it has ended).
  std::string error_text() {
    std::string text;
    char buffer[512];
    while (err_ != nullptr && std::fgets(buffer, sizeof buffer, err_) != nullptr) text += buffer;
    return text;
  }

  // Its wait status once it has ended within `bound`; -1 otherwise.
  int wait_end(std::chrono::milliseconds bound) {
    const int status = mg::bench::wait_for_end(pid_, bound);
    if (status != -1) ended_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  bool ended_ = false;
};

// Why this test cannot run here; empty when it can.
std::string cannot_cap() {
  if (!mg::testing::can_cap_threads()) return "only root can run a process as a user of its own";
  if (!mg::testing::can_run_as(mg::testing::capped_uid(), MG_MOSSGATE_BIN))
    return "the program is not open to other users";
  return {};
}

// The threads that process `pid` holds once none has come or gone for half
// a second.
std::size_t held_threads(pid_t pid) {
  std::size_t held = mg::testing::thread_count(pid);
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = mg::testing::thread_count(pid);
    still = now == held ? still + 1 : 0;
    held = now;
  }
  return held;
}

std::string describe(int status) {
  if (status == -1) return "still running";
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

// Started with room to spare, then capped at the threads it holds: the
// termination signal ends it in order, with status 0, within the exit's
// bound.
TEST(CappedThreads, ATerminationWhenNoThreadIsLeftEndsTheProgramInOrder) {
  if (const std::string why = cannot_cap(); !why.empty()) GTEST_SKIP() << why;
  mg::testing::TempDir dir;
  CappedProgram program(dir.path(), 4096);
  ASSERT_GT(program.pid(), 0);
  const std::string address = program.first_line();
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address << program.error_text();
  // What the exit needs exists before it is needed.
  EXPECT_EQ(threads_named(program.pid(), "mg-exit-watch"), 1u);
  EXPECT_EQ(threads_named(program.pid(), "mg-left-work"), 1u);
  ASSERT_TRUE(mg::testing::cap_threads_of(program.pid(), mg::testing::capped_uid(), held_threads(program.pid())));
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  // The exit's grace, and time for a loaded machine.
  const int status = program.wait_end(3s + 5s);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status) << "\n"
                                                                             << program.error_text();
}

// Capped at the threads it holds once a first call has given its calls a
// worker: a connect finds no thread for the driver's watch of its server
// and fails at once with "noThread", as often as it is tried, and the
// program lives on and ends in order.
TEST(CappedThreads, AConnectWhenTheDriverGetsNoThreadFailsWithNoThreadAndTheProgramLives) {
  if (const std::string why = cannot_cap(); !why.empty()) GTEST_SKIP() << why;
  mg::testing::TempDir dir;
  CappedProgram program(dir.path(), 4096);
  ASSERT_GT(program.pid(), 0);
  const std::string address = program.first_line();
  int port = 0;
  char token[256] = {0};
  ASSERT_EQ(std::sscanf(address.c_str(), "http://127.0.0.1:%d/#token=%255s", &port, token), 2) << address;
  ASSERT_EQ(mg::testing::call_program(port, token, "list_active_connections", mg::Json::object()).first, 200);
  ASSERT_TRUE(mg::testing::cap_threads_of(program.pid(), mg::testing::capped_uid(), held_threads(program.pid())));
  for (int i = 0; i < 3; ++i) {
    // Nothing listens there: with its watch, the connect would fail only
    // when its selection time is out, as "mongo.unreachable".
    const auto [status, reply] = mg::testing::call_program(
        port, token, "connect", {{"uri", "mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=3000"}});
    EXPECT_EQ(reply.value("code", ""), "noThread") << status << " " << reply.dump();
  }
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  const int status = program.wait_end(3s + 5s);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status) << "\n"
                                                                             << program.error_text();
}

// Too few threads to start, each of the start's own threads refused in
// turn (the window's libraries may take one as they load): the start says
// why on standard error and ends with a status.
TEST(CappedThreads, AStartWithTooFewThreadsEndsWithAMessageAndAStatus) {
  if (const std::string why = cannot_cap(); !why.empty()) GTEST_SKIP() << why;
  for (rlim_t threads = 2; threads <= 6; ++threads) {
    SCOPED_TRACE("threads: " + std::to_string(threads));
    mg::testing::TempDir dir;
    CappedProgram program(dir.path(), threads);
    ASSERT_GT(program.pid(), 0);
    EXPECT_EQ(program.first_line(), "");
    const int status = program.wait_end(20s);
    const std::string said = program.error_text();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << describe(status) << "\n" << said;
    EXPECT_TRUE(said.find("noThread") != std::string::npos || said.find("unable to create thread") != std::string::npos)
        << said;
  }
}

}  // namespace
}  // namespace mg::app
