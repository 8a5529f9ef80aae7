// A pattern capture and the end of the program, through real processes: the
// program is started in its loopback-host mode against the wire stand-in
// (which keeps the profiler's settings), starts a capture, and is then ended
// by a termination signal (orderly) or killed (a crash). Either way the
// server must end up with its previous settings: at once, or at the next
// connection of a later run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "standin/standin.hpp"
#include "testing.hpp"

namespace mg::analysis {
namespace {

using Json = mg::Json;

// One running program, ended by the test.
class Program {
 public:
  explicit Program(const std::filesystem::path& data_dir) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("MOSSGATE_DATA_DIR", data_dir.c_str(), 1);
      execl(MG_MOSSGATE_BIN, MG_MOSSGATE_BIN, "--serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[512] = {};
    if (stream && std::fgets(line, sizeof line, stream)) {
      // "http://127.0.0.1:<port>/#token=<token>"
      std::string address(line);
      const auto colon = address.find(':', 7);
      const auto slash = address.find('/', colon);
      port_ = std::stoi(address.substr(colon + 1, slash - colon - 1));
      token_ = address.substr(address.find("token=") + 6);
      while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
    }
    if (stream) std::fclose(stream);
  }
  ~Program() {
    if (pid_ > 0 && !ended_) end(SIGKILL);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0 && port_ > 0; }

  // POST /ipc/<command>: the reply's status and body.
  std::pair<int, Json> call(const std::string& command, const Json& args) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return {0, Json()};
    }
    const std::string body = args.dump();
    std::ostringstream request;
    request << "POST /ipc/" << command << " HTTP/1.1\r\nHost: 127.0.0.1:" << port_ << "\r\nX-Mossgate-Token: " << token_
            << "\r\nContent-Type: application/json\r\nContent-Length: " << body.size()
            << "\r\nConnection: close\r\n\r\n"
            << body;
    const std::string text = request.str();
    (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    const auto head_end = reply.find("\r\n\r\n");
    if (reply.size() < 12 || head_end == std::string::npos) return {0, Json()};
    return {std::stoi(reply.substr(9, 3)), Json::parse(reply.substr(head_end + 4), nullptr, false)};
  }

  // Sends `signal_number` and waits for the process; its exit status, or
  // -1 when it did not end within the time a grace period allows.
  int end(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    ended_ = mg::testing::wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    return ended_ ? status : -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  bool ended_ = false;
};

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
    Program crashed(data_.path());
    ASSERT_TRUE(crashed.started());
    ASSERT_NO_FATAL_FAILURE(start_capture(crashed, {}, 0.5));
    ASSERT_NO_FATAL_FAILURE(start_capture(crashed, localhost_uri(), 0.25));
    ASSERT_NE(crashed.end(SIGKILL), -1);
    EXPECT_EQ(standin_->profiler_slowms(), 0);
    // The last capture's own mark of its rate.
    EXPECT_NEAR(standin_->profiler_sample_rate(), 0.25, 2e-6);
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
  Program program(data_.path());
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
    Program crashed(data_.path());
    ASSERT_TRUE(crashed.started());
    start_capture(crashed);
    ASSERT_NE(crashed.end(SIGKILL), -1);
  }
  EXPECT_EQ(standin_->profiler_slowms(), 0);
  EXPECT_EQ(journaled(), Json::array({server()}));

  Program next(data_.path());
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
  Program next(data_.path());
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
  Program next(data_.path());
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
  Program next(data_.path());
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
