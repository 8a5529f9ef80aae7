// The real mongosh (installed by scripts/install-mongosh) found, validated
// and driven in terminal sessions against the test server.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "terminal/discovery.hpp"
#include "terminal_support.hpp"

namespace mg::terminal {
namespace {

using namespace std::chrono_literals;
using testing::SessionHarness;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A harness whose bundled mongosh is the real one.
void use_real_mongosh(SessionHarness& h) {
  auto exe = testing::real_mongosh();
  ASSERT_TRUE(fs::exists(exe)) << exe << " is missing: run scripts/install-mongosh";
  auto bundled = downloaded_mongosh_path(tools_dir_of(h.data_dir()));
  fs::create_directories(bundled.parent_path());
  fs::create_symlink(fs::canonical(exe), bundled);
}

// Waits for mongosh's prompt after `count` earlier ones.
bool wait_prompt(SessionHarness& h, std::uint64_t session, std::size_t count) {
  return h.wait_output(
      [count](const std::string& o) {
        std::size_t n = 0;
        for (auto at = o.find("> "); at != std::string::npos; at = o.find("> ", at + 1)) ++n;
        return n > count;
      },
      session, 60s);
}

TEST(RealMongosh, IsFoundAndValidated) {
  auto runner = platform::make_process_runner();
  auto version = validate_mongosh(*runner, testing::real_mongosh());
  ASSERT_OK(version);
  EXPECT_EQ(*version, "2.12.0");

  testing::TempDir data;
  auto found = find_mongosh(*runner, system_file_ops(), data.path(), SearchEnvironment{},
                            " " + testing::real_mongosh().string() + " ");
  ASSERT_OK(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->source, MongoshSource::custom);
  EXPECT_EQ((*found)->version, "2.12.0");
}

TEST(RealMongosh, RunsTypedCommandsInOrderResizesAndExits) {
  SessionHarness h;
  use_real_mongosh(h);
  auto id = h.open(mg::testing::test_server_uri(), "mg_terminal_test", 80, 24);
  ASSERT_OK(id);
  ASSERT_TRUE(wait_prompt(h, 0, 0)) << h.output();
  write_shell_session(*h.shells(), *id, "print('first-' + (6 * 7)); print(db.getName())\r");
  // A marked answer: a bare number could match the server's port in the
  // terminal's title.
  write_shell_session(*h.shells(), *id, "'ping-' + (db.runCommand({ping: 1}).ok + 100)\r");
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "ping-101"); }, 0, 60s)) << h.output();
  std::string out = h.output();
  auto first = out.find("first-42");
  auto db = out.find("mg_terminal_test\r\n");
  auto ping = out.find("ping-101");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(db, std::string::npos) << out;
  EXPECT_LT(first, db);
  EXPECT_LT(db, ping);

  // mongosh takes the new size from SIGWINCH on its event loop, which may
  // come after input that is already waiting: ask until it answers.
  resize_shell_session(*h.shells(), *id, 123, 40);
  bool resized = false;
  for (int attempt = 0; attempt < 20 && !resized; ++attempt) {
    write_shell_session(*h.shells(), *id, "print('cols=' + process.stdout.columns)\r");
    resized = h.wait_output([](const std::string& o) { return contains(o, "cols=123"); }, 0, 2s);
  }
  EXPECT_TRUE(resized) << h.output();

  write_shell_session(*h.shells(), *id, "exit\r");
  auto closed = h.wait_closed(0, 60s);
  ASSERT_FALSE(closed.is_null()) << h.output();
  EXPECT_EQ(closed["code"], 0);
  // "closed" removes the session, just after it is sent.
  EXPECT_TRUE(mg::testing::wait_until([&] { return h.shells()->size() == 0u; }, 5s)) << h.shells()->size();
}

TEST(RealMongosh, TypesThePasswordAtItsPromptWithoutShowingIt) {
  SessionHarness h;
  use_real_mongosh(h);
  // mongosh asks for the password before it connects; nothing listens on
  // port 1, so once the password is typed it gives up and exits by itself.
  auto id = h.open("mongodb://user1:s%40cret-Pw@127.0.0.1:1/?serverSelectionTimeoutMS=500&connectTimeoutMS=500");
  ASSERT_OK(id);
  auto closed = h.wait_closed(0, 90s);
  ASSERT_FALSE(closed.is_null()) << "the password was not typed: " << h.output();
  EXPECT_NE(closed["code"], 0);
  EXPECT_TRUE(contains(h.output(), "Enter password")) << h.output();
  EXPECT_FALSE(contains(h.output(), "s@cret")) << h.output();
  EXPECT_FALSE(contains(h.output(), "cret-Pw")) << h.output();
}

// Whether any process's command line holds `secret`.
bool on_a_command_line(const std::string& secret) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (contains(line, secret)) return true;
  }
  return false;
}

// The proxy's password never shows on a command line, yet mongosh goes
// through the proxy: it reports the proxy's port (where nothing listens),
// not the server's, as the one that refused it. So also when the password
// is given twice or under a percent-encoded name.
TEST(RealMongosh, GoesThroughTheProxyWithoutItsPasswordOnTheCommandLine) {
  for (const char* options : {"proxyPassword=pr0xy-s3cret",
                              "proxyPassword=dec0y-s3cret&proxy%50assword=pr0xy-s3cret&PROXYPASSWORD=pr0xy-s3cret"}) {
    SCOPED_TRACE(options);
    SessionHarness h;
    use_real_mongosh(h);
    auto id = h.open(std::string("mongodb://127.0.0.1:1/?proxyHost=127.0.0.1&proxyPort=2&proxyUsername=pu&") + options +
                     "&serverSelectionTimeoutMS=3000&connectTimeoutMS=3000");
    ASSERT_OK(id);
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (h.shells()->size() > 0 && std::chrono::steady_clock::now() < until) {
      seen = seen || on_a_command_line("pr0xy-s3cret") || on_a_command_line("dec0y-s3cret");
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(h.wait_closed(0, 30s).is_null()) << h.output();
    EXPECT_FALSE(seen);
    EXPECT_TRUE(contains(h.output(), "ECONNREFUSED 127.0.0.1:2")) << h.output();
    EXPECT_FALSE(contains(h.output(), "s3cret")) << h.output();
  }
}

TEST(RealMongosh, TwoSessionsAtOnceAndOneClosedWhilePrinting) {
  SessionHarness h;
  use_real_mongosh(h);
  auto a = h.open(mg::testing::test_server_uri());
  auto b = h.open(mg::testing::test_server_uri());
  ASSERT_OK(a);
  ASSERT_OK(b);
  ASSERT_TRUE(wait_prompt(h, 0, 0)) << h.output(0);
  ASSERT_TRUE(wait_prompt(h, 1, 0)) << h.output(1);
  write_shell_session(*h.shells(), *a, "for (let i = 0; i < 1000000; i++) print('line ' + i)\r");
  write_shell_session(*h.shells(), *b, "print('only-' + 'b')\r");
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "line 2000"); }, 0, 60s));
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "only-b"); }, 1, 60s));
  EXPECT_FALSE(contains(h.output(1), "line 1"));
  close_shell_session(*h.shells(), *a);
  auto closed = h.wait_closed(0, 30s);
  ASSERT_FALSE(closed.is_null());
  EXPECT_EQ(closed["code"], 137);
  // The other session goes on.
  write_shell_session(*h.shells(), *b, "print('still-' + 'here')\r");
  ASSERT_TRUE(h.wait_output([](const std::string& o) { return contains(o, "still-here"); }, 1, 60s));
  close_shell_session(*h.shells(), *b);
  EXPECT_FALSE(h.wait_closed(1, 30s).is_null());
}

}  // namespace
}  // namespace mg::terminal
