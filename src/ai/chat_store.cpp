#include "ai/chat_store.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "ai/ai_state.hpp"
#include "ai/handlers.hpp"
#include "ai/json_skim.hpp"
#include "ai/text.hpp"
#include "core/atomic_file.hpp"
#include "core/json_read.hpp"
#include "core/system_text.hpp"
#include "core/uuid.hpp"
#include "ipc/json_text.hpp"
#include "ipc/record.hpp"

namespace mg::ai {
namespace {

using Json = mg::Json;
namespace decode = ipc::decode;
namespace record = ipc::record;

// The stat of a chat file that a head file was made from: a head file
// counts only while the chat file still has this size and time.
// Every save renames a new file over the chat, so the inode changes too.
struct FileStamp {
  std::uint64_t bytes = 0;
  std::uint64_t mtime = 0;  // nanoseconds since the epoch
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path, FileOps& ops) {
  struct stat st {};
  if (ops.stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
      static_cast<std::uint64_t>(st.st_ino)};
}

// The head file beside "{stem}.json".
std::filesystem::path head_path(const std::filesystem::path& chat_file) {
  auto p = chat_file;
  p.replace_extension("head");
  return p;
}

// Writes `bytes` to `path` through a temporary name no other write uses.
Status write_unique(const std::filesystem::path& path, std::string_view bytes, FileOps& ops) {
  auto temp = path;
  temp.replace_extension(uuid_v4() + ".tmp");
  auto written = write_file_atomically(path, bytes, temp, ops);
  if (written) return {};
  (void)ops.unlink(temp.c_str());
  return fail(written.error().other());
}

std::filesystem::path chat_path(const std::filesystem::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".json");
}

// A chat id in any UUID text form, kept in the lower-case hyphenated form.
decode::Decoded<std::string> chat_id(const Json& v) {
  if (!v.is_string()) return std::unexpected(decode::invalid_type(v, "a UUID string"));
  const auto& text = v.get_ref<const std::string&>();
  auto bytes = parse_uuid(text);
  if (!bytes) return std::unexpected(uuid_parse_error(text));
  return uuid_to_text(*bytes);
}

// The items of a chat, by the item rules.
decode::Decoded<std::vector<ChatItem>> items_value(const Json& v) {
  auto items = chat_items_from_json(v);
  if (!items) return std::unexpected(items.error().detail().value_or(items.error().code()));
  return std::move(*items);
}

// The members of a chat file before its history and its items, in the
// order they are written: one table writes them and reads them back. Its
// record is named "Chat", not after the type, because it is the file's
// record, read whole with the items (ChatFile); it is stored only, never on
// the page's surface, where a chat is the record "Conversation".
struct ChatFields {
  std::string id;
  std::string title;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  std::optional<std::string> context;
};

const ipc::StoredSpec<ChatFields>& chat_fields_spec() {
  using namespace ipc::stored;
  using F = ChatFields;
  static const ipc::StoredSpec<F> spec{
      "Chat",
      {member("id", &F::id, ipc::Presence::required, chat_id), member("title", &F::title),
       member("created", &F::created), member("updated", &F::updated),
       member("context", &F::context, ipc::Presence::optional)}};
  return spec;
}

// The two members written after them, each a list read element by element.
constexpr std::string_view kHistoryKey = "messages";
constexpr std::string_view kItemsKey = "items";

// Whether a chat file's member is one the chat is made of; any other is
// passed over.
bool is_chat_key(std::string_view key) {
  const auto fields = chat_fields_spec().keys();
  return key == kHistoryKey || key == kItemsKey || std::find(fields.begin(), fields.end(), key) != fields.end();
}

// A chat file as format_chat writes it, its history aside (objects only, as
// written).
struct ChatFile : ChatFields {
  std::vector<ChatItem> items;
};

// The table's members, then the items read by `items`.
template <class Items>
record::RecordSpec<ChatFile> chat_file_spec(Items items) {
  record::RecordSpec<ChatFile> spec{.name = "Chat", .fields = {}, .objects_only = true};
  for (const record::Field<ChatFields>& f : chat_fields_spec().reader().fields) {
    spec.fields.push_back(record::Field<ChatFile>{
        .key = f.key,
        .presence = f.presence,
        .set = [set = f.set](ChatFile& file, const Json& v) { return set(static_cast<ChatFields&>(file), v); },
        .type = f.type});
  }
  spec.fields.push_back(record::required(kItemsKey, &ChatFile::items, std::move(items)));
  return spec;
}

// The items of a chat file whose head is scanned: present as an array, whose
// elements the scan counts and drops.
decode::Decoded<std::uint64_t> scanned_items(const Json& v) {
  if (!v.is_array()) return std::unexpected(decode::invalid_type(v, "a sequence"));
  return 0;
}

// The members of a chat file that its head is made of: the head's own
// table, its items present as an array that the scan counts.
const record::RecordSpec<Head>& scanned_head_spec() {
  static const record::RecordSpec<Head> spec = [] {
    record::RecordSpec<Head> scanned = stored_spec(std::type_identity<Head>{}).reader();
    scanned.name = "Chat";
    for (record::Field<Head>& f : scanned.fields) {
      if (f.key == "items") f = record::required("items", &Head::items, scanned_items);
    }
    return scanned;
  }();
  return spec;
}

// A member's value read whole, one level of nesting already counted (the
// object around it), with keys unique at every depth.
Result<Json> member_value(std::string_view text, JsonReadWatch* watch = nullptr) {
  UniqueKeysWatch unique;
  auto value = read_json(text, {.max_depth = kMaxJsonReadDepth - 1, .watch = watch != nullptr ? watch : &unique});
  if (!value && value.error().detail().value_or("").starts_with("nested deeper than")) {
    return fail(json_too_deep_error(kMaxJsonReadDepth));
  }
  return value;
}

// One element of an array member, read on its own: one more level of
// nesting already counted.
Result<Json> element_value(std::string_view text, JsonReadWatch* watch) {
  auto value = read_json(text, {.max_depth = kMaxJsonReadDepth - 2, .watch = watch});
  if (!value && value.error().detail().value_or("").starts_with("nested deeper than")) {
    return fail(json_too_deep_error(kMaxJsonReadDepth));
  }
  return value;
}

// Tells `passed` of offsets within `member`, a span of `whole`, as offsets
// of `whole`.
SkimPassed passed_within(std::string_view whole, std::string_view member, const SkimPassed* passed) {
  if (passed == nullptr) return nullptr;
  const auto base = static_cast<std::size_t>(member.data() - whole.data());
  return [base, passed](std::size_t offset) { (*passed)(base + offset); };
}

// Takes the items of a chat one by one as they are read.
using ItemSink = std::function<void(ChatItem&&)>;

// The items of a chat, read one element at a time: no tree of the whole
// array is ever built.
Status read_items(std::string_view text, const SkimPassed* passed, const ItemSink& each) {
  std::size_t index = 0;
  return for_each_element(
      text,
      [&](std::string_view element, std::size_t) -> Status {
        UniqueKeysWatch unique;
        Json value = TRY(element_value(element, &unique));
        auto item = chat_item_from_json(value);
        if (!item) {
          return fail(json_error("item " + std::to_string(index) + ": " + item.error().detail().value_or("")));
        }
        ++index;
        each(std::move(*item));
        return {};
      },
      passed);
}

// A history nested past the reader's bound is left out and made again from
// the items.
class HistoryWatch : public UniqueKeysWatch {
 public:
  bool too_deep(std::size_t) override {
    too_deep_seen = true;
    return true;
  }
  bool too_deep_seen = false;
};

// The history as the library reads it, one message at a time; none when the
// library cannot read it (it is rebuilt from the items). A history that is
// not JSON, or repeats a key, fails the chat as before.
Result<std::optional<std::vector<agent::Message>>> read_history(std::string_view text, const SkimPassed* passed) {
  std::optional<std::vector<agent::Message>> none;
  if (text.empty() || text.front() != '[') {
    HistoryWatch watch;
    TRY(member_value(text, &watch));
    return none;
  }
  std::vector<agent::Message> history;
  bool usable = true;
  TRY(for_each_element(
      text,
      [&](std::string_view element, std::size_t) -> Status {
        HistoryWatch watch;
        Json value = TRY(element_value(element, &watch));
        if (!usable) return {};
        auto message = watch.too_deep_seen ? Result<agent::Message>(fail(json_error("too deep")))
                                           : agent::message_from_json(value);
        if (message) {
          history.push_back(std::move(*message));
        } else {
          usable = false;
          std::vector<agent::Message>().swap(history);
        }
        return {};
      },
      passed));
  if (!usable) return none;
  return std::optional<std::vector<agent::Message>>(std::move(history));
}

// The members of a chat file by name, each value still text: the history
// and the items are found without reading what they hold.
Result<std::vector<std::pair<std::string, std::string_view>>> chat_members(std::string_view bytes,
                                                                           const SkimPassed* passed = nullptr) {
  auto members = top_level_members(bytes, passed);
  if (!members) return fail(std::move(members).error());
  std::vector<std::pair<std::string, std::string_view>> out;
  out.reserve(members->size());
  for (const auto& member : *members) {
    Json key = TRY(read_json(member.key));
    out.emplace_back(key.get<std::string>(), member.value);
  }
  return out;
}

// The head: the five members it is made of, the items only counted; the
// history and any other member are passed over without being read.
Result<Head> parse_chat_head_from(std::string_view bytes, const SkimPassed* passed = nullptr) {
  const auto head_keys = stored_spec(std::type_identity<Head>{}).keys();
  auto members = TRY(chat_members(bytes, passed));
  Json root = Json::object();
  std::uint64_t item_count = 0;
  for (const auto& [key, value] : members) {
    if (std::find(head_keys.begin(), head_keys.end(), key) == head_keys.end()) continue;
    if (root.contains(key)) return fail(repeated_key_error(key));
    if (key == "items") {
      // Anything but an array is left to the decoder to refuse.
      if (auto count = count_elements(value)) {
        item_count = *count;
        root[key] = Json::array();
        continue;
      }
    }
    root[key] = TRY(member_value(value));
  }
  auto head = record::decode_record(scanned_head_spec(), root);
  if (!head) return fail(json_error(std::move(head).error()));
  head->items = item_count;
  return std::move(*head);
}

// A chat file mapped into memory for one read: its size costs address
// space and page cache, not heap. Only regular files are read (a FIFO or a
// device is refused without waiting).
class MappedChat {
 public:
  // Errors: ENOENT and the like as errno values; EFBIG over `max_bytes`.
  static std::expected<MappedChat, int> open(const std::filesystem::path& path, std::size_t max_bytes, FileOps& ops) {
    int fd = ops.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (ops.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ops.close(fd);
      return std::unexpected(EISDIR);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > max_bytes) {
      ops.close(fd);
      return std::unexpected(EFBIG);
    }
    MappedChat out;
    if (size > 0) {
      void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (at == MAP_FAILED) {
        const int err = errno;
        ops.close(fd);
        return std::unexpected(err);
      }
      out.data_ = static_cast<const char*>(at);
      out.size_ = size;
    }
    ops.close(fd);
    return out;
  }
  MappedChat() = default;
  MappedChat(MappedChat&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedChat& operator=(MappedChat&&) = delete;
  MappedChat(const MappedChat&) = delete;
  MappedChat& operator=(const MappedChat&) = delete;
  ~MappedChat() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  std::string_view bytes() const { return {data_, size_}; }
  // Lets the pages before `offset` go from this process: read again, they
  // come back from the page cache. A skim over a large file so holds a
  // window of it, not the whole.
  void release_before(std::size_t offset) const {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = offset / page * page;
    if (data_ != nullptr && length > 0) (void)::madvise(const_cast<char*>(data_), length, MADV_DONTNEED);
  }
  SkimPassed releaser() const {
    return [this](std::size_t offset) { release_before(offset); };
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A head file: the head of a chat with the stamp of the chat file it was
// made from, {bytes, mtime, inode, head}.
struct HeadFile {
  std::uint64_t bytes = 0;
  std::uint64_t mtime = 0;
  std::uint64_t inode = 0;
  Head head;
};

const ipc::StoredSpec<HeadFile>& stored_spec(std::type_identity<HeadFile>) {
  using namespace ipc::stored;
  static const ipc::StoredSpec<HeadFile> spec{"HeadFile",
                                              {member("bytes", &HeadFile::bytes), member("mtime", &HeadFile::mtime),
                                               member("inode", &HeadFile::inode), member("head", &HeadFile::head)}};
  return spec;
}

void write_head_file(const std::filesystem::path& chat_file, const FileStamp& stamp, const Head& head, FileOps& ops) {
  Json j;
  stored_spec(std::type_identity<HeadFile>{}).writer().write(j, HeadFile{stamp.bytes, stamp.mtime, stamp.inode, head});
  (void)write_unique(head_path(chat_file), j.dump(-1, ' ', false, Json::error_handler_t::replace), ops);
}

// The head kept for `chat_file`; none when it is missing, unreadable, not a
// head file (objects only, as written) or written for another state of the
// chat file.
std::optional<Head> read_head_file(const std::filesystem::path& chat_file, const FileStamp& stamp, FileOps& ops) {
  auto bytes = read_file_bytes(head_path(chat_file), kMaxHeadFileBytes, ops);
  if (!bytes) return std::nullopt;
  auto root = parse_json_unique_keys(*bytes);
  if (!root) return std::nullopt;
  auto file = record::decode_record(stored_spec(std::type_identity<HeadFile>{}).reader(), *root);
  if (!file || FileStamp{file->bytes, file->mtime, file->inode} != stamp) return std::nullopt;
  return std::move(file->head);
}

// The head of a chat file read from the file itself, skimming past its
// history and items.
std::optional<Head> scan_chat_head(const std::filesystem::path& chat_file, FileOps& ops) {
  auto mapped = MappedChat::open(chat_file, kMaxChatFileBytes, ops);
  if (!mapped) return std::nullopt;
  const SkimPassed release = mapped->releaser();
  auto head = parse_chat_head_from(mapped->bytes(), &release);
  if (!head) return std::nullopt;
  return std::move(*head);
}

}  // namespace

std::uint64_t now_seconds(const Clock& clock) {
  const std::int64_t ms = clock.epoch_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

std::optional<std::string> chat_context(const Json& view) {
  if (!view.is_object()) return std::nullopt;
  auto name = view.find("connectionName");
  if (name == view.end() || !name->is_string()) return std::nullopt;
  std::string out = name->get<std::string>();
  auto db = view.find("db");
  if (db == view.end() || !db->is_string()) return out;
  out += " \u203A " + db->get<std::string>();
  auto coll = view.find("coll");
  if (coll == view.end() || !coll->is_string()) return out;
  return out + "." + coll->get<std::string>();
}

std::string chat_title(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim_unicode(line);
  if (count_chars(line) <= 60) return std::string(line);
  return std::string(first_chars(line, 60)) + "\u2026";
}

Stored new_chat(std::string_view text, std::optional<std::string> context, const Clock& clock) {
  Stored chat;
  chat.id = uuid_v4();
  chat.title = chat_title(text);
  chat.created = chat.updated = now_seconds(clock);
  chat.context = std::move(context);
  return chat;
}

Result<Head> parse_chat_head(std::string_view bytes) { return parse_chat_head_from(bytes); }

std::optional<Head> read_chat_head(const std::filesystem::path& chat_file, FileOps& ops) {
  auto stamp = stamp_of(chat_file, ops);
  if (!stamp) return std::nullopt;
  if (auto head = read_head_file(chat_file, *stamp, ops)) return head;
  auto head = scan_chat_head(chat_file, ops);
  // The head file is written with the stamp seen before the scan: a chat
  // saved meanwhile has another stamp, so its head is read again next time.
  if (head) write_head_file(chat_file, *stamp, *head, ops);
  return head;
}

std::vector<Head> list_chats(const std::filesystem::path& dir, FileOps& ops) {
  std::vector<Head> heads;
  // A folder that fails part-way lists the chats read before the failure.
  std::vector<std::string> names;
  (void)ops.list_directory(dir.c_str(), names);
  for (const std::string& name : names) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    auto head = read_chat_head(dir / name, ops);
    if (head) heads.push_back(std::move(*head));
  }
  std::stable_sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) { return a.updated > b.updated; });
  return heads;
}

namespace {

// A chat file read as a chat; its history only when `part` asks for it.
// The items and the history are read element by element, so the largest
// tree built at once is one item or one message.
// With `sink`, the items go there instead of into the chat.
Result<Stored> parse_chat_members(std::string_view bytes, ChatPart part, const SkimPassed* passed = nullptr,
                                  const ItemSink* sink = nullptr) {
  auto members = TRY(chat_members(bytes, passed));
  Json root = Json::object();
  std::vector<std::string> seen;
  std::optional<std::string_view> items_text;
  std::optional<std::string_view> history_text;
  for (const auto& [key, value] : members) {
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return fail(repeated_key_error(key));
    seen.push_back(key);
    if (!is_chat_key(key)) continue;
    if (key == kHistoryKey) {
      // The history is read after the rest, and only when asked for.
      history_text = value;
      continue;
    }
    if (key == kItemsKey && !value.empty() && value.front() == '[') {
      // Read below, once the other members are known to be sound.
      items_text = value;
      root[key] = Json::array();
      continue;
    }
    root[key] = TRY(member_value(value));
  }
  // The items' own reader stands in for the table's: the table checks the
  // members in their order, and the items' first fault is its fault.
  const auto read_items_text = [&](const Json&) -> decode::Decoded<std::vector<ChatItem>> {
    const SkimPassed within = passed_within(bytes, *items_text, passed);
    std::vector<ChatItem> read;
    const ItemSink keep = [&read](ChatItem&& item) { read.push_back(std::move(item)); };
    auto ok = read_items(*items_text, passed != nullptr ? &within : nullptr, sink != nullptr ? *sink : keep);
    if (!ok) return std::unexpected(ok.error().detail().value_or(ok.error().code()));
    return read;
  };
  const record::RecordSpec<ChatFile> spec = items_text ? chat_file_spec(read_items_text) : chat_file_spec(items_value);
  auto file = record::decode_record(spec, root);
  if (!file) return fail(json_error(std::move(file).error()));
  Stored chat;
  chat.id = std::move(file->id);
  chat.title = std::move(file->title);
  chat.created = file->created;
  chat.updated = file->updated;
  chat.context = std::move(file->context);
  chat.items = std::move(file->items);
  if (part == ChatPart::transcript) return chat;
  std::optional<std::vector<agent::Message>> history;
  if (history_text) {
    const SkimPassed within = passed_within(bytes, *history_text, passed);
    history = TRY(read_history(*history_text, passed != nullptr ? &within : nullptr));
  }
  chat.messages = history ? std::move(*history) : turns_to_messages(turns_from_items(chat.items));
  // Chats saved before every call had an id carry empty ones.
  agent::give_tool_calls_ids(chat.messages);
  return chat;
}

}  // namespace

Result<Stored> parse_chat(std::string_view bytes, ChatPart part) { return parse_chat_members(bytes, part); }

namespace {

Result<Stored> load_chat_file(const std::filesystem::path& dir, std::string_view id, FileOps& ops, ChatPart part,
                              const ItemSink* sink) {
  auto mapped = MappedChat::open(chat_path(dir, id), kMaxChatFileBytes, ops);
  if (!mapped) {
    if (mapped.error() == EFBIG) {
      return fail(other_error("the chat file is larger than " + std::to_string(kMaxChatFileBytes) + " bytes"));
    }
    return fail("ai.chatNotFound");
  }
  const SkimPassed release = mapped->releaser();
  auto chat = parse_chat_members(mapped->bytes(), part, &release, sink);
  // A file that is not a chat is a general failure with the reader's text.
  if (!chat) return fail(other_error(chat.error().detail().value_or(chat.error().code())));
  return chat;
}

// The pieces a conversation's items are written in: a reply takes each
// piece out as it writes it, so a large transcript is held about once.
constexpr std::size_t kConversationPiece = std::size_t{1} << 20;

}  // namespace

Result<Stored> load_chat(const std::filesystem::path& dir, std::string_view id, FileOps& ops, ChatPart part) {
  return load_chat_file(dir, id, ops, part, nullptr);
}

Result<Conversation> load_conversation(const std::filesystem::path& dir, std::string_view id, FileOps& ops) {
  Conversation out;
  std::string piece = "[";
  bool first = true;
  agent::JsonAppender writer(piece);
  const ItemSink write = [&](ChatItem&& item) {
    if (!first) piece += ',';
    first = false;
    writer.append(to_json(item));
    if (piece.size() >= kConversationPiece) out.items.push_back(std::exchange(piece, std::string()));
  };
  auto chat = TRY(load_chat_file(dir, id, ops, ChatPart::transcript, &write));
  piece += ']';
  out.items.push_back(std::move(piece));
  out.id = std::move(chat.id);
  out.title = std::move(chat.title);
  return out;
}

std::string format_chat(const Stored& chat) { return format_chat(chat, chat.messages); }

std::string format_chat(const Stored& chat, std::span<const agent::Message> history) {
  // The table's members, then each message and item from a tree of its
  // own: the bytes of one dump of the whole chat, without its tree.
  std::string out;
  Json fields;
  chat_fields_spec().writer().write(fields, ChatFields{chat.id, chat.title, chat.created, chat.updated, chat.context});
  agent::append_json(out, fields);
  out.pop_back();  // its closing brace: the history and the items follow
  out += ',';
  agent::append_json(out, Json(kHistoryKey));
  out += ':';
  agent::append_messages_json(out, history);
  out += ',';
  agent::append_json(out, Json(kItemsKey));
  out += ":[";
  agent::JsonAppender items(out);
  for (std::size_t i = 0; i < chat.items.size(); ++i) {
    if (i > 0) out += ',';
    items.append(to_json(chat.items[i]));
  }
  out += "]}";
  return out;
}

Status save_chat(const std::filesystem::path& dir, Stored& chat, FileOps& ops, const Clock& clock) {
  return save_chat(dir, chat, chat.messages, ops, clock);
}

Status save_chat(const std::filesystem::path& dir, Stored& chat, std::span<const agent::Message> history, FileOps& ops,
                 const Clock& clock) {
  chat.updated = now_seconds(clock);
  auto path = chat_path(dir, chat.id);
  TRY(write_unique(path, format_chat(chat, history), ops));
  // The list reads this head instead of the whole chat. A failed write
  // only makes the next listing read the chat itself.
  if (auto stamp = stamp_of(path, ops)) {
    std::uint64_t items = chat.items.size();
    write_head_file(path, *stamp, Head{chat.id, chat.title, chat.updated, chat.context, items}, ops);
  }
  return {};
}

Status delete_chat_file(const std::filesystem::path& dir, std::string_view id, FileOps& ops) {
  auto path = chat_path(dir, id);
  if (ops.unlink(path.c_str()) != 0 && errno != ENOENT) return fail(other_error(system_text(errno)));
  (void)ops.unlink(head_path(path).c_str());
  return {};
}

const ipc::StoredSpec<Head>& stored_spec(std::type_identity<Head>) {
  using namespace ipc::stored;
  static const ipc::StoredSpec<Head> spec{
      // The surface's record names share one list: a head is named as a chat's.
      "ChatHead",
      {member("id", &Head::id, ipc::Presence::required, chat_id), member("title", &Head::title),
       member("updated", &Head::updated), member("context", &Head::context, ipc::Presence::optional),
       member("items", &Head::items)}};
  return spec;
}

Head json_sample(std::type_identity<Head>) {
  return {"0b7e1c9a-5d3f-4e2a-8c61-000000000001", "Slow orders", 1765700000, "Shop › shop.orders", 3};
}

namespace {

// A saved chat with an item of each kind: the source of the samples.
Stored sample_chat() {
  Stored chat;
  chat.id = "0b7e1c9a-5d3f-4e2a-8c61-000000000001";
  chat.title = "Slow orders";
  chat.items = {UserItem{"Why is this slow?"}, AssistantItem{"It scans the whole collection."},
                ToolItem{"call-1", "insert_documents", "Insert 2 documents into shop.orders", ToolStatus::done,
                         "Inserted 2 documents.", ToolSource::mcp}};
  return chat;
}

// A conversation's items as raw JSON: a conversation made but never
// loaded holds no piece yet, which is an empty list.
Json items_text(std::vector<std::string> pieces) {
  if (pieces.empty()) return ipc::raw_json(std::string("[]"));
  return ipc::raw_json(std::move(pieces));
}

}  // namespace

const ipc::ReplySpec<Conversation>& reply_spec(std::type_identity<Conversation>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<Conversation> spec{"Conversation",
                                                 {field("id", &Conversation::id), field("title", &Conversation::title),
                                                  computed("items", ipc::shape::list(chat_item_type()),
                                                           [](const Conversation& c) { return items_text(c.items); })}};
  return spec;
}

void to_json(Json& out, Conversation&& conversation) {
  // The reply is written once: its items' text moves into it.
  out = Json::object();
  out["id"] = std::move(conversation.id);
  out["title"] = std::move(conversation.title);
  out["items"] = items_text(std::move(conversation.items));
}

Conversation json_sample(std::type_identity<Conversation>) {
  const Stored chat = sample_chat();
  Conversation out{chat.id, chat.title, {}};
  out.items.push_back(items_to_json(chat.items).dump());
  return out;
}

std::vector<HistoryTurn> turns_from_items(const std::vector<ChatItem>& items) {
  std::vector<HistoryTurn> turns;
  for (const auto& item : items) {
    agent::Role role;
    const std::string* text;
    if (const auto* u = std::get_if<UserItem>(&item)) {
      role = agent::Role::user;
      text = &u->text;
    } else if (const auto* a = std::get_if<AssistantItem>(&item)) {
      role = agent::Role::assistant;
      text = &a->text;
    } else {
      continue;
    }
    if (!turns.empty() && turns.back().role == role) {
      turns.back().text += "\n\n" + *text;
    } else {
      turns.push_back({role, *text});
    }
  }
  return turns;
}

std::vector<agent::Message> turns_to_messages(std::vector<HistoryTurn> turns) {
  std::vector<agent::Message> out;
  out.reserve(turns.size());
  for (auto& t : turns) {
    out.push_back(t.role == agent::Role::user ? agent::Message::user(std::move(t.text))
                                              : agent::Message::assistant(std::move(t.text)));
  }
  return out;
}

// Command handlers (rows in ai/commands.cpp).

ipc::Answer<std::vector<Head>> chats_command(ipc::Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  return list_chats(ai->chats_dir, ai->files);
}

ipc::Answer<Conversation> chat_command(ipc::Invocation& in, const ChatIdArgs& args) {
  auto ai = ARG(in.state<AiState>("ai"));
  // The reply holds the transcript alone, written item by item as it is
  // read: the history is not read, and no list of items is built.
  return load_conversation(ai->chats_dir, args.id, ai->files);
}

ipc::Answer<void> delete_chat_command(ipc::Invocation& in, const ChatIdArgs& args) {
  auto ai = ARG(in.state<AiState>("ai"));
  TRY(delete_chat_file(ai->chats_dir, args.id, ai->files));
  return {};
}

}  // namespace mg::ai
