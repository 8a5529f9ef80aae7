#include "ai/commands.hpp"

#include "ai/handlers.hpp"
#include "ipc/command_table.hpp"

namespace mg::ai {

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
  table.add({"ai_set_view", Mode::sync, {"view", "used"}, set_view_command});
  table.add({"ai_test", Mode::task, {"settings", "apiKey"}, test_command});
}

}  // namespace mg::ai
