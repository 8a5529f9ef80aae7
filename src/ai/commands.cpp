#include "ai/commands.hpp"

#include <nlohmann/json.hpp>

#include "ai/ai_state.hpp"
#include "ai/chat_store.hpp"
#include "ai/connectivity.hpp"
#include "ai/copilot_turn.hpp"
#include "ai/tool_calls.hpp"
#include "ai/user_view.hpp"
#include "ipc/invocation.hpp"

namespace mg::ai {
namespace {

using ipc::Invocation;
using ipc::Reply;
using Json = nlohmann::ordered_json;

ipc::Extracted<SettingsInput> settings_arg(Invocation& in) {
  return in.record<SettingsInput>("settings", [](const Json& v) { return decode_settings_input(v); });
}

// Secret arguments are copied once into zeroing memory.
ipc::Extracted<std::optional<SecretString>> secret_arg(Invocation& in, std::string_view key) {
  auto text = in.optional_text(key);
  if (!text) return std::unexpected(std::move(text).error());
  std::optional<SecretString> out;
  if (*text) {
    out.emplace(**text);
    secure_zero((*text)->data(), (*text)->capacity());
  }
  return out;
}

Reply settings_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  return settings_view(in.app(), *ai);
}

Reply save_settings_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  auto input = ARG(settings_arg(in));
  return TRY(ai_save_settings(in.app(), *ai, input));
}

Reply regenerate_token_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  return TRY(ai_regenerate_mcp_token(in.app(), *ai));
}

Reply set_key_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  auto provider = ARG(in.enumeration("provider", {"anthropic", "openai", "ollama"}));
  auto key = ARG(secret_arg(in, "key"));
  return TRY(ai_set_key(in.app(), *ai, static_cast<ProviderKind>(provider), std::move(key)));
}

Reply chats_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  Json out = Json::array();
  for (const auto& head : list_chats(ai->chats_dir)) out.push_back(head_to_json(head));
  return out;
}

Reply chat_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  auto id = ARG(in.uuid("id"));
  return conversation_json(TRY(load_chat(ai->chats_dir, id)));
}

Reply delete_chat_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  auto id = ARG(in.uuid("id"));
  TRY(delete_chat_file(ai->chats_dir, id));
  return nullptr;
}

Reply send_command(Invocation& in) {
  auto chat_id = ARG(in.optional_uuid("chatId"));
  auto text = ARG(in.text("text"));
  auto lang = ARG(in.optional_text("lang"));
  auto channel = ARG(in.channel("onEvent"));
  auto id = ai_send(in.app(), std::move(chat_id), std::move(text), lang, channel);
  channel.end();
  return TRY(std::move(id));
}

Reply approve_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  auto request_id = ARG(in.uuid("requestId"));
  auto approved = ARG(in.boolean("approved"));
  ai_approve(*ai, request_id, approved);
  return nullptr;
}

Reply stop_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  auto chat_id = ARG(in.uuid("chatId"));
  ai_stop(*ai, chat_id);
  return nullptr;
}

Reply set_view_command(Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  auto view = ARG(in.json("view"));
  set_user_view(*ai, std::move(view));
  return nullptr;
}

Reply test_command(Invocation& in) {
  auto input = ARG(settings_arg(in));
  auto key = ARG(secret_arg(in, "apiKey"));
  return TRY(ai_test(in.app(), input, std::move(key)));
}

}  // namespace

void register_ai_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add({"ai_settings", Mode::sync, {}, settings_command});
  table.add({"ai_save_settings", Mode::task, {"settings"}, save_settings_command});
  table.add({"ai_regenerate_mcp_token", Mode::task, {}, regenerate_token_command});
  table.add({"ai_set_key", Mode::sync, {"provider", "key"}, set_key_command});
  table.add({"ai_chats", Mode::sync, {}, chats_command});
  table.add({"ai_chat", Mode::sync, {"id"}, chat_command});
  table.add({"ai_delete_chat", Mode::sync, {"id"}, delete_chat_command});
  table.add({"ai_send", Mode::task, {"chatId", "text", "lang", "onEvent"}, send_command});
  table.add({"ai_approve", Mode::sync, {"requestId", "approved"}, approve_command});
  table.add({"ai_stop", Mode::sync, {"chatId"}, stop_command});
  table.add({"ai_set_view", Mode::sync, {"view"}, set_view_command});
  table.add({"ai_test", Mode::task, {"settings", "apiKey"}, test_command});
}

}  // namespace mg::ai
