#pragma once
// A copilot running on real parts: the application built by the start-up
// code through the application harness (the AI state and the vault on real
// files, cheap key derivation, the connection registry, every command of the
// program), a page that records the turn's channel, and a local server
// speaking a provider's wire format. Every event the application emits is
// held to its declared payload, as in every harness test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "ai/ai_state.hpp"
#include "ai/provider_server.hpp"
#include "ai/stand_in_tools.hpp"
#include "ai/tool_catalogue.hpp"
#include "app_harness.hpp"
#include "core/clock.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/channel.hpp"
#include "ipc/events.hpp"
#include "ipc/recording_page.hpp"
#include "platform/env.hpp"
#include "state/app_state.hpp"
#include "testing.hpp"
#include "vault/vault_commands.hpp"
#include "vault/vault_state.hpp"

namespace mg::ai::testing {

using Json = mg::Json;
using namespace std::chrono_literals;

// The tool catalogue the application offers, chosen by the test: the
// built-in one until a test picks another. Registered before the start-up
// code, whose database tools it keeps out (the registry keeps the first
// state of a type).
class ChosenCatalogue final : public ToolCatalogue {
 public:
  void use(std::shared_ptr<const ToolCatalogue> catalogue) {
    std::lock_guard lock(mutex_);
    chosen_ = std::move(catalogue);
  }

  std::vector<ToolDefinition> definitions() const override { return chosen()->definitions(); }
  Status validate(std::string_view name, const Json& arguments, const CancelToken& cancel) const override {
    return chosen()->validate(name, arguments, cancel);
  }
  Result<std::string> execute(std::string_view name, const Json& arguments,
                              const std::shared_ptr<mongo::Client>& client, const ToolTarget& target,
                              const ipc::AppHandle& app, const CancelToken& cancel) const override {
    return chosen()->execute(name, arguments, client, target, app, cancel);
  }
  Status check_before_run(std::string_view name, const Json& arguments, const ToolTarget& target,
                          const CancelToken& cancel) const override {
    return chosen()->check_before_run(name, arguments, target, cancel);
  }
  std::string summary(std::string_view name, const Json& arguments, const Json& view) const override {
    return chosen()->summary(name, arguments, view);
  }
  Json call_details(std::string_view name, const Json& arguments) const override {
    return chosen()->call_details(name, arguments);
  }
  std::string shown(std::string_view text) const override { return chosen()->shown(text); }
  bool has_tool(std::string_view name) const override { return chosen()->has_tool(name); }

 private:
  std::shared_ptr<const ToolCatalogue> chosen() const {
    std::lock_guard lock(mutex_);
    return chosen_;
  }
  mutable std::mutex mutex_;
  std::shared_ptr<const ToolCatalogue> chosen_ = builtin_tool_catalogue();
};

class CopilotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = platform::system_env()->with_clock(clock_);
    if (http_) env = env->with_http(http_);
    harness_.emplace(env, [this](ipc::StateRegistry& states) { states.manage<ToolCatalogue>(tools_); });
    ai_ = harness_->app().state<AiState>();
    ASSERT_TRUE(ai_);
    vault_ = harness_->vault;
    store_ = harness_->store;
    app_state_ = harness_->state;
  }
  const ipc::AppHandle& app() const { return harness_->app(); }
  mg::testing::AppHarness& harness() { return *harness_; }
  // The application's data folder.
  const std::filesystem::path& data_dir() const { return harness_->dir.path(); }

  void use_provider(ProviderKind kind) {
    ai_->settings.with([&](Settings& s) {
      s.provider = kind;
      s.anthropic_base_url = server_.url();
      s.openai_base_url = server_.url() + "/v1/";
      s.ollama_base_url = server_.url() + "/v1";
    });
  }
  void store_key(ProviderKind kind, const std::string& key) {
    if (vault_->lock()->file_missing()) {
      ASSERT_OK(vault::vault_create(*store_, *vault_, "password1", false));
    }
    ASSERT_OK(ai_set_key(app(), *ai_, kind, SecretString(key)));
  }
  void use_tools(std::shared_ptr<const ToolCatalogue> catalogue) { tools_->use(std::move(catalogue)); }
  void use_test_tools() { use_tools(std::make_shared<TestCatalogue>()); }
  std::string open_connection(const std::string& name) { return open_stand_in_connection(*app_state_, name); }

  // The messages of one channel, in order.
  std::vector<Json> channel_messages(std::uint64_t id) const {
    std::vector<Json> out;
    for (const auto& [callback, payload] : page_->messages()) {
      if (callback == id && payload.contains("message")) out.push_back(payload["message"]);
    }
    return out;
  }
  std::vector<std::string> event_types(std::uint64_t id) const {
    std::vector<std::string> out;
    for (const auto& m : channel_messages(id)) out.push_back(m["type"].get<std::string>());
    return out;
  }
  // The event types with each run of "text" events counted once: how
  // pieces are batched into events depends on timing.
  std::vector<std::string> event_kinds(std::uint64_t id) const {
    std::vector<std::string> out;
    for (auto& type : event_types(id)) {
      if (type != "text" || out.empty() || out.back() != "text") out.push_back(std::move(type));
    }
    return out;
  }
  // The answer text the channel carried, joined.
  std::string streamed_text(std::uint64_t id) const {
    std::string out;
    for (const auto& m : channel_messages(id)) {
      if (m["type"] == "text") out += m["text"].get<std::string>();
    }
    return out;
  }
  // Waits until the channel carries an event of `type`; returns it (null
  // when none came within `at_most`).
  Json wait_for(std::uint64_t id, const std::string& type, std::chrono::milliseconds at_most = 10s) const {
    Json found;
    const bool came = mg::testing::wait_until(
        [&] {
          for (const auto& m : channel_messages(id)) {
            if (m["type"] == type) {
              found = m;
              return true;
            }
          }
          return false;
        },
        at_most);
    if (!came) ADD_FAILURE() << "no " << type << " event on channel " << id;
    return found;
  }
  ipc::Channel channel(std::uint64_t id) { return ipc::Channel(page_, id); }

  // The Env's clock; a fixture that steps its time sets it before SetUp.
  std::shared_ptr<const Clock> clock_ = real_clock();
  // The Env's HTTP client when a fixture sets one before SetUp; the system's otherwise.
  std::shared_ptr<platform::HttpClient> http_;
  ProviderServer server_;
  std::shared_ptr<ChosenCatalogue> tools_ = std::make_shared<ChosenCatalogue>();
  std::optional<mg::testing::AppHarness> harness_;
  std::shared_ptr<AiState> ai_;
  std::shared_ptr<vault::VaultState> vault_;
  std::shared_ptr<connections::SavedStore> store_;
  std::shared_ptr<state::AppState> app_state_;
  std::shared_ptr<mg::testing::RecordingPage> page_ = std::make_shared<mg::testing::RecordingPage>();
};

}  // namespace mg::ai::testing
