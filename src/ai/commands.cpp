#include "ai/commands.hpp"

#include <string>
#include <vector>

#include "ai/ai_events.hpp"
#include "ai/ai_state.hpp"
#include "ai/chat_store.hpp"
#include "ai/handlers.hpp"
#include "ipc/command_table.hpp"

namespace mg::ai {

void register_ai_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode, ipc::NoArgs;
  table.add(command<NoArgs, SettingsView>("ai_settings", Mode::sync, settings_command));
  table.add(command<SaveSettingsArgs, SettingsView>("ai_save_settings", Mode::task, save_settings_command));
  table.add(command<NoArgs, SettingsView>("ai_regenerate_mcp_token", Mode::task, regenerate_token_command));
  table.add(command<SetKeyArgs, SettingsView>("ai_set_key", Mode::sync, set_key_command));
  table.add(command<NoArgs, std::vector<Head>>("ai_chats", Mode::sync, chats_command));
  table.add(command<ChatIdArgs, Conversation>("ai_chat", Mode::sync, chat_command));
  table.add(command<ChatIdArgs, void>("ai_delete_chat", Mode::sync, delete_chat_command));
  // The chat's id; the turn's messages arrive on onEvent.
  table.add(command<SendArgs, std::string>("ai_send", Mode::task, send_command));
  table.add(command<ApproveArgs, void>("ai_approve", Mode::sync, approve_command));
  table.add(command<StopArgs, void>("ai_stop", Mode::sync, stop_command));
  table.add(command<SetViewArgs, void>("ai_set_view", Mode::sync, set_view_command));
  // The provider's reply to the test message.
  table.add(command<TestArgs, std::string>("ai_test", Mode::task, test_command));
}

// A tool call of the MCP endpoint waits for the user's consent.
void register_ai_events(ipc::EventTable& table) { table.add(ipc::event<AgentApproval>()); }

}  // namespace mg::ai
