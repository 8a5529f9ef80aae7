#pragma once
// From the AI settings to a model client: checking that the provider's key
// can be read, resolving the provider's model, address and key, building the
// agent configuration, and turning a provider failure into an "ai." error.

#include <memory>
#include <optional>
#include <string>

#include "ai/agent/agent.hpp"
#include "ai/settings.hpp"
#include "core/error.hpp"
#include "core/secure_memory.hpp"
#include "ipc/app_handle.hpp"

namespace mg::ai {

struct ResolvedProvider {
  std::string model;
  std::string base_url;  // as in the settings
  std::optional<SecretString> api_key;
  bool official_openai = false;
  ProviderKind provider = ProviderKind::anthropic;
  // What every request to the provider goes through: the application's Env's
  // client (resolve_provider takes it from there; empty when the application
  // has no Env).
  std::shared_ptr<platform::HttpClient> http;
  // What bounds each request's wait for its first bytes: the application's
  // (resolve_provider takes it from its states; empty when it has none).
  std::shared_ptr<agent::FirstEventTimers> first_event;
};

// "vault.locked" when the provider needs a stored key and the vault exists
// but is locked.
Status check_key_available(const ipc::AppHandle& app, ProviderKind provider);
// `key_override` (zeroed when dropped) replaces the stored key.
ResolvedProvider resolve_provider(const ipc::AppHandle& app, Settings settings,
                                  std::optional<SecretString> key_override);
// "other" when the provider has no HTTP client or no first-event timers;
// "ai.noKey" {provider} when a required key is missing.
Result<agent::AgentConfig> build_agent(const ResolvedProvider& provider);
AppError map_provider_error(const ResolvedProvider& provider, const agent::ProviderError& error);

// The base address each adapter is given.
std::string adapter_base_url(const ResolvedProvider& provider);

}  // namespace mg::ai
