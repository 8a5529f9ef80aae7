/*
 * Takes the AI settings to a client configuration and words the provider's failures.
 * resolve_provider reports no error: a missing HTTP client, timer set or key simply stays empty in
 * the record, and build_agent is where it is refused. The same record then serves
 * map_provider_error, which takes the provider's name and address from it. The vault's lock state
 * is a separate question, answered by check_key_available.
 */
#include "ai/provider_resolution.hpp"

#include "ai/ai_state.hpp"
#include "core/json_read.hpp"
#include "platform/env.hpp"
#include "vault/vault_state.hpp"

namespace mg::ai {
namespace {

std::string strip_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

Status check_key_available(const ipc::AppHandle& app, ProviderKind provider) {
  auto vault = app.state<vault::VaultState>();
  // Without a vault there is nothing to unlock, so this check passes, and a key that is missing
  // shows up later as "ai.noKey" in build_agent.
  if (!vault) return {};
  // The guard is held until the return, so both questions below are asked of the same vault state.
  auto guard = vault->lock();
  if (guard->file_missing() || provider == ProviderKind::ollama) return {};
  if (!guard->is_unlocked()) return fail("vault.locked");
  return {};
}

ResolvedProvider resolve_provider(const ipc::AppHandle& app, Settings settings,
                                  std::optional<SecretString> key_override) {
  ResolvedProvider r;
  r.provider = settings.provider;
  if (auto env = app.state<platform::Env>()) r.http = env->http;
  r.first_event = app.state<agent::FirstEventTimers>();
  switch (settings.provider) {
    case ProviderKind::anthropic:
      r.model = std::move(settings.models.anthropic);
      r.base_url = std::move(settings.anthropic_base_url);
      break;
    case ProviderKind::openai: {
      r.model = std::move(settings.models.openai);
      r.base_url = std::move(settings.openai_base_url);
      std::string trimmed = strip_slashes(r.base_url);
      r.official_openai = trimmed.size() >= 22 && trimmed.starts_with("https://api.openai.com");
      break;
    }
    case ProviderKind::ollama:
      r.model = std::move(settings.models.ollama);
      r.base_url = std::move(settings.ollama_base_url);
      break;
  }
  // An override is taken for any provider, ollama included. Without one, no key is looked up for
  // ollama and api_key stays empty.
  if (key_override) {
    r.api_key = std::move(key_override);
  } else if (settings.provider != ProviderKind::ollama) {
    r.api_key = read_ai_key(app, settings.provider);
  }
  return r;
}

std::string adapter_base_url(const ResolvedProvider& p) {
  switch (p.provider) {
    case ProviderKind::anthropic:
      return p.base_url;
    case ProviderKind::openai:
      return strip_slashes(p.base_url);
    case ProviderKind::ollama: {
      std::string base = strip_slashes(p.base_url);
      // The slashes have to go first: "host/v1/" becomes "host/v1", and cutting three characters
      // leaves "host". With the slash still there the suffix would not match.
      if (base.ends_with("/v1")) base.resize(base.size() - 3);
      return base;
    }
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  return p.base_url;
}

Result<agent::AgentConfig> build_agent(const ResolvedProvider& p) {
  // A provider resolved where no Env is registered has nothing to send
  // through: refused here rather than failing at the first request.
  if (!p.http) return fail(other_error("no HTTP client for the provider: the application's environment is missing"));
  if (!p.first_event) {
    return fail(other_error("no first-event timers for the provider: the application's runtime is missing"));
  }
  // Only ollama may go on without a key; its client is then given an empty SecretString.
  if (p.provider != ProviderKind::ollama && !p.api_key) {
    return fail(AppError("ai.noKey").with_param("provider", provider_display_name(p.provider)));
  }
  agent::ClientOptions options{p.http, adapter_base_url(p), p.api_key ? *p.api_key : SecretString(), p.first_event};
  agent::AgentConfig config;
  switch (p.provider) {
    case ProviderKind::anthropic:
      config.client = agent::make_anthropic_client(std::move(options));
      break;
    case ProviderKind::openai:
      config.client = agent::make_openai_client(std::move(options), p.official_openai);
      break;
    case ProviderKind::ollama:
      config.client = agent::make_ollama_client(std::move(options));
      break;
  }
  config.model = p.model;
  config.name = "default";
  config.max_tokens = 16000;
  if (p.provider != ProviderKind::ollama) {
    config.reasoning_effort = "medium";
    config.skip_unsupported = true;
  }
  // Matched by prefix, so a model name that continues after one of these is included. Other models
  // get no such entry.
  if (p.provider == ProviderKind::anthropic &&
      (p.model.starts_with("claude-opus-5") || p.model.starts_with("claude-fable-5") ||
       p.model.starts_with("claude-sonnet-5-5"))) {
    config.extra["fallbacks"] = "default";
  }
  return config;
}

AppError map_provider_error(const ResolvedProvider& p, const agent::ProviderError& e) {
  using agent::ErrorKind;
  // These two kinds are settled before the body is read, because their errors carry no detail.
  if (e.kind == ErrorKind::output_limit_empty) return AppError("ai.truncated");
  if (e.kind == ErrorKind::unsupported_option) return AppError("ai.unsupported").with_param("option", e.option);
  std::string detail = e.message;
  if (!e.body.empty()) {
    // The provider's own sentence replaces the client's message: {"error":{"message":"quota"}}
    // gives the detail "quota". A body that is not JSON or has another shape leaves e.message in
    // place.
    auto body = read_json(e.body);
    if (body && body->is_object() && body->contains("error") && (*body)["error"].is_object() &&
        (*body)["error"].contains("message") && (*body)["error"]["message"].is_string()) {
      detail = (*body)["error"]["message"].get<std::string>();
    }
  }
  std::string_view name = provider_display_name(p.provider);
  // Tested before the status, so a refusal that came with an HTTP status is still reported as
  // "ai.refused".
  if (e.kind == ErrorKind::refused) return AppError("ai.refused").with_detail(detail);
  // A status takes precedence over the kinds tested below, so those are reported only for failures
  // without one.
  if (e.status) {
    return AppError("ai.http").with_param("provider", name).with_param("status", *e.status).with_detail(detail);
  }
  if (e.kind == ErrorKind::plain_http_key) {
    // The url shown is the one from the settings, not the trimmed form that adapter_base_url gives
    // the client.
    return AppError("ai.plainHttpKey").with_param("provider", name).with_param("url", p.base_url).with_detail(detail);
  }
  if (e.kind == ErrorKind::unreachable) {
    return AppError("ai.unreachable").with_param("provider", name).with_param("url", p.base_url).with_detail(detail);
  }
  return AppError("ai.badResponse").with_param("provider", name).with_detail(detail);
}

}  // namespace mg::ai
