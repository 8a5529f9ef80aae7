#pragma once
// A copilot running on real parts: the AI state on real files, a real vault
// (cheap key derivation), the connection registry, a page that records the
// turn's channel, and a local server speaking a provider's wire format.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ai/ai_state.hpp"
#include "ai/provider_server.hpp"
#include "ai/stand_in_tools.hpp"
#include "core/clock.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/channel.hpp"
#include "ipc/events.hpp"
#include "ipc/recording_page.hpp"
#include "platform/env.hpp"
#include "state/app_state.hpp"
#include "testing.hpp"
#include "vault/credential_store.hpp"
#include "vault/saved_connections_access.hpp"
#include "vault/vault_commands.hpp"
#include "vault/vault_state.hpp"

namespace mg::ai::testing {

using Json = mg::Json;
using namespace std::chrono_literals;

class NoSavedConnections final : public vault::SavedConnectionsAccess {
 public:
  Result<Json> saved_connections_json() override { return Json::array(); }
  bool valid_saved_connections(const Json& v) override { return v.is_array(); }
  Result<std::size_t> merge_saved_connections_json(const Json&) override { return 0; }
};

class CopilotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto states = std::make_shared<ipc::StateRegistry>();
    events_ = std::make_shared<ipc::EventSink>();
    app_ = std::make_unique<ipc::AppHandle>(states, events_);
    auto env = platform::system_env()->with_clock(clock_);
    if (http_) env = env->with_http(http_);
    states->manage(env);
    ai_ = load_ai_state(dir_.path(), *env->files);
    states->manage(ai_);
    vault_ = std::shared_ptr<vault::VaultState>(
        vault::vault_open_at_startup(dir_ / "vault.bin", *env->files, std::make_unique<vault::MemoryCredentialStore>(),
                                     vault::KdfParams{64, 1, 1}, env->clock));
    states->manage(vault_);
    app_state_ = std::make_shared<state::AppState>();
    states->manage(app_state_);
  }
  const ipc::AppHandle& app() const { return *app_; }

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
      ASSERT_OK(vault::vault_create(saved_, *vault_, "password1", false));
    }
    ASSERT_OK(ai_set_key(app(), *ai_, kind, SecretString(key)));
  }
  void use_test_tools() { app_->states().manage<ToolCatalogue>(std::make_shared<TestCatalogue>()); }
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
  mg::testing::TempDir dir_;
  ProviderServer server_;
  std::shared_ptr<ipc::EventSink> events_;
  std::unique_ptr<ipc::AppHandle> app_;
  std::shared_ptr<AiState> ai_;
  std::shared_ptr<vault::VaultState> vault_;
  std::shared_ptr<state::AppState> app_state_;
  NoSavedConnections saved_;
  std::shared_ptr<mg::testing::RecordingPage> page_ = std::make_shared<mg::testing::RecordingPage>();
};

}  // namespace mg::ai::testing
