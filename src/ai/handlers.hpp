#pragma once
// The handlers of the copilot commands, one per row of ai/commands.cpp, each
// defined in the file of its topic: ai_state.cpp (settings and keys),
// connectivity.cpp (the connection test), chat_store.cpp (stored chats),
// copilot_turn.cpp (sending), tool_calls.cpp (approving and stopping) and
// user_view.cpp (what the user is looking at).
//
// Managed state: "ai" the AiState.

#include <optional>
#include <string_view>

#include "ai/settings.hpp"
#include "core/secure_memory.hpp"
#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::ai {

// The "settings" argument (settings.cpp).
ipc::Extracted<SettingsInput> settings_arg(ipc::Invocation& in);
// A secret argument, copied once into zeroing memory (settings.cpp).
ipc::Extracted<std::optional<SecretString>> secret_arg(ipc::Invocation& in, std::string_view key);

// ai_state.cpp
ipc::Reply settings_command(ipc::Invocation& in);
ipc::Reply save_settings_command(ipc::Invocation& in);
ipc::Reply regenerate_token_command(ipc::Invocation& in);
ipc::Reply set_key_command(ipc::Invocation& in);
// connectivity.cpp
ipc::Reply test_command(ipc::Invocation& in);
// chat_store.cpp
ipc::Reply chats_command(ipc::Invocation& in);
ipc::Reply chat_command(ipc::Invocation& in);
ipc::Reply delete_chat_command(ipc::Invocation& in);
// copilot_turn.cpp
ipc::Reply send_command(ipc::Invocation& in);
// tool_calls.cpp
ipc::Reply approve_command(ipc::Invocation& in);
ipc::Reply stop_command(ipc::Invocation& in);
// user_view.cpp
ipc::Reply set_view_command(ipc::Invocation& in);

}  // namespace mg::ai
