// A pattern capture and the end of the program, through real processes: the
// program is started in its loopback-host mode against the wire stand-in
// (which keeps the profiler's settings), starts a capture, and is then ended
// by a termination signal (orderly) or killed (a crash). Either way the
// server must end up with its previous settings: at once, or at the next
// connection of a later run.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "served_program.hpp"
#include "standin/standin.hpp"
#include "testing.hpp"

namespace mg::analysis {
namespace {

using Json = mg::Json;
using mg::testing::Program;

class CaptureAndExit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options =
        standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
    ASSERT_OK(options);
    options->on_command = [this](const std::string& command) {
      if (command != "profile") return;
      std::unique_lock lock(latch_mutex_);
      latch_.wait_for(lock, std::chrono::seconds(20), [&] { return !profile_held_; });
    };
    auto started = standin::StandIn::start(std::move(*options));
    ASSERT_OK(started);
    standin_ = std::move(*started);
  }

  // Connects the program to the stand-in (through `uri`, else its own
  // string): the connection id.
  std::string connect(const Program& program, const std::string& uri = {}) const {
    auto [status, reply] = program.call("connect", {{"uri", uri.empty() ? standin_->uri() : uri}});
    EXPECT_EQ(status, 200) << reply.dump();
    return reply.value("connId", "");
  }

  // Connects (through `uri`), monitors and starts a ten-minute capture.
  void start_capture(const Program& program, const std::string& uri = {}, double sample_rate = 1) const {
    const std::string conn_id = connect(program, uri);
    auto [monitored, snapshot] = program.call("perf_start", {{"connId", conn_id}});
    ASSERT_EQ(monitored, 200) << snapshot.dump();
    auto [captured, info] =
        program.call("pattern_capture_start", {{"connId", conn_id}, {"seconds", 600}, {"sampleRate", sample_rate}});
    ASSERT_EQ(captured, 200) << info.dump();
    ASSERT_EQ(standin_->profiler_slowms(), 0);
  }

  // The stand-in's address spelled with the host name.
  std::string localhost_uri() const {
    return "mongodb://localhost:" + std::to_string(standin_->port()) + "/?directConnection=true";
  }

  // A program that started two captures on the stand-in (through its two
  // spellings, sample rates 0.5 and 0.25), then crashed.
  void crash_with_two_captures() {
    Program crashed(MG_MOSSGATE_BIN, data_.path());
    ASSERT_TRUE(crashed.started());
    ASSERT_NO_FATAL_FAILURE(start_capture(crashed, {}, 0.5));
    ASSERT_NO_FATAL_FAILURE(start_capture(crashed, localhost_uri(), 0.25));
    ASSERT_NE(crashed.end(SIGKILL), -1);
    EXPECT_EQ(standin_->profiler_slowms(), 0);
    // The last capture's own mark of its rate.
    EXPECT_NEAR(standin_->profiler_sample_rate(), 0.25, 1.3e-4);
    EXPECT_EQ(journaled(), Json::array({server()}));
  }

  // The servers the journal in the data folder still holds.
  Json journaled() const {
    std::ifstream in(data_.path() / "pattern-captures.json");
    if (!in) return Json::array();
    Json doc = Json::parse(in, nullptr, false);
    Json servers = Json::array();
    if (doc.is_object() && doc["captures"].is_array()) {
      for (const Json& item : doc["captures"]) servers.push_back(item.value("server", ""));
    }
    return servers;
  }

  // The server as it names itself.
  std::string server() const { return "standin:" + std::to_string(standin_->port()); }

  mg::testing::TempDir data_;
  // While set, "profile" commands wait (at most 20 s) before the stand-in
  // answers them.
  std::mutex latch_mutex_;
  std::condition_variable latch_;
  bool profile_held_ = false;
  std::unique_ptr<standin::StandIn> standin_;
};

TEST_F(CaptureAndExit, TerminationSignalRestoresTheServer) {
  Program program(MG_MOSSGATE_BIN, data_.path());
  ASSERT_TRUE(program.started());
  start_capture(program);
  EXPECT_EQ(journaled(), Json::array({server()}));

  const int status = program.end(SIGTERM);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(standin_->profiler_slowms(), 100);
  EXPECT_EQ(journaled(), Json::array());
}

TEST_F(CaptureAndExit, ACrashIsUndoneAtTheNextConnection) {
  {
    Program crashed(MG_MOSSGATE_BIN, data_.path());
    ASSERT_TRUE(crashed.started());
    start_capture(crashed);
    ASSERT_NE(crashed.end(SIGKILL), -1);
  }
  EXPECT_EQ(standin_->profiler_slowms(), 0);
  EXPECT_EQ(journaled(), Json::array({server()}));

  Program next(MG_MOSSGATE_BIN, data_.path());
  ASSERT_TRUE(next.started());
  connect(next);
  EXPECT_TRUE(mg::testing::wait_until([&] { return standin_->profiler_slowms() == 100; }));
  EXPECT_TRUE(mg::testing::wait_until([&] { return journaled().empty(); }));
}

// Two captures on one server, then a crash: the next run puts back the
// settings from before the first capture, knowing the server by what it
// says it is, whichever way the new connection spells its address.
TEST_F(CaptureAndExit, ACrashWithTwoCapturesRestoresTheSettingsFromBeforeBoth) {
  ASSERT_NO_FATAL_FAILURE(crash_with_two_captures());
  Program next(MG_MOSSGATE_BIN, data_.path());
  ASSERT_TRUE(next.started());
  connect(next, localhost_uri());
  EXPECT_TRUE(mg::testing::wait_until([&] { return journaled().empty(); }));
  EXPECT_EQ(standin_->profiler_slowms(), 100);
  EXPECT_EQ(standin_->profiler_sample_rate(), 1.0);
}

// A server whose settings an administrator changed after the crash no
// longer holds the capture's mark: it is not written, and the journal keeps
// the entry for the user.
TEST_F(CaptureAndExit, AServerChangedSinceTheCrashIsNotWritten) {
  ASSERT_NO_FATAL_FAILURE(crash_with_two_captures());
  standin_->set_profiler(250, 0.25);
  const std::size_t profiles = standin_->answered("profile");
  Program next(MG_MOSSGATE_BIN, data_.path());
  ASSERT_TRUE(next.started());
  connect(next);
  // The restore reads the settings at the connect's try and at each try of
  // the open connections, a pause apart; a try that wrote would write right
  // after its read, and a connection's next try starts only once its last
  // one ended. So among the first three profile commands, a write would be
  // one: a third one is the sign that the first two tries are over.
  EXPECT_TRUE(
      mg::testing::wait_until([&] { return standin_->answered("profile") >= profiles + 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(standin_->profiler_slowms(), 250);
  EXPECT_EQ(standin_->profiler_sample_rate(), 0.25);
  EXPECT_EQ(journaled(), Json::array({server()}));
}

// The restore runs after the connect has answered: a server slow to answer
// the profiler commands does not hold the connect up.
TEST_F(CaptureAndExit, TheRestoreAfterACrashDoesNotHoldUpTheConnect) {
  ASSERT_NO_FATAL_FAILURE(crash_with_two_captures());
  {
    std::lock_guard lock(latch_mutex_);
    profile_held_ = true;
  }
  Program next(MG_MOSSGATE_BIN, data_.path());
  ASSERT_TRUE(next.started());
  const std::string conn_id = connect(next);
  EXPECT_FALSE(conn_id.empty());
  EXPECT_EQ(standin_->profiler_slowms(), 0) << "the connect waited for the restore";
  {
    std::lock_guard lock(latch_mutex_);
    profile_held_ = false;
  }
  latch_.notify_all();
  EXPECT_TRUE(mg::testing::wait_until([&] { return standin_->profiler_slowms() == 100; }));
  EXPECT_TRUE(mg::testing::wait_until([&] { return journaled().empty(); }));
}

}  // namespace
}  // namespace mg::analysis
