#pragma once
// Calls the connection and monitoring commands through the command table and
// the dispatcher, as the interface does, and records the "perf-tick" events
// a page listening to them receives.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "connections/commands.hpp"
#include "connections/saved_store.hpp"
#include "data/commands.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"
#include "monitor/commands.hpp"
#include "state/app_state.hpp"
#include "testing.hpp"
#include "vault/credential_store.hpp"
#include "vault/vault_state.hpp"

namespace mg::monitor::testing {

using Json = nlohmann::ordered_json;

// A page that keeps every event payload it is given.
class TickPage : public ipc::Page {
 public:
  void deliver(std::uint64_t, const Json& message) override {
    std::lock_guard lock(mutex_);
    ticks_.push_back(message.at("payload"));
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
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (ticks_of(conn_id).size() < count) {
      std::unique_lock lock(mutex_);
      if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return ticks_of(conn_id).size() >= count;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> ticks_;
};

class MonitorHarness {
 public:
  MonitorHarness()
      : table_(std::make_shared<ipc::CommandTable>()),
        events_(std::make_shared<ipc::EventSink>()),
        app_(std::make_shared<ipc::StateRegistry>(), events_) {
    connections::register_connection_commands(*table_);
    register_monitor_commands(*table_);
    state = std::make_shared<state::AppState>();
    vault = std::make_shared<vault::VaultState>(
        dir.path() / "vault.bin", std::make_unique<vault::MemoryCredentialStore>(), vault::KdfParams{64, 1, 1});
    store = std::make_shared<connections::SavedStore>(dir.path());
    app_.states().manage(state);
    app_.states().manage(vault);
    app_.states().manage(store);
    dispatcher_ = std::make_unique<ipc::Dispatcher>(table_, app_);
    page = std::make_shared<TickPage>();
    events_->listen("perf-tick", page, 1);
  }

  ipc::Reply call(std::string name, const Json& args) {
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto future = promise->get_future();
    dispatcher_->dispatch(
        ipc::Call{std::move(name), ipc::Payload{Json::parse(args.dump())}, nullptr,
                  ipc::Responder([promise](ipc::Reply reply) { promise->set_value(std::move(reply)); })});
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply within a minute";
      return ipc::reject("timed out");
    }
    return future.get();
  }

  Json ok(const std::string& name, const Json& args) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.has_value()) << name << " failed: " << reply.error().value().dump();
    return reply ? ipc::materialize(*reply) : Json();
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

  mg::testing::TempDir dir;
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  std::shared_ptr<connections::SavedStore> store;
  std::shared_ptr<TickPage> page;

 private:
  std::shared_ptr<ipc::CommandTable> table_;
  std::shared_ptr<ipc::EventSink> events_;
  ipc::AppHandle app_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
};

}  // namespace mg::monitor::testing
