// Terminal sessions on real pseudo terminals, with scripts standing in for
// mongosh (the real one runs in mongosh_server_test.cpp).

#include "terminal/session.hpp"

#include <gtest/gtest.h>

#include "terminal/shell_state.hpp"
#include "terminal_support.hpp"
#include "thread_names.hpp"

namespace mg::terminal {
namespace {

using namespace std::chrono_literals;
using testing::SessionHarness;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ShellSession, TypesTheDecodedPasswordAtTheColouredSplitPromptAndReportsTheExitCode) {
  SessionHarness h;
  // The prompt comes coloured and in two writes; the terminal does not echo
  // while mongosh reads a password.
  h.install_fake(
      "echo \"args:$1 $2 $#\"\n"
      "stty -echo\n"
      "printf '\\033[32mEnter pass'; sleep 0.3; printf 'word: \\033[0m'\n"
      "read pw\n"
      "stty echo\n"
      "[ \"$pw\" = 'p@ss w' ] && echo typed-ok\n"
      "exit 3\n");
  auto id = h.open("mongodb://user1:p%40ss%20w@127.0.0.1:1/?tls=false");
  ASSERT_OK(id);
  EXPECT_EQ(id->size(), 36u);
  auto closed = h.wait_closed();
  ASSERT_FALSE(closed.is_null()) << h.output();
  EXPECT_EQ(closed, mg::Json::parse(R"({"kind":"closed","code":3})"));
  std::string out = h.output();
  EXPECT_TRUE(contains(out, "args:mongodb://user1@127.0.0.1:1/?tls=false --quiet 2")) << out;
  EXPECT_TRUE(contains(out, "typed-ok")) << out;
  EXPECT_FALSE(contains(out, "p@ss")) << out;
  // "closed" removes the session, just after it is sent.
  EXPECT_TRUE(mg::testing::wait_until([&] { return h.shells()->size() == 0u; }, 5s)) << h.shells()->size();
  // A later write with the old id does nothing.
  write_shell_session(*h.shells(), *id, "ignored\r");
  resize_shell_session(*h.shells(), *id, 10, 10);
  close_shell_session(*h.shells(), *id);
}

TEST(ShellSession, AnEnterBeforeThePromptDisarmsThePassword) {
  SessionHarness h;
  h.install_fake(
      "stty -echo\n"
      "read first\n"
      "printf 'Enter password: '\n"
      "read pw\n"
      "stty echo\n"
      "echo \"first:${#first} pw:$pw.\"\n");
  auto id = h.open("mongodb://u:secret@127.0.0.1:1/");
  ASSERT_OK(id);
  write_shell_session(*h.shells(), *id, "\r");
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "Enter password: "); })) << h.output();
  // The session reads a prompt before it shows it: a password it would type
  // is queued ahead of the user's line, which then reaches the password read.
  write_shell_session(*h.shells(), *id, "typed-by-user\r");
  ASSERT_FALSE(h.wait_closed().is_null());
  EXPECT_TRUE(contains(h.output(), "first:0 pw:typed-by-user.")) << h.output();
}

TEST(ShellSession, ALineFeedAloneKeepsThePasswordArmed) {
  SessionHarness h;
  h.install_fake(
      "stty -echo\n"
      "read first\n"
      "printf 'Enter password: '\n"
      "read pw\n"
      "stty echo\n"
      "[ \"$pw\" = secret ] && echo typed-ok\n");
  auto id = h.open("mongodb://u:secret@127.0.0.1:1/");
  ASSERT_OK(id);
  write_shell_session(*h.shells(), *id, "\n");
  ASSERT_FALSE(h.wait_closed().is_null());
  EXPECT_TRUE(contains(h.output(), "typed-ok")) << h.output();
}

TEST(ShellSession, ThePasswordWaitsUntilTheTerminalStopsEchoingAndIsNeverTypedIntoAnEcho) {
  // Echo goes off a little after the prompt: the password waits for it. The
  // wait's limit is one no load reaches, so that the shell's late switch
  // never races it.
  SessionHarness late;
  late.install_fake(
      "printf 'Enter password: '\n"
      "sleep 0.4\n"
      "stty -echo\n"
      "read pw\n"
      "stty echo\n"
      "[ \"$pw\" = secret ] && echo typed-ok\n");
  SpawnOptions patient;
  patient.silence_wait = std::chrono::seconds(60);
  ASSERT_OK(late.open("mongodb://u:secret@127.0.0.1:1/", std::nullopt, 80, 24, patient));
  ASSERT_FALSE(late.wait_closed().is_null());
  EXPECT_TRUE(contains(late.output(), "typed-ok")) << late.output();
  EXPECT_FALSE(contains(late.output(), "secret")) << late.output();

  // Echo never goes off: the password is not typed; the user types.
  SessionHarness echoing;
  echoing.install_fake(
      "printf 'Enter password: '\n"
      "read pw\n"
      "echo \"pw:$pw.\"\n");
  auto clock = std::make_shared<ManualClock>();
  SpawnOptions options;
  options.clock = clock;
  auto id = echoing.open("mongodb://u:secret@127.0.0.1:1/", std::nullopt, 80, 24, options);
  ASSERT_OK(id);
  ASSERT_TRUE(echoing.wait_output([](const std::string& o) { return contains(o, "Enter password: "); }));
  // The password, queued ahead of the user's line, waits for silence until
  // the clock has passed the limit, and is dropped then.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(options.silence_wait);
  write_shell_session(*echoing.shells(), *id, "mine\r");
  ASSERT_TRUE(echoing.wait_output([](const std::string& o) { return contains(o, "pw:mine."); }));
  // The output is closed once the clock has passed the delay after the end.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(options.close_delay);
  ASSERT_FALSE(echoing.wait_closed().is_null());
  EXPECT_TRUE(contains(echoing.output(), "pw:mine.")) << echoing.output();
  EXPECT_FALSE(contains(echoing.output(), "secret")) << echoing.output();
}

TEST(ShellSession, WithoutPasswordNothingIsTypedAtAPrompt) {
  SessionHarness h;
  h.install_fake(
      "stty -echo\n"
      "printf 'Enter password: '\n"
      "read pw\n"
      "echo \"pw:$pw.\"\n");
  auto id = h.open("mongodb://u@127.0.0.1:1/");
  ASSERT_OK(id);
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "Enter password: "); }));
  write_shell_session(*h.shells(), *id, "x\r");
  ASSERT_FALSE(h.wait_closed().is_null());
  EXPECT_TRUE(contains(h.output(), "pw:x.")) << h.output();
}

TEST(ShellSession, SizesAreClampedAtOpeningAndResizeReachesTheTerminal) {
  SessionHarness h;
  h.install_fake("stty size\nread x\nstty size\nread x\nstty size\n");
  auto id = h.open("mongodb://127.0.0.1:1/", std::nullopt, 0, 5000);
  ASSERT_OK(id);
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "1000 1\r\n"); })) << h.output();
  resize_shell_session(*h.shells(), *id, 120, 40);
  write_shell_session(*h.shells(), *id, "\r");
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "40 120\r\n"); })) << h.output();
  resize_shell_session(*h.shells(), *id, 1000, 999);
  write_shell_session(*h.shells(), *id, "\r");
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "999 1000\r\n"); })) << h.output();
  EXPECT_EQ(h.wait_closed()["code"], 0);
}

TEST(ShellSession, ClosingWhileItPrintsKillsItAndClosedStillFollows) {
  SessionHarness h;
  h.install_fake("exec yes printing-all-the-time\n");
  auto id = h.open("mongodb://127.0.0.1:1/");
  ASSERT_OK(id);
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return o.size() > 100000; }));
  close_shell_session(*h.shells(), *id);
  EXPECT_EQ(h.shells()->size(), 0u);
  // What the shell printed before the kill is read to its end first: long
  // on a loaded machine under a sanitizer.
  auto closed = h.wait_closed(0, 60s);
  ASSERT_FALSE(closed.is_null());
  // Killed by SIGKILL: 128 + 9.
  EXPECT_EQ(closed["code"], 137);
  // Nothing after "closed".
  auto events = h.events();
  EXPECT_EQ(events.back()["kind"], "closed");
}

// A close returns while the session's threads are blocked (the reader in a
// read of a terminal that prints nothing, the writer in a write the program
// never takes), and the state still knows when they have ended; the
// program's exit ends every session and waits for its threads.
TEST(ShellSession, ClosingAndStoppingEndEverySessionsThreads) {
  SessionHarness h;
  h.install_fake("stty -echo\nexec sleep 1000\n");
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto id = h.open("mongodb://127.0.0.1:1/");
    ASSERT_OK(id);
    ids.push_back(*id);
  }
  EXPECT_EQ(h.shells()->threads().running(), 6u);
  write_shell_session(*h.shells(), ids[1], std::string(std::size_t{1} << 20, 'x'));

  close_shell_session(*h.shells(), ids[0]);
  EXPECT_EQ(h.wait_closed(0)["code"], 137);
  EXPECT_TRUE(mg::testing::wait_until([&] { return h.shells()->threads().running() == 3; }, 20s));
  EXPECT_EQ(h.shells()->size(), 1u);

  EXPECT_TRUE(h.shells()->stop(20s));
  EXPECT_EQ(h.shells()->threads().running(), 0u);
  // Joined; the system drops a joined thread from its list a moment later.
  EXPECT_TRUE(mg::testing::wait_until([] { return mg::testing::threads_named("mongosh-pty") == 0; }));
  EXPECT_EQ(h.shells()->size(), 0u);
  EXPECT_EQ(h.wait_closed(1)["code"], 137);
  // Once stopped, nothing more starts: the set refuses, and says so.
  EXPECT_ERROR(h.open("mongodb://127.0.0.1:1/"), "other");
  EXPECT_EQ(h.shells()->threads().running(), 0u);
}

TEST(ShellSession, TwoSessionsAreIndependent) {
  SessionHarness h;
  h.install_fake("stty -echo\nwhile read line; do echo \"[$line]\"; done\n");
  auto a = h.open("mongodb://127.0.0.1:1/");
  auto b = h.open("mongodb://127.0.0.1:1/");
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(h.shells()->size(), 2u);
  write_shell_session(*h.shells(), *a, "alpha\r");
  write_shell_session(*h.shells(), *b, "beta\r");
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "[alpha]"); }, 0));
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "[beta]"); }, 1));
  EXPECT_FALSE(contains(h.output(0), "beta"));
  EXPECT_FALSE(contains(h.output(1), "alpha"));
  close_shell_session(*h.shells(), *a);
  EXPECT_FALSE(h.wait_closed(0).is_null());
  // The other session still answers.
  write_shell_session(*h.shells(), *b, "again\r");
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "[again]"); }, 1));
  write_shell_session(*h.shells(), *b, "\x04");
  EXPECT_EQ(h.wait_closed(1)["code"], 0);
}

TEST(ShellSession, OutputKeepsCharactersSplitAcrossReadsWhole) {
  SessionHarness h;
  h.install_fake("printf 'a\\303'; sleep 0.3; printf '\\251b\\377c\\n'\n");
  ASSERT_OK(h.open("mongodb://127.0.0.1:1/"));
  ASSERT_FALSE(h.wait_closed().is_null());
  EXPECT_EQ(h.output(),
            "a\xC3\xA9"
            "b\xEF\xBF\xBD"
            "c\r\n");
  // The first event held only "a": the unfinished character waited.
  auto events = h.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0]["data"], "a");
}

TEST(ShellSession, OpeningFailsWithoutMongoshOrWhenItCannotStart) {
  SessionHarness none;
  EXPECT_ERROR(none.open("mongodb://127.0.0.1:1/"), "shell.notFound");
  EXPECT_EQ(none.shells()->size(), 0u);

  SessionHarness broken;
  broken.install_fake("echo never\n");
  auto exe = broken.data_dir() / "tools/mongosh/bin/mongosh";
  ::chmod(exe.c_str(), 0644);
  auto opened = broken.open("mongodb://u:pw@127.0.0.1:1/");
  EXPECT_ERROR(opened, "shell.spawn");
  if (!opened) {
    EXPECT_EQ(opened.error().params().at("path"), exe.string());
  }
  EXPECT_EQ(broken.shells()->size(), 0u);

  // Without a clock for its waits a session is refused before anything
  // starts.
  auto spawner = platform::make_pty_spawner();
  bool called = false;
  ThreadSet threads;
  auto unclocked = spawn_pty_session(
      *spawner, threads, exe, MongoshLaunch{"mongodb://127.0.0.1:1/", std::nullopt, std::nullopt, {}}, 80, 24,
      [&called](const ShellEvent&) { return called = true; }, SpawnOptions{});
  EXPECT_ERROR(unclocked, "other");
  EXPECT_FALSE(called);
}

TEST(ShellSession, TheChildHoldsNoDescriptorOfOursBeyondTheTerminal) {
  SessionHarness h;
  h.install_fake("ls /proc/self/fd | tr '\\n' ' '; echo\n");
  // A second session's terminal must not leak into the first's child.
  SessionHarness other;
  other.install_fake("sleep 5\n");
  auto keep = other.open("mongodb://127.0.0.1:1/");
  ASSERT_OK(keep);
  ASSERT_OK(h.open("mongodb://127.0.0.1:1/"));
  ASSERT_FALSE(h.wait_closed().is_null());
  // 0, 1, 2 and the descriptor ls opens for /proc/self/fd itself.
  EXPECT_EQ(h.output(), "0 1 2 3 \r\n");
  close_shell_session(*other.shells(), *keep);
}

// Every secret reaches mongosh, none of them on its command line: the
// password and the key file's password typed at their prompts, the proxy
// through the environment.
TEST(ShellSession, SecretsReachMongoshOffItsCommandLine) {
  SessionHarness h;
  h.install_fake(
      "tr '\\0' ' ' < /proc/$$/cmdline; echo\n"
      "echo \"proxy=$MONGODB_PROXY\"\n"
      "stty -echo\n"
      "printf 'Enter password: '; read pw; echo\n"
      "printf 'Enter TLS key file password: '; read kp; echo\n"
      "stty echo\n"
      "[ \"$pw\" = 'main pw' ] && echo password-ok\n"
      "[ \"$kp\" = 'key pw' ] && echo key-ok\n");
  ASSERT_OK(h.open(
      "mongodb://u:main%20pw@127.0.0.1:1/?proxyHost=127.0.0.1&proxyPort=9&proxyUsername=pu&proxyPassword=proxy-pw&"
      "tlsCertificateKeyFile=/k.pem&tlsCertificateKeyFilePassword=key%20pw"));
  ASSERT_FALSE(h.wait_closed().is_null()) << h.output();
  const std::string out = h.output();
  EXPECT_TRUE(contains(out, "mongodb://u@127.0.0.1:1/?tlsCertificateKeyFile=/k.pem --quiet")) << out;
  EXPECT_TRUE(contains(out, "proxy=socks5://pu:proxy-pw@127.0.0.1:9")) << out;
  EXPECT_TRUE(contains(out, "password-ok")) << out;
  EXPECT_TRUE(contains(out, "key-ok")) << out;
  for (const char* secret : {"main", "key pw", "key%20pw"}) EXPECT_FALSE(contains(out, secret)) << secret << out;
  // The proxy's password shows only where the fake printed its environment.
  EXPECT_EQ(out.find("proxy-pw"), out.rfind("proxy-pw")) << out;
}

// mongosh gets the user's environment, not the program's private settings.
TEST(ShellSession, MongoshStartsWithTheUsersEnvironmentWithoutOurPrivateVariables) {
  ::setenv("MOSSGATE_PROBE_PRIVATE", "private-value", 1);
  ::setenv("MG_PROBE_USER_VARIABLE", "user-value", 1);
  SessionHarness h;
  h.install_fake("env | sort\necho env-done\n");
  ASSERT_OK(h.open("mongodb://127.0.0.1:1/"));
  ASSERT_FALSE(h.wait_closed().is_null()) << h.output();
  const std::string out = h.output();
  ::unsetenv("MOSSGATE_PROBE_PRIVATE");
  ::unsetenv("MG_PROBE_USER_VARIABLE");
  EXPECT_TRUE(contains(out, "env-done")) << out;
  EXPECT_TRUE(contains(out, "MG_PROBE_USER_VARIABLE=user-value")) << out;
  EXPECT_TRUE(contains(out, "TERM=xterm-256color")) << out;
  EXPECT_TRUE(contains(out, "PATH=")) << out;
  EXPECT_FALSE(contains(out, "MOSSGATE_")) << out;

  struct Case {
    std::vector<std::string> inherited;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  };
  const std::vector<Case> cases = {
      {{"HOME=/h", "LANG=C.UTF-8"}, {{"TERM", "xterm-256color"}}},
      {{"MOSSGATE_DATA_DIR=/d", "MOSSGATE_=x", "XMOSSGATE_KEEP=1", "DESKTOP_STARTUP_ID=t"},
       {{"MOSSGATE_DATA_DIR", std::nullopt},
        {"MOSSGATE_", std::nullopt},
        {"DESKTOP_STARTUP_ID", std::nullopt},
        {"TERM", "xterm-256color"}}},
      {{"TERM=dumb", "XDG_ACTIVATION_TOKEN=t"}, {{"XDG_ACTIVATION_TOKEN", std::nullopt}, {"TERM", "xterm-256color"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_environment(c.inherited), c.changes) << c.inherited.front();
}

// Input for a terminal that stopped reading is bounded by bytes.
TEST(ShellSession, TheInputQueueHoldsABoundedNumberOfBytes) {
  auto queue = std::make_shared<InputQueue>();
  InputQueue::Sender sender(queue);
  const std::string ten_mb(std::size_t{10} * 1024 * 1024, 'x');
  EXPECT_TRUE(sender.send(InputQueue::Buffer{SecretBytes(ten_mb), false}));
  EXPECT_FALSE(sender.send(InputQueue::Buffer{SecretBytes(ten_mb), false}));
  EXPECT_TRUE(sender.send(InputQueue::Buffer{SecretBytes(std::string(1024, 'y')), false}));
  auto first = queue->receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->bytes.size(), ten_mb.size());
  // Room again once the terminal took what waited.
  EXPECT_TRUE(sender.send(InputQueue::Buffer{SecretBytes(ten_mb), false}));
  EXPECT_EQ(queue->receive()->bytes.size(), 1024u);
  EXPECT_EQ(queue->receive()->bytes.size(), ten_mb.size());
}

}  // namespace
}  // namespace mg::terminal
