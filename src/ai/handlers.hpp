#pragma once
// The handlers of the copilot commands, one per row of ai/commands.cpp, each
// defined in the file of its topic: ai_state.cpp (settings and keys),
// connectivity.cpp (the connection test), chat_store.cpp (stored chats),
// copilot_turn.cpp (sending), tool_calls.cpp (approving and stopping) and
// user_view.cpp (what the user is looking at), and their argument records,
// whose specs settings.cpp defines.
//
// Managed state: "ai" the AiState.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "ai/ai_state.hpp"
#include "ai/chat_event.hpp"
#include "ai/chat_store.hpp"
#include "ai/settings.hpp"
#include "core/secure_memory.hpp"
#include "ipc/channel.hpp"
#include "ipc/decode.hpp"
#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"

namespace mg::ai {

// A secret text, copied once into zeroing memory; its type is string.
ipc::decode::Composite<SecretString> secret_text();

// {settings}: ai_save_settings.
struct SaveSettingsArgs {
  SettingsInput settings;
};
// {provider, key}: ai_set_key; no key (or a blank one) removes the stored one.
struct SetKeyArgs {
  ProviderKind provider = ProviderKind::anthropic;
  std::optional<SecretString> key;
};
// {id}: ai_chat, ai_delete_chat.
struct ChatIdArgs {
  std::string id;
};
// {chatId, text, lang, onEvent}: ai_send; no chatId starts a new chat.
struct SendArgs {
  std::optional<std::string> chat_id;
  std::string text;
  std::optional<std::string> lang;
  std::optional<ChatChannel> on_event;
};
// {requestId, approved}: ai_approve.
struct ApproveArgs {
  std::string request_id;
  bool approved = false;
};
// {chatId}: ai_stop.
struct StopArgs {
  std::string chat_id;
};
// {view, used}: ai_set_view.
struct SetViewArgs {
  mg::Json view;
  std::optional<bool> used;
};
// {settings, apiKey}: ai_test.
struct TestArgs {
  SettingsInput settings;
  std::optional<SecretString> api_key;
};
const ipc::record::RecordSpec<SaveSettingsArgs>& record_spec(std::type_identity<SaveSettingsArgs>);
const ipc::record::RecordSpec<SetKeyArgs>& record_spec(std::type_identity<SetKeyArgs>);
const ipc::record::RecordSpec<ChatIdArgs>& record_spec(std::type_identity<ChatIdArgs>);
const ipc::record::RecordSpec<SendArgs>& record_spec(std::type_identity<SendArgs>);
const ipc::record::RecordSpec<ApproveArgs>& record_spec(std::type_identity<ApproveArgs>);
const ipc::record::RecordSpec<StopArgs>& record_spec(std::type_identity<StopArgs>);
const ipc::record::RecordSpec<SetViewArgs>& record_spec(std::type_identity<SetViewArgs>);
const ipc::record::RecordSpec<TestArgs>& record_spec(std::type_identity<TestArgs>);

// ai_state.cpp
ipc::Answer<SettingsView> settings_command(ipc::Invocation& in);
ipc::Answer<SettingsView> save_settings_command(ipc::Invocation& in, const SaveSettingsArgs& args);
ipc::Answer<SettingsView> regenerate_token_command(ipc::Invocation& in);
ipc::Answer<SettingsView> set_key_command(ipc::Invocation& in, SetKeyArgs args);
// connectivity.cpp
ipc::Answer<std::string> test_command(ipc::Invocation& in, TestArgs args);
// chat_store.cpp
ipc::Answer<std::vector<Head>> chats_command(ipc::Invocation& in);
ipc::Answer<Conversation> chat_command(ipc::Invocation& in, const ChatIdArgs& args);
ipc::Answer<void> delete_chat_command(ipc::Invocation& in, const ChatIdArgs& args);
// copilot_turn.cpp
ipc::Answer<std::string> send_command(ipc::Invocation& in, SendArgs args);
// tool_calls.cpp
ipc::Answer<void> approve_command(ipc::Invocation& in, const ApproveArgs& args);
ipc::Answer<void> stop_command(ipc::Invocation& in, const StopArgs& args);
// user_view.cpp
ipc::Answer<void> set_view_command(ipc::Invocation& in, SetViewArgs args);

}  // namespace mg::ai
