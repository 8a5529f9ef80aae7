#pragma once
// One copilot turn (`ai_send`): records the user's message in the chat,
// runs the engine while answer text, tool calls and approval requests
// stream to the interface on the call's channel, and saves the chat as it
// goes and at the end. Returns the chat's id once the turn is over.
//
// Stream of one call: "chat" (new chats only), then "text", "tool" and
// "approval" as they arise, the leftover tool items as "denied", "error"
// when the turn failed, "done". A rejected call sends neither "error" nor
// "done".
//
// The turn reads the screen of `page`, the page that sent it (see
// user_view.hpp), as it was when the turn started: the system prompt of
// every request and every tool call of the turn see that one screen. A new
// chat is stored with the context of that page's screen.
//
// A second `ai_send` for a chat whose turn still runs stops that turn and
// waits for its end before it loads the chat, so one chat file has one
// writer at a time. Sends that arrive together wait in arrival order, each
// for the one before it; a send finding ChatQueue::kMaxWaiting sends already
// waiting is refused with "ai.chatBusy" and changes nothing.

#include <memory>
#include <optional>
#include <string>

#include "ai/chat_event.hpp"
#include "core/error.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/channel.hpp"
#include "ipc/page.hpp"

namespace mg::ai {

Result<std::string> ai_send(const ipc::AppHandle& app, std::optional<std::string> chat_id, std::string text,
                            const std::optional<std::string>& lang, const ChatChannel& channel,
                            const std::shared_ptr<ipc::Page>& page = nullptr);

}  // namespace mg::ai
