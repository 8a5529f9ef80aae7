#pragma once
// The chat store: one compact JSON file per chat, "{id}.json" in the folder
// "copilot-chats" of the application-data folder.
//
// Files are replaced whole through the atomic writer, each write through a
// temporary name of its own, so a listing or a load running beside a save
// sees the old or the new file, never a part. Nothing here locks: the sends
// of one chat take turns (AiState::chat_queues).
//
// Beside each chat, "{id}.head" holds its list entry with the size and time
// of the chat file it was made from; the list reads that small file and
// reads a chat file itself only when its head file is missing or stale.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "ai/agent/message.hpp"
#include "ai/chat_items.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "ipc/reply_spec.hpp"
#include "ipc/stored_spec.hpp"

namespace mg::ai {

// A saved chat.
struct Stored {
  std::string id;  // lower-case hyphenated UUID
  std::string title;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  std::optional<std::string> context;
  std::vector<agent::Message> messages;
  std::vector<ChatItem> items;
};

// A chat as `ai_chat` answers it: its id, its title and its items as the
// JSON text of their array, in pieces.
struct Conversation {
  std::string id;
  std::string title;
  std::vector<std::string> items;
};

// One entry of the chat list.
struct Head {
  std::string id;
  std::string title;
  std::uint64_t updated = 0;
  std::optional<std::string> context;
  std::uint64_t items = 0;
};

// One turn of a history rebuilt from the visible items.
struct HistoryTurn {
  agent::Role role = agent::Role::user;
  std::string text;
};

// "connection › db.coll" from the user view, or none.
std::optional<std::string> chat_context(const mg::Json& view);
// A new chat for the user's first message, made now on `clock`'s time of
// day; nothing is written.
Stored new_chat(std::string_view text, std::optional<std::string> context, const Clock& clock);
// The title of a chat whose first message is `text`.
std::string chat_title(std::string_view text);

// The largest chat file that is loaded.
inline constexpr std::size_t kMaxChatFileBytes = std::size_t{256} << 20;
// The largest head file that is read.
inline constexpr std::size_t kMaxHeadFileBytes = 64 << 10;

// The files are read and written through `ops` (the Env's, kept in AiState).
std::vector<Head> list_chats(const std::filesystem::path& chats_dir, FileOps& ops);
// One chat file of the list; none when it is no readable chat.
std::optional<Head> read_chat_head(const std::filesystem::path& chat_file, FileOps& ops);
Result<Head> parse_chat_head(std::string_view bytes);
// What a load reads: the whole chat, or its transcript alone (no history:
// `messages` stays empty), which costs no more than the items hold.
enum class ChatPart { whole, transcript };
// Errors: "ai.chatNotFound" when the file cannot be read; "other" when it is
// larger than kMaxChatFileBytes or cannot be read as a chat (the reader's
// first fault as detail). The file is mapped, not copied, and the members
// the chat does not need are skimmed over without being built.
Result<Stored> load_chat(const std::filesystem::path& chats_dir, std::string_view id, FileOps& ops,
                         ChatPart part = ChatPart::whole);
Result<Stored> parse_chat(std::string_view bytes, ChatPart part = ChatPart::whole);
// The transcript as `ai_chat` answers it: each item read by the item rules
// and written again at once, so no list of items is ever built. Errors as
// load_chat.
Result<Conversation> load_conversation(const std::filesystem::path& chats_dir, std::string_view id, FileOps& ops);
// Sets `updated` (now on `clock`'s time of day) and writes the chat.
Status save_chat(const std::filesystem::path& chats_dir, Stored& chat, FileOps& ops, const Clock& clock);
// The same with `history` written as the chat's messages in place of its
// own (a turn's history, which the run holds while it runs).
Status save_chat(const std::filesystem::path& chats_dir, Stored& chat, std::span<const agent::Message> history,
                 FileOps& ops, const Clock& clock);
// A missing file is success.
Status delete_chat_file(const std::filesystem::path& chats_dir, std::string_view id, FileOps& ops);

std::string format_chat(const Stored& chat);
std::string format_chat(const Stored& chat, std::span<const agent::Message> history);
// A head as the record "ChatHead" {id, title, updated, context, items}:
// what a head file holds, read back by the same table, and the reply's
// form. A chat as replies write it: the record "Conversation" {id, title,
// items}.
const ipc::StoredSpec<Head>& stored_spec(std::type_identity<Head>);
inline const ipc::ReplySpec<Head>& reply_spec(std::type_identity<Head>) {
  return stored_spec(std::type_identity<Head>{}).writer();
}
Head json_sample(std::type_identity<Head>);
const ipc::ReplySpec<Conversation>& reply_spec(std::type_identity<Conversation>);
Conversation json_sample(std::type_identity<Conversation>);
void to_json(Json& out, Conversation&& conversation);
using ipc::replies::to_json;

// The history from the visible items: tool items skipped, consecutive items
// of one role joined with a blank line.
std::vector<HistoryTurn> turns_from_items(const std::vector<ChatItem>& items);
// One message per turn, in order, each with one text part.
std::vector<agent::Message> turns_to_messages(std::vector<HistoryTurn> turns);

// Whole seconds since the epoch on `clock`'s time of day, 0 before it.
std::uint64_t now_seconds(const Clock& clock);

}  // namespace mg::ai
