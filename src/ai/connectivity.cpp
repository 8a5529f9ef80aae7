/*
 * Lays the form over a copy of the stored settings, settles which key to use, and resolves both
 * into an agent configuration that is prompted once.
 */
#include "ai/connectivity.hpp"

#include "ai/ai_state.hpp"
#include "ai/handlers.hpp"
#include "ai/provider_resolution.hpp"
#include "ai/text.hpp"

namespace mg::ai {

Result<std::string> ai_test(const ipc::AppHandle& app, const SettingsInput& form, std::optional<SecretString> api_key) {
  auto ai = app.state<AiState>();
  if (!ai) return fail(other_error("the AI state is not registered"));
  Settings settings = settings_snapshot(*ai);
  settings.provider = form.provider;
  settings.models = form.models;
  settings.openai_base_url = std::string(trim_unicode(form.openai_base_url));
  settings.ollama_base_url = std::string(trim_unicode(form.ollama_base_url));
  std::optional<SecretString> key;
  // A key of blanks alone counts as none: "  " trims to empty and leaves `key` unset.
  if (api_key) {
    std::string_view trimmed = trim_unicode(api_key->view());
    if (!trimmed.empty()) key.emplace(trimmed);
    // `trimmed` views into `api_key`, so this must follow the emplace.
    api_key.reset();
  }
  // Checks the form's provider, already written over the stored one.
  if (!key) TRY(check_key_available(app, settings.provider));
  ResolvedProvider provider = resolve_provider(app, std::move(settings), std::move(key));
  agent::AgentConfig config = TRY(build_agent(provider));
  config.preamble = std::string(kTestPreamble);
  // Nothing else holds this token, so `ai_stop` cannot end the request.
  auto answer = agent::prompt_once(config, "ping", CancelToken());
  if (!answer) return fail(map_provider_error(provider, answer.error()));
  return std::move(*answer);
}

// Command handlers (rows in ai/commands.cpp).

ipc::Answer<std::string> test_command(ipc::Invocation& in, TestArgs args) {
  return ai_test(in.app(), args.settings, std::move(args.api_key));
}

}  // namespace mg::ai
