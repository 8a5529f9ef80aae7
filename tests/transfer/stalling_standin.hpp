#pragma once
// A server that holds its reply, for the transfer tests: a stand-in in
// front of the test server that holds back every command of one kind
// (stall()) until release() (or for `most` at the longest), and records
// every command it sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "testing.hpp"
#include "tests/standin/standin.hpp"

namespace mg::transfer::testing {

class StallingStandIn {
 public:
  explicit StallingStandIn(std::chrono::seconds most, const char* fixtures) : most_(most) {
    auto options = standin::options_in_front_of(mg::testing::test_server_uri(), fixtures, standin::Kind::standalone);
    EXPECT_TRUE(options.has_value()) << options.error().to_text();
    if (!options) return;
    options->on_message = [this](const mg::Json& body) { hold(body); };
    options->cut_client = [this](const mg::Json& body) { return cut(body); };
    auto started = standin::StandIn::start(std::move(*options));
    EXPECT_TRUE(started.has_value()) << started.error().to_text();
    if (started) standin_ = std::move(*started);
  }
  // Lets every held command go before the stand-in stops.
  ~StallingStandIn() { release(); }
  StallingStandIn(const StallingStandIn&) = delete;
  StallingStandIn& operator=(const StallingStandIn&) = delete;

  bool ok() const { return standin_ != nullptr; }
  std::string uri() const { return standin_ ? standin_->uri() : std::string(); }

  // From now on holds commands named `command`; forgets what was seen.
  // `break_link`: the first one held also has the client's side of its
  // connection broken as soon as it is whole (the server still gets it
  // once released, and answers it).
  void stall(std::string command, bool break_link = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = std::move(command);
    released_ = false;
    break_link_ = break_link;
    seen_.clear();
  }
  // Waits until a command is held.
  bool wait_held(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return waiting_ > 0; });
  }
  // Waits until a command seen matches `pred` while one is still held.
  bool saw_while_held(const std::function<bool(const mg::Json&)>& pred, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return std::any_of(seen_.begin(), seen_.end(), pred); }) &&
           waiting_ > 0;
  }
  // Lets the held commands go and waits until they have passed.
  void release() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, most_, [&] { return waiting_ == 0; });
  }

 private:
  bool cut(const mg::Json& body) {
    if (body.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!break_link_ || released_ || body.begin().key() != stalled_) return false;
    break_link_ = false;
    return true;
  }

  void hold(const mg::Json& body) {
    if (body.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    seen_.push_back(body);
    changed_.notify_all();
    if (released_ || body.begin().key() != stalled_) return;
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, most_, [&] { return released_; });
    --waiting_;
    changed_.notify_all();
  }

  const std::chrono::seconds most_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stalled_;
  bool released_ = false;
  bool break_link_ = false;
  int waiting_ = 0;
  std::vector<mg::Json> seen_;
  std::unique_ptr<standin::StandIn> standin_;
};

}  // namespace mg::transfer::testing
