/*
 * Runs real programs, /bin/echo and small shell scripts, through the process runner and checks
 * what comes back. A test builds a ProcessSpec, gets a fresh runner from make_process_runner and
 * calls run, which blocks until the program ends or is killed. Runs meant to succeed go through
 * run_ok, which unwraps the output; runs meant to fail call run directly and look at the error's
 * kind. Scripts live in a TempDir that must outlive the run.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing.hpp"

namespace mg::platform {
namespace {

using namespace std::chrono_literals;

// A tiny executable shell script in `dir`.
std::filesystem::path script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  // The temporary stream closes at the end of this statement. That matters because Linux refuses
  // to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0700);
  return path;
}

// A failed run is recorded as a test failure and gives an empty RunOutput, so callers can go on to
// their own checks without touching an error as a value.
RunOutput run_ok(const ProcessSpec& spec, RunLimits limits = {}) {
  auto result = make_process_runner()->run(spec, limits, CancelToken());
  EXPECT_TRUE(result.has_value()) << spec.program << ": " << (result ? "" : result.error().message);
  return result ? *result : RunOutput{};
}

TEST(ProcessRunner, ArgumentsReachTheProgramUninterpreted) {
  // The empty last argument must survive too: echo puts a space before it, hence the space before
  // the line feed in the expected text.
  const std::vector<std::string> args = {"a b", "$HOME", "; echo injected", "*", "'q'", "\"dq\"", "`id`", ""};
  auto out = run_ok({.program = "/bin/echo", .args = args});
  EXPECT_EQ(out.out, "a b $HOME ; echo injected * 'q' \"dq\" `id` \n");
  EXPECT_TRUE(out.status.success());
  EXPECT_TRUE(out.err.empty());
}

TEST(ProcessRunner, EnvironmentWorkingFolderOutputsAndExitCode) {
  testing::TempDir dir;
  ::setenv("MG_PROCESS_TEST_OURS", "inherited", 1);
  // The form ${HOME-unset} prints "unset" only for a variable that does not exist, so an empty
  // HOME would not pass for a removed one.
  auto program =
      script(dir, "probe.sh",
             "pwd\necho \"x=$MG_X\"\necho \"home=${HOME-unset}\"\necho \"ours=${MG_PROCESS_TEST_OURS-unset}\"\n"
             "echo oops >&2\nexit 3\n");
  ProcessSpec spec{.program = program, .cwd = dir.path(), .env = {{"MG_X", "two words"}, {"HOME", std::nullopt}}};
  auto out = run_ok(spec);
  EXPECT_EQ(out.out, dir.path().string() + "\nx=two words\nhome=unset\nours=inherited\n");
  EXPECT_EQ(out.err, "oops\n");
  EXPECT_EQ(out.status.code, 3);
  EXPECT_FALSE(out.status.success());

  // Without inheriting, only the variables given are there.
  spec.inherit_env = false;
  spec.env = {{"MG_X", "only"}};
  auto bare = run_ok(spec);
  EXPECT_EQ(bare.out, dir.path().string() + "\nx=only\nhome=unset\nours=unset\n");
}

TEST(ProcessRunner, OutputBeyondTheCapIsDroppedWithoutBlockingTheProgram) {
  testing::TempDir dir;
  // 200000 bytes on each stream: more than a pipe holds.
  auto program = script(dir, "loud.sh", "head -c 200000 /dev/zero\nhead -c 200000 /dev/zero >&2\necho done >&2\n");
  // A runner that stopped reading at 1000 bytes would leave the script blocked on a full pipe
  // until the 60 s limit; the successful exit shows it was drained.
  auto out = run_ok({.program = program}, RunLimits{60s, 1000});
  EXPECT_EQ(out.out.size(), 1000u);
  EXPECT_EQ(out.err.size(), 1000u);
  EXPECT_TRUE(out.out_truncated);
  EXPECT_TRUE(out.err_truncated);
  EXPECT_TRUE(out.status.success());

  // "hi\n" is exactly 3 bytes, so output that just fills the cap does not count as truncated.
  auto small = run_ok({.program = "/bin/echo", .args = {"hi"}}, RunLimits{60s, 3});
  EXPECT_EQ(small.out, "hi\n");
  EXPECT_FALSE(small.out_truncated);
}

// Whether `pid` has ended (gone, or a zombie waiting for its reaper).
bool ended(const std::string& pid) {
  return testing::wait_until([&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    if (text.empty()) return true;
    // The state letter follows the name in parentheses, which may itself hold parentheses, so the
    // last one is sought. In "123 (sleep) Z" it is at index 10 and the state at 12.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  });
}

TEST(ProcessRunner, TimeLimitAndCancellationKillTheWholeGroup) {
  testing::TempDir dir;
  auto pid_file = dir / "child.pid";
  // The pid is written whole before its file appears: the canceller below
  // acts as soon as it sees the file.
  auto program = script(dir, "stuck.sh",
                        "sleep 30 &\necho $! > '" + pid_file.string() + ".part' && mv '" + pid_file.string() +
                            ".part' '" + pid_file.string() + "'\nwait\n");
  struct Case {
    const char* name;
    bool cancel;
    ProcessFailure kind;
  };
  for (const Case& c :
       {Case{"time limit", false, ProcessFailure::timeout}, Case{"cancelled", true, ProcessFailure::cancelled}}) {
    // A file left by the first case would make the canceller act before the second script has
    // started its child.
    std::filesystem::remove(pid_file);
    CancelToken token;
    std::thread canceller([&] {
      if (!c.cancel) return;
      EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(pid_file); }));
      token.cancel();
    });
    // The cancelled case gets a limit far too long to be what ends it; the other leaves the script
    // 1.5 s to record its child's pid.
    auto result = make_process_runner()->run({.program = program}, RunLimits{c.cancel ? 60000ms : 1500ms}, token);
    // Joined before any ASSERT can return, since destroying a joinable thread terminates the
    // process.
    canceller.join();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    std::string child;
    std::ifstream(pid_file) >> child;
    ASSERT_FALSE(child.empty()) << c.name;
    EXPECT_TRUE(ended(child)) << c.name << ": the grandchild " << child << " still runs";
  }
}

TEST(ProcessRunner, SignalsAndStartFailures) {
  testing::TempDir dir;
  auto killed = run_ok({.program = script(dir, "term.sh", "kill -TERM $$\nsleep 5\n")});
  EXPECT_EQ(killed.status.signal, SIGTERM);
  EXPECT_FALSE(killed.status.code.has_value());

  auto not_executable = dir / "plain.txt";
  std::ofstream(not_executable) << "text";
  struct Case {
    const char* name;
    ProcessSpec spec;
  };
  const Case cases[] = {
      {"missing program", {.program = dir / "nope"}},
      {"not executable", {.program = not_executable}},
      {"missing folder", {.program = "/bin/echo", .cwd = dir / "no-such-folder"}},
  };
  for (const auto& c : cases) {
    auto result = make_process_runner()->run(c.spec, {}, CancelToken());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, ProcessFailure::spawn) << c.name;
    EXPECT_FALSE(result.error().message.empty()) << c.name;
  }
}

}  // namespace
}  // namespace mg::platform
