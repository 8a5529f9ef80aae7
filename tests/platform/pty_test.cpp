#include "platform/pty.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

#include "testing.hpp"

namespace mg::platform {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<PtySession> open_ok(const ProcessSpec& spec, PtySize size = {}) {
  auto session = make_pty_spawner()->open(spec, size);
  EXPECT_TRUE(session.has_value()) << spec.program << ": " << (session ? "" : session.error().message);
  return session ? std::move(*session) : nullptr;
}

// Reads until `done(text)` holds or the output ends; a watchdog ends a read
// that would otherwise hang the test.
std::string read_until(PtySession& session, const std::function<bool(const std::string&)>& done) {
  std::string text;
  std::promise<void> finished;
  auto finished_future = finished.get_future();
  std::thread watchdog([&] {
    if (finished_future.wait_for(20s) == std::future_status::timeout) session.shutdown();
  });
  std::array<char, 4096> buffer{};
  while (!done(text)) {
    auto n = session.read(buffer);
    if (!n || *n == 0) break;
    text.append(buffer.data(), *n);
  }
  finished.set_value();
  watchdog.join();
  return text;
}

std::string read_to_end(PtySession& session) {
  return read_until(session, [](const std::string&) { return false; });
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Pty, OutputArgumentsEnvironmentAndWorkingFolder) {
  testing::TempDir dir;
  auto echo = open_ok({"/bin/echo", {"$HOME", "a;b", "`id`"}});
  ASSERT_TRUE(echo);
  // The terminal turns the line feed into a carriage return and line feed.
  EXPECT_EQ(read_to_end(*echo), "$HOME a;b `id`\r\n");
  EXPECT_EQ(echo->wait().code, 0);

  auto probe = open_ok(
      {"/bin/sh", {"-c", "pwd; echo \"x=$MG_X\"; test -t 0 && echo tty"}, dir.path(), true, {{"MG_X", "set here"}}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(read_to_end(*probe), dir.path().string() + "\r\nx=set here\r\ntty\r\n");
  EXPECT_EQ(probe->wait().code, 0);
}

TEST(Pty, WritesReachTheProgramAndItsExitCodeComesBack) {
  auto cat = open_ok({"/bin/cat"});
  ASSERT_TRUE(cat);
  ASSERT_TRUE(cat->write("ping\n"));
  // Once echoed by the terminal, once written back by cat.
  auto text = read_until(*cat, [](const std::string& t) { return count(t, "ping\r\n") >= 2; });
  EXPECT_EQ(count(text, "ping\r\n"), 2u) << text;
  ASSERT_TRUE(cat->write("\x04"));  // end of input
  read_to_end(*cat);
  EXPECT_EQ(cat->wait().code, 0);
  EXPECT_EQ(cat->wait().code, 0);  // the same again

  auto three = open_ok({"/bin/sh", {"-c", "exit 3"}});
  ASSERT_TRUE(three);
  read_to_end(*three);
  ExitStatus status = three->wait();
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.signal.has_value());
}

TEST(Pty, ResizeIsSeenByTheProgram) {
  auto sh = open_ok({"/bin/sh", {"-c", "stty size; read x; stty size"}}, PtySize{100, 30});
  ASSERT_TRUE(sh);
  auto first = read_until(*sh, [](const std::string& t) { return t.find("30 100\r\n") != std::string::npos; });
  EXPECT_NE(first.find("30 100\r\n"), std::string::npos) << first;
  ASSERT_TRUE(sh->resize(PtySize{132, 50}));
  ASSERT_TRUE(sh->write("\n"));
  auto rest = read_to_end(*sh);
  EXPECT_NE(rest.find("50 132\r\n"), std::string::npos) << rest;
  EXPECT_EQ(sh->wait().code, 0);
}

TEST(Pty, KillAndShutdown) {
  auto sleeper = open_ok({"/bin/sleep", {"30"}});
  ASSERT_TRUE(sleeper);
  // A blocked read ends when the session shuts down.
  auto reader = std::async(std::launch::async, [&] {
    std::array<char, 64> buffer{};
    return sleeper->read(buffer);
  });
  std::this_thread::sleep_for(50ms);
  sleeper->shutdown();
  auto n = reader.get();
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE(sleeper->write("x"));
  EXPECT_FALSE(sleeper->resize(PtySize{10, 10}));

  sleeper->kill();
  ExitStatus status = sleeper->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  sleeper->kill();  // after the wait: nothing to reach

  // Destroying a session kills its program.
  auto dropped = open_ok({"/bin/sleep", {"30"}});
  ASSERT_TRUE(dropped);
  int pid = dropped->pid();
  dropped.reset();
  EXPECT_NE(::kill(pid, 0), 0);
}

// What the program wrote before the session shut down is still read, however
// late the reader comes to it; a program that keeps writing is read for a
// bounded amount only.
TEST(Pty, OutputWrittenBeforeAShutdownIsStillRead) {
  auto last_words = open_ok({"/bin/sh", {"-c", "echo last words"}});
  ASSERT_TRUE(last_words);
  EXPECT_EQ(last_words->wait().code, 0);
  last_words->shutdown();
  EXPECT_EQ(read_to_end(*last_words), "last words\r\n");

  auto endless = open_ok({"/usr/bin/yes", {}});
  ASSERT_TRUE(endless);
  ASSERT_FALSE(read_until(*endless, [](const std::string& text) { return text.size() >= 4; }).empty());
  endless->shutdown();
  const std::string after = read_to_end(*endless);
  EXPECT_LE(after.size(), (1u << 20) + 4096u);
  endless->kill();
}

TEST(Pty, StartFailures) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    ProcessSpec spec;
  };
  const Case cases[] = {
      {"missing program", {dir / "nope"}},
      {"missing folder", {"/bin/echo", {}, dir / "no-such-folder"}},
  };
  for (const auto& c : cases) {
    auto session = make_pty_spawner()->open(c.spec, {});
    ASSERT_FALSE(session.has_value()) << c.name;
    EXPECT_EQ(session.error().kind, PtyFailure::spawn) << c.name;
    EXPECT_FALSE(session.error().message.empty()) << c.name;
  }
}

TEST(Pty, TellsWhetherTheTerminalEchoes) {
  // Echo on until the program turns it off, as a password prompt does.
  auto program = open_ok({"/bin/sh", {"-c", "read go; stty -echo; echo off; read done"}});
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->echoes_input());
  ASSERT_TRUE(program->write("go\n"));
  read_until(*program, [](const std::string& t) { return t.find("off\r\n") != std::string::npos; });
  EXPECT_FALSE(program->echoes_input());
  ASSERT_TRUE(program->write("x\n"));
  read_to_end(*program);
  EXPECT_EQ(program->wait().code, 0);
  program->shutdown();
  EXPECT_FALSE(program->echoes_input());
}

}  // namespace
}  // namespace mg::platform
