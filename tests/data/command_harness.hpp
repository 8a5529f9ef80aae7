#pragma once
// Calls the connection and data commands through the command table and the
// dispatcher, as the interface does, with the managed states registered the
// way start-up registers them: the application state, a vault and the
// saved-connection store in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "connections/saved_store.hpp"
#include "data/commands.hpp"
#include "data/ops_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/json_text.hpp"
#include "state/app_state.hpp"
#include "testing.hpp"
#include "vault/credential_store.hpp"
#include "vault/vault_state.hpp"

namespace mg::data::testing {

using Json = nlohmann::ordered_json;

class CommandHarness {
 public:
  CommandHarness()
      : table_(std::make_shared<ipc::CommandTable>()),
        app_(std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>()) {
    connections::register_connection_commands(*table_);
    register_data_commands(*table_);
    register_data_ops_commands(*table_);
    state = std::make_shared<state::AppState>();
    vault = std::make_shared<vault::VaultState>(
        dir.path() / "vault.bin", std::make_unique<vault::MemoryCredentialStore>(), vault::KdfParams{64, 1, 1});
    store = std::make_shared<connections::SavedStore>(dir.path());
    app_.states().manage(state);
    app_.states().manage(vault);
    app_.states().manage(store);
    dispatcher_ = std::make_unique<ipc::Dispatcher>(table_, app_);
  }

  // Starts a call; the future yields its one reply. The arguments travel as
  // text, as they do from the interface (JSON text reads a positive integer
  // as unsigned).
  std::future<ipc::Reply> start(std::string name, const Json& args) {
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto future = promise->get_future();
    dispatcher_->dispatch(
        ipc::Call{std::move(name), ipc::Payload{Json::parse(args.dump())}, nullptr,
                  ipc::Responder([promise](ipc::Reply reply) { promise->set_value(std::move(reply)); })});
    return future;
  }

  // Calls and waits for the reply (at most a minute).
  ipc::Reply call(std::string name, const Json& args) {
    auto future = start(std::move(name), args);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply within a minute";
      return ipc::reject("timed out");
    }
    return future.get();
  }

  // The result of a call that must succeed.
  Json ok(std::string name, const Json& args) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.has_value()) << name << " failed: " << reply.error().value().dump();
    return reply ? ipc::materialize(*reply) : Json();
  }

  // The error code of a call that must fail with an AppError.
  std::string error_code(std::string name, const Json& args) {
    auto reply = call(name, args);
    if (reply) {
      ADD_FAILURE() << name << " succeeded: " << reply->dump();
      return "";
    }
    const Json& value = reply.error().value();
    if (!value.is_object()) {
      ADD_FAILURE() << name << " was rejected: " << value.dump();
      return "";
    }
    return value["code"].get<std::string>();
  }

  std::size_t open_connections() const {
    return state->connections.with_read([](const auto& map) { return map.size(); });
  }

  mg::testing::TempDir dir;
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  std::shared_ptr<connections::SavedStore> store;

 private:
  std::shared_ptr<ipc::CommandTable> table_;
  ipc::AppHandle app_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
};

// A harness connected to the test server, with a database of its own that
// is dropped at the end.
class ServerCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uri = mg::testing::test_server_uri();
    std::random_device rd;
    db = "mg_data_test_" + std::to_string(rd() % 1000000000);
    Json connected = harness.ok("connect", {{"uri", uri}, {"name", "test"}});
    ASSERT_TRUE(connected.contains("connId"));
    conn_id = connected["connId"].get<std::string>();
  }
  void TearDown() override {
    if (conn_id.empty()) return;
    (void)harness.call("run_command", {{"connId", conn_id}, {"db", db}, {"command", "{dropDatabase: 1}"}});
    harness.ok("disconnect", {{"connId", conn_id}});
  }

  // Args of a collection command.
  Json on(std::string_view coll, Json extra = Json::object()) const {
    Json args = {{"connId", conn_id}, {"db", db}, {"coll", coll}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  }

  CommandHarness harness;
  std::string uri;
  std::string db;
  std::string conn_id;
};

}  // namespace mg::data::testing
