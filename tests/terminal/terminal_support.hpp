#pragma once
// Helpers of the terminal tests: executable scripts standing in for mongosh,
// and a session harness whose "onEvent" channel goes to a recording page.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/json.hpp"

#include "ipc/channel.hpp"
#include "ipc/json_text.hpp"
#include "ipc/recording_page.hpp"
#include "terminal/shell_state.hpp"
#include "testing.hpp"

namespace mg::terminal::testing {

using namespace std::chrono_literals;
using mg::testing::TempDir;

// Writes an executable /bin/sh script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
  }
  ::chmod(path.c_str(), 0755);
}

// The whole content of a file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The real mongosh installed by scripts/install-mongosh.
inline std::filesystem::path real_mongosh() {
  if (const char* exe = std::getenv("MOSSGATE_MONGOSH"); exe != nullptr && *exe != '\0') return exe;
  const char* tools = std::getenv("MOSSGATE_TOOLS_DIR");
  return std::filesystem::path(tools != nullptr && *tools != '\0' ? tools : "/opt/mossgate-tools") / "mongosh";
}

// One session's events as the interface receives them.
class SessionHarness {
 public:
  SessionHarness() : shells_(std::make_shared<ShellState>()), page_(std::make_shared<mg::testing::RecordingPage>()) {}
  // Ends what is left open, so that no session's thread outlives its test.
  ~SessionHarness() { (void)shells_->stop(20s); }
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  // Installs `body` as the "bundled" mongosh of this harness's data folder.
  void install_fake(const std::string& body) { write_script(data_.path() / "tools/mongosh/bin/mongosh", body); }
  const std::filesystem::path& data_dir() const { return data_.path(); }
  std::shared_ptr<ShellState>& shells() { return shells_; }

  // `options` without a clock: the real one.
  Result<std::string> open(const std::string& uri, std::optional<std::string> db = std::nullopt,
                           std::uint32_t cols = 80, std::uint32_t rows = 24, SpawnOptions options = {}) {
    if (!options.clock) options.clock = real_clock();
    ShellOpenRequest request;
    request.uri = SecretString(uri);
    request.db = std::move(db);
    request.cols = cols;
    request.rows = rows;
    request.data_dir = data_.path();
    request.spawn = std::move(options);
    static auto spawner = platform::make_pty_spawner();
    std::uint64_t callback = next_callback_++;
    ipc::Channel channel(page_, callback);
    return open_shell_session(shells_, *spawner, system_file_ops(), request,
                              [&](const std::string& id) { return channel_event_callback(shells_, id, channel); });
  }

  // The messages of channel `callback` (0 for the first session), in order.
  std::vector<mg::Json> events(std::uint64_t callback = 0) const {
    std::vector<mg::Json> out;
    for (const auto& [cb, payload] : page_->messages()) {
      if (cb == callback && payload.contains("message")) out.push_back(ipc::materialize(payload["message"]));
    }
    return out;
  }
  // The output text of a session so far.
  std::string output(std::uint64_t callback = 0) const {
    std::string text;
    for (const auto& e : events(callback)) {
      if (e["kind"] == "output") text += e["data"].get<std::string>();
    }
    return text;
  }
  // Waits until `pred(output)` holds; false after `limit`.
  template <class Pred>
  bool wait_output(Pred pred, std::uint64_t callback = 0, std::chrono::milliseconds limit = 20s) const {
    return mg::testing::wait_until([&] { return pred(output(callback)); }, limit);
  }
  // The "closed" event, once it came; null after `limit`.
  mg::Json wait_closed(std::uint64_t callback = 0, std::chrono::milliseconds limit = 20s) const {
    mg::Json closed;
    mg::testing::wait_until(
        [&] {
          for (const auto& e : events(callback)) {
            if (e["kind"] == "closed") {
              closed = e;
              return true;
            }
          }
          return false;
        },
        limit);
    return closed;
  }

 private:
  TempDir data_;
  std::shared_ptr<ShellState> shells_;
  std::shared_ptr<mg::testing::RecordingPage> page_;
  std::uint64_t next_callback_ = 0;
};

}  // namespace mg::terminal::testing
