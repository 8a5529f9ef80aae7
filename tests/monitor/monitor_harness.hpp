#pragma once
// Calls the monitoring commands through the application harness, as the
// interface does, and records the "perf-tick" events a page listening to
// them receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"

#include "app_harness.hpp"
#include "core/clock.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"
#include "platform/env.hpp"

namespace mg::monitor::testing {

using Json = mg::Json;

// A page that keeps every event payload it is given.
class TickPage : public ipc::Page {
 public:
  void deliver(std::uint64_t, const Json& message) override {
    std::lock_guard lock(mutex_);
    // As the page reads it: raw parts are text within the message.
    ticks_.push_back(ipc::materialize(message.at("payload")));
    arrived_.notify_all();
  }
  std::vector<Json> ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
  }
  // The ticks of one connection.
  std::vector<Json> ticks_of(const std::string& conn_id) const {
    std::vector<Json> out;
    for (Json& t : ticks()) {
      if (t["connId"] == conn_id) out.push_back(std::move(t));
    }
    return out;
  }
  // Waits until `count` ticks of the connection have arrived (at most
  // `limit`); returns whether they did.
  bool wait_for(const std::string& conn_id, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
      auto of_connection = [&](const Json& t) { return t.contains("connId") && t["connId"] == conn_id; };
      return static_cast<std::size_t>(std::count_if(ticks_.begin(), ticks_.end(), of_connection)) >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> ticks_;
};

// The application harness with a page listening to "perf-tick".
class MonitorHarness : public mg::testing::AppHarness {
 public:
  MonitorHarness() : page(std::make_shared<TickPage>()) { app().events().listen("perf-tick", page, 1); }
  // The samplers keep their pace on `clock` (empty: the real one).
  explicit MonitorHarness(std::shared_ptr<Clock> clock)
      : AppHarness(with_clock(std::move(clock))), page(std::make_shared<TickPage>()) {
    app().events().listen("perf-tick", page, 1);
  }

  // The machine's Env on `clock`.
  static std::shared_ptr<platform::Env> with_clock(std::shared_ptr<Clock> clock) {
    auto env = platform::system_env();
    return clock ? env->with_clock(std::move(clock)) : env;
  }

  // The AppError object of a call that must fail with one.
  Json error(const std::string& name, const Json& args) {
    auto reply = call(name, args);
    if (reply) {
      ADD_FAILURE() << name << " succeeded: " << reply->dump();
      return Json::object();
    }
    EXPECT_TRUE(reply.error().value().is_object()) << name << " was rejected: " << reply.error().value().dump();
    return reply.error().value();
  }

  std::string connect(const std::string& uri) {
    Json connected = ok("connect", {{"uri", uri}, {"name", "monitored"}});
    return connected.is_object() ? connected.value("connId", "") : std::string();
  }

  std::shared_ptr<TickPage> page;
};

}  // namespace mg::monitor::testing
