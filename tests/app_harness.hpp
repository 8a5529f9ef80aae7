#pragma once
// The application as the interface calls it, built by the same start-up
// code as the program: every command of the program in one table, the
// application state, and the setup hook run on a temporary data folder with
// an in-memory credential store and a cheap key derivation, on an Env the
// test chooses: a closed one unless it gives one (the machine's clock and
// files, no network, program or terminal: testing::closed_env), or the
// machine's own (platform::system_env()), a ManualClock to step, a FileOps
// that fails, a client that trusts a test authority. Calls go through the
// dispatcher with their arguments as JSON text, as they come from a page.
//
// The way a test calls a command. Every reply is held to the type its row
// declares and every event the application emits to the payload type its
// subsystem declares: one that strays fails the test, so every command test
// made through the harness is also a test of the declared surface. A test
// that builds a command table and dispatcher of its own has none of these
// checks.
//
// The harness has its own runtime (app/runtime.hpp), made by the setup hook
// as the program's is, and starts after it as the program does
// (app::start_after_setup): the owners of its states' work registered, every
// writer's wait for a fence told as "fence-wait", the captures an earlier run
// left told as "capture-left", and the MCP endpoint started (off unless its
// settings say otherwise) before the constructor returns, so that a test sees
// only the events it causes. When the harness goes, the runtime's pieces are
// stopped and joined, its keeper of left work ended as the program's exit
// ends it (transfer::LeftWorkKeeper::close). It does not run the program's
// end (Runtime::end): that ends every owner registered in the process, those
// of the other harnesses of a test program among them.
//
// The write fences are its runtime's (runtime()->fences()): the connections
// it opens wait for and hold them, and no other harness sees them.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "app/after_setup.hpp"
#include "app/app_context.hpp"
#include "app/command_registry.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "connections/saved_store.hpp"
#include "fake_env.hpp"
#include "host/asset_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/json_text.hpp"
#include "platform/env.hpp"
#include "state/app_state.hpp"
#include "testing.hpp"
#include "vault/credential_store.hpp"
#include "vault/vault_state.hpp"

namespace mg::testing {

class AppHarness {
 public:
  using Json = mg::Json;

  // `before_setup` may register states of its own first (a stand-in
  // keeps its place: the registry keeps the first state of a type).
  explicit AppHarness(const std::function<void(ipc::StateRegistry&)>& before_setup = {})
      : AppHarness(closed_env(), before_setup) {}

  // The application on `machine`, which the harness keeps as `env`.
  explicit AppHarness(std::shared_ptr<platform::Env> machine,
                      const std::function<void(ipc::StateRegistry&)>& before_setup = {})
      : env(std::move(machine)),
        table_(std::make_shared<ipc::CommandTable>()),
        app_(std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>()) {
    app::register_all_commands(*table_, context());
    app_.events().watch([](std::string_view event, const Json& payload) {
      for (const std::string& fault : event_faults(event, payload)) {
        ADD_FAILURE() << "event " << event << " emitted outside its declared payload: " << fault;
      }
    });
    state = std::make_shared<state::AppState>();
    app_.states().manage(state);
    if (before_setup) before_setup(app_.states());
    auto ready = app::setup_states(
        app_.states(), app::SetupInputs{dir.path(), std::make_unique<vault::MemoryCredentialStore>(), {64, 1, 1}, env});
    EXPECT_TRUE(ready.has_value()) << ready.error().to_text();
    if (ready) {
      runtime_ = std::move(*ready);
      started_ = app::start_after_setup(app_, *runtime_, app::McpStart::before_return);
    }
    vault = app_.states().get<vault::VaultState>();
    store = app_.states().get<connections::SavedStore>();
    dispatcher_ = std::make_shared<ipc::Dispatcher>(table_, app_);
  }

  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  // The program's context around the embedded interface (command access,
  // assets), made once.
  static const app::AppContext& context() {
    static const app::AppContext context = app::build_context(host::embedded_assets());
    return context;
  }

  const ipc::CommandTable& table() const { return *table_; }
  // The application's runtime: null only when the setup hook failed.
  app::Runtime* runtime() const { return runtime_.get(); }
  const ipc::AppHandle& app() const { return app_; }
  // For a door (host::Bridge) in front of the same dispatcher.
  std::shared_ptr<const ipc::Dispatcher> dispatcher() const { return dispatcher_; }

  // Starts a call; the future yields its one reply, which must conform to
  // the type its row declares. The arguments travel as text, as they do
  // from the interface (JSON text reads a positive integer as unsigned).
  // `page` receives the call's channel messages.
  std::future<ipc::Reply> start(std::string name, const Json& args, std::shared_ptr<ipc::Page> page = nullptr) {
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto future = promise->get_future();
    // The table is kept until the reply, which may come after the harness.
    ipc::Responder respond([promise, table = table_, name](ipc::Reply reply) {
      if (const ipc::Command* row = table->find(name)) {
        for (const std::string& fault : reply_faults(*row, reply)) {
          ADD_FAILURE() << name << " replied outside its declared type: " << fault;
        }
      }
      promise->set_value(std::move(reply));
    });
    dispatcher_->dispatch(
        ipc::Call{std::move(name), ipc::Payload{Json::parse(args.dump())}, std::move(page), std::move(respond)});
    return future;
  }

  // Calls and waits for the reply (at most a minute), held to its row as
  // start holds it: the row writes the type its handler answers, but a
  // writer of its own or a JSON member can still stray.
  ipc::Reply call(std::string name, const Json& args, std::shared_ptr<ipc::Page> page = nullptr) {
    auto future = start(std::move(name), args, std::move(page));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply within a minute";
      return ipc::reject("timed out");
    }
    return future.get();
  }

  // What is wrong with a successful reply measured against its row's
  // declared type; nothing for a rejection.
  static std::vector<std::string> reply_faults(const ipc::Command& row, const ipc::Reply& reply) {
    if (!reply || !row.reply) return {};
    return ipc::shape::conforms(*row.reply, ipc::materialize(*reply));
  }
  // What is wrong with an emitted payload measured against its event's
  // declared type; an event no subsystem declares is wrong whole.
  static std::vector<std::string> event_faults(std::string_view event, const Json& payload) {
    const ipc::Event* declared = app::declared_events().find(event);
    if (declared == nullptr) return {"no subsystem declares the event"};
    return ipc::shape::conforms(declared->payload, ipc::materialize(payload));
  }

  // Adds a row to the application's table before the calls that use it:
  // for the tests of the harness itself (a row whose writer strays).
  void add_command(ipc::Command row) { table_->add(std::move(row)); }

  // The result of a call that must succeed.
  Json ok(const std::string& name, const Json& args) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.has_value()) << name << " failed: " << reply.error().value().dump();
    return reply ? ipc::materialize(*reply) : Json();
  }

  // The error code of a call that must fail with an AppError.
  std::string error_code(const std::string& name, const Json& args) {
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

  // The reply or the rejection, as JSON text.
  std::string reply_text(std::string name, const Json& args) {
    auto reply = call(std::move(name), args);
    return reply ? ipc::materialize(*reply).dump() : reply.error().value().dump();
  }

  std::size_t open_connections() const {
    return state->connections.with_read([](const auto& map) { return map.size(); });
  }

  std::shared_ptr<platform::Env> env;
  TempDir dir;
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  std::shared_ptr<connections::SavedStore> store;

 private:
  // Goes after the states and the dispatcher, which may reach its pieces.
  std::unique_ptr<app::Runtime> runtime_;
  // Goes before the runtime, whose fences it watches.
  std::optional<app::AfterSetup> started_;
  std::shared_ptr<ipc::CommandTable> table_;
  ipc::AppHandle app_;
  std::shared_ptr<ipc::Dispatcher> dispatcher_;
};

}  // namespace mg::testing
