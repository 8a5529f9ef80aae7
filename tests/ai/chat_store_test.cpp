#include "ai/chat_store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "ai/chat_event.hpp"
#include "ai/json_skim.hpp"
#include "core/atomic_file.hpp"
#include "faulty_file_ops.hpp"
#include "ipc/json_text.hpp"
#include "ipc/reply.hpp"
#include "json_texts.hpp"
#include "testing.hpp"

namespace mg::ai {
namespace {

using Json = mg::Json;

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(ChatStore, TitleRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string title;
  };
  std::string sixty(60, 'a');
  std::string chinese;
  for (int i = 0; i < 60; ++i) chinese += "\u4E2D";
  const Case cases[] = {
      {"sixty kept", sixty, sixty},
      {"sixty-one cut", sixty + "b", sixty + "\u2026"},
      {"characters not bytes", chinese, chinese},
      {"leading line feed", "\nsecond", ""},
      {"trimmed first line", "  Show indexes  \r\nmore", "Show indexes"},
      {"unicode spaces", "\u3000hi\u00A0", "hi"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_title(c.text), c.title) << c.name;
}

TEST(ChatStore, ContextRules) {
  struct Case {
    const char* view;
    std::optional<std::string> context;
  };
  const Case cases[] = {
      {R"({"connectionName":"prod","db":"shop","coll":"orders"})", "prod \u203A shop.orders"},
      {R"({"connectionName":"prod","db":"shop"})", "prod \u203A shop"},
      {R"({"connectionName":"prod","coll":"orders"})", "prod"},
      {R"({"db":"shop"})", std::nullopt},
      {R"({"connectionName":5,"db":"shop"})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_context(Json::parse(c.view)), c.context) << c.view;
}

TEST(ChatStore, SaveLoadListDelete) {
  mg::testing::TempDir dir;
  auto chats = dir / "copilot-chats";
  Stored a = new_chat("first question", "prod", *real_clock());
  a.items.push_back(UserItem{"first question"});
  a.items.push_back(ToolItem{"t1", "find", "shop.orders", ToolStatus::done, "[]", ToolSource::copilot});
  a.messages.push_back(agent::Message::user("first question"));
  ASSERT_OK(save_chat(chats, a, system_file_ops(), *real_clock()));
  Stored b = new_chat("second", std::nullopt, *real_clock());
  b.items.push_back(UserItem{"second"});
  ASSERT_OK(save_chat(chats, b, system_file_ops(), *real_clock()));
  b.updated = a.updated + 10;  // b is newer
  ASSERT_OK(atomic_write_file(chats / (b.id + ".json"), format_chat(b), mg::system_file_ops()));

  auto heads = list_chats(chats, system_file_ops());
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].id, b.id);
  EXPECT_EQ(heads[1].id, a.id);
  EXPECT_EQ(heads[1].items, 2u);
  EXPECT_EQ(mg::Json(heads[1]).dump(), R"({"id":")" + a.id + R"(","title":"first question","updated":)" +
                                           std::to_string(a.updated) + R"(,"context":"prod","items":2})");

  auto loaded = load_chat(chats, a.id, system_file_ops());
  ASSERT_OK(loaded);
  EXPECT_EQ(loaded->items, a.items);
  EXPECT_EQ(loaded->messages.size(), 1u);
  EXPECT_EQ(format_chat(*loaded), format_chat(a));

  ASSERT_OK(delete_chat_file(chats, a.id, system_file_ops()));
  ASSERT_OK(delete_chat_file(chats, a.id, system_file_ops()));  // gone already: still success
  EXPECT_ERROR(load_chat(chats, a.id, system_file_ops()), "ai.chatNotFound");
  EXPECT_EQ(list_chats(chats, system_file_ops()).size(), 1u);
  EXPECT_TRUE(list_chats(dir / "nowhere", system_file_ops()).empty());
}

// The listing reaches the folder and the files only through the FileOps it
// is given: a folder that cannot be listed there lists no chat, and a chat
// whose stamp cannot be read there is left out.
TEST(ChatStore, ListingGoesThroughTheGivenFileCalls) {
  mg::testing::TempDir dir;
  auto chats = dir / "copilot-chats";
  Stored a = new_chat("question", std::nullopt, *real_clock());
  ASSERT_OK(save_chat(chats, a, system_file_ops(), *real_clock()));
  for (const char* failing : {"list", "stat"}) {
    mg::testing::FaultyOps ops;
    ops.fail_at = failing;
    EXPECT_TRUE(list_chats(chats, ops).empty()) << failing;
    EXPECT_NE(std::find(ops.calls.begin(), ops.calls.end(), failing), ops.calls.end()) << failing;
  }
  mg::testing::FaultyOps ops;
  EXPECT_EQ(list_chats(chats, ops).size(), 1u);
}

TEST(ChatStore, ListingSkipsWhatIsNoChat) {
  mg::testing::TempDir dir;
  Stored good = new_chat("x", std::nullopt, *real_clock());
  ASSERT_OK(save_chat(dir.path(), good, system_file_ops(), *real_clock()));
  std::string body = format_chat(good);
  write(dir / "notes.JSON", body);
  write(dir / ".json", body);
  write(dir / "x.json.tmp", body);
  std::filesystem::create_directory(dir / "folder.json");
  write(dir / "broken.json", "{\"id\":");
  write(dir / "dup.json", R"({"id":")" + good.id + R"(","title":"a","title":"b","updated":1,"items":[]})");
  // Items are only counted in the list, so a file whose items break the item
  // rules is listed but cannot be opened.
  std::string bad_items = R"({"id":"6f1d7a8e-2c1b-4b1a-9f00-000000000001","title":"t","created":1,"updated":2,)"
                          R"("items":[{"kind":"tool","id":"x"}],"messages":[]})";
  write(dir / "6f1d7a8e-2c1b-4b1a-9f00-000000000001.json", bad_items);
  auto heads = list_chats(dir.path(), system_file_ops());
  ASSERT_EQ(heads.size(), 2u);
  // Newest first: the good chat was saved now, the other says 2.
  EXPECT_EQ(heads[0].id, good.id);
  EXPECT_EQ(heads[1].id, "6f1d7a8e-2c1b-4b1a-9f00-000000000001");
  EXPECT_EQ(heads[1].items, 1u);
  auto loaded = load_chat(dir.path(), "6f1d7a8e-2c1b-4b1a-9f00-000000000001", system_file_ops());
  EXPECT_ERROR(loaded, "other");
}

// The list reads each chat's small head file, not the chat: a chat file that
// is huge costs the list nothing once its head is written, and a chat file
// changed behind the store's back is read again.
TEST(ChatStore, ListingReadsHeadsNotWholeChats) {
  mg::testing::TempDir dir;
  Stored chat = new_chat("big one", "prod", *real_clock());
  chat.items.push_back(UserItem{"big one"});
  chat.items.push_back(AssistantItem{std::string(1 << 20, 'x')});
  ASSERT_OK(save_chat(dir.path(), chat, system_file_ops(), *real_clock()));
  auto path = dir / (chat.id + ".json");
  ASSERT_TRUE(std::filesystem::exists(dir / (chat.id + ".head")));

  // The chat's bytes are spoiled but its size, time and inode kept: a list
  // that read the chat would drop it.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << "garbage";
  }
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto heads = list_chats(dir.path(), system_file_ops());
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].title, "big one");
  EXPECT_EQ(heads[0].items, 2u);
  EXPECT_EQ(heads[0].context, "prod");

  // Rewritten by someone else: the chat itself is read, and the head renewed.
  Stored other = new_chat("renamed", std::nullopt, *real_clock());
  other.id = chat.id;
  other.items.push_back(UserItem{"renamed"});
  ASSERT_OK(atomic_write_file(path, format_chat(other), mg::system_file_ops()));
  heads = list_chats(dir.path(), system_file_ops());
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].title, "renamed");
  EXPECT_EQ(heads[0].items, 1u);
  auto head_text = read_file_bytes(dir / (chat.id + ".head"), kMaxHeadFileBytes, mg::system_file_ops());
  ASSERT_TRUE(head_text.has_value());
  EXPECT_NE(head_text->find("\"renamed\""), std::string::npos);

  // A head file that does not match is never believed, and a deleted chat
  // takes its head with it.
  write(dir / (chat.id + ".head"), R"({"bytes":1,"mtime":1,"inode":1,"head":{"id":")" + chat.id +
                                       R"(","title":"stale","updated":1,"context":null,"items":9}})");
  EXPECT_EQ(list_chats(dir.path(), system_file_ops()).at(0).title, "renamed");
  ASSERT_OK(delete_chat_file(dir.path(), chat.id, system_file_ops()));
  EXPECT_FALSE(std::filesystem::exists(dir / (chat.id + ".head")));
  EXPECT_TRUE(list_chats(dir.path(), system_file_ops()).empty());
}

// A chat file and its head file are written from the items' and the head's
// member tables: the keys, their order and the texts stay what the files
// have always held, so the files written before read the same and older
// versions read the new ones.
TEST(ChatStore, StoredFilesKeepTheirBytes) {
  mg::testing::TempDir dir;
  Stored chat;
  chat.id = "0b7e1c9a-5d3f-4e2a-8c61-000000000001";
  chat.title = "Slow \"orders\"";
  chat.created = 1765700000;
  chat.context = "Shop \u203a shop.orders";
  chat.items = {UserItem{"why?"}, AssistantItem{"a scan"},
                ToolItem{"t1", "find", "shop.orders", ToolStatus::denied, std::nullopt, ToolSource::mcp},
                ToolItem{"t2", "explain", "shop.orders", ToolStatus::done, "[]", ToolSource::copilot}};
  const std::string items =
      R"([{"kind":"user","text":"why?"},{"kind":"assistant","text":"a scan"},)"
      R"({"kind":"tool","id":"t1","tool":"find","summary":"shop.orders","status":"denied","output":null,"source":"mcp"},)"
      R"({"kind":"tool","id":"t2","tool":"explain","summary":"shop.orders","status":"done","output":"[]",)"
      R"("source":"copilot"}])";
  ASSERT_OK(save_chat(dir.path(), chat, system_file_ops(), *real_clock()));
  const std::string updated = std::to_string(chat.updated);
  auto chat_text = read_file_bytes(dir / (chat.id + ".json"), kMaxChatFileBytes, mg::system_file_ops());
  ASSERT_TRUE(chat_text.has_value());
  EXPECT_EQ(*chat_text, R"({"id":")" + chat.id + R"(","title":"Slow \"orders\"","created":1765700000,"updated":)" +
                            updated + "," +
                            "\"context\":\"Shop \u203a shop.orders\",\"messages\":[],\"items\":" + items + "}");
  auto head_text = read_file_bytes(dir / (chat.id + ".head"), kMaxHeadFileBytes, mg::system_file_ops());
  ASSERT_TRUE(head_text.has_value());
  EXPECT_TRUE(head_text->ends_with(R"(,"head":{"id":")" + chat.id + R"(","title":"Slow \"orders\"","updated":)" +
                                   updated + ",\"context\":\"Shop \u203a shop.orders\",\"items\":4}}"))
      << *head_text;
  auto loaded = load_chat(dir.path(), chat.id, system_file_ops());
  ASSERT_OK(loaded);
  EXPECT_EQ(loaded->items, chat.items);
}

// Chat files are read through the bounded reader: a FIFO is neither waited
// for nor listed, a file over the limit is refused before it is read.
// Chat files and head files as the program has written them (tests/fixtures/
// ai): each chat reads into the same items and is written back byte for
// byte; a head file is read as it stands, and the head made again from its
// chat is written in the same form.
TEST(ChatStore, FilesWrittenBeforeReadAndWriteTheSame) {
  const std::filesystem::path fixtures(MG_AI_FIXTURES);
  struct Case {
    const char* stem;
    std::string id;
    std::string title;
    std::optional<std::string> context;
    std::vector<ChatItem> items;
    std::size_t turns;
  };
  const Case cases[] = {
      {"chat",
       "0b7e1c9a-5d3f-4e2a-8c61-00000000f1c5",
       "Slow \"orders\" \u2014 why?",
       "Shop \u203a shop.orders",
       {UserItem{"Why is this slow?\nIt was fast."}, AssistantItem{"It scans the whole collection."},
        ToolItem{"t1", "find", "shop.orders", ToolStatus::denied, std::nullopt, ToolSource::mcp},
        ToolItem{"t2", "explain", "Explain a find on shop.orders", ToolStatus::done, "{\"stage\":\"COLLSCAN\"}",
                 ToolSource::copilot},
        ToolItem{"t3", "insert_documents", "Insert 2 documents", ToolStatus::error, "E11000", ToolSource::copilot},
        ToolItem{"t4", "count", "Count shop.orders", ToolStatus::pending, std::nullopt, ToolSource::copilot},
        ToolItem{"t5", "aggregate", "Aggregate shop.orders", ToolStatus::running, std::nullopt, ToolSource::mcp},
        AssistantItem{"Add an index on {status: 1}."}},
       2},
      {"bare", "0b7e1c9a-5d3f-4e2a-8c61-00000000f1c6", "", std::nullopt, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    mg::testing::TempDir dir;
    const auto chat_bytes = mg::testing::read_bytes(fixtures / (std::string(c.stem) + ".json"));
    const auto head_bytes = mg::testing::read_bytes(fixtures / (std::string(c.stem) + ".head"));
    ASSERT_TRUE(chat_bytes && head_bytes);
    const auto chat_file = dir / (c.id + ".json");
    write(chat_file, *chat_bytes);

    auto loaded = load_chat(dir.path(), c.id, system_file_ops());
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded->title, c.title);
    EXPECT_EQ(loaded->context, c.context);
    EXPECT_EQ(loaded->items, c.items);
    EXPECT_EQ(loaded->messages.size(), c.turns);
    EXPECT_EQ(format_chat(*loaded), *chat_bytes);

    // The head made from the chat itself is written as the head file was.
    auto heads = list_chats(dir.path(), system_file_ops());
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].items, c.items.size());
    const auto written = mg::testing::read_bytes(dir / (c.id + ".head"));
    ASSERT_TRUE(written.has_value());
    const auto head_part = [](const std::string& text) { return text.substr(text.find(",\"mtime\":")); };
    const auto tail = [](const std::string& text) { return text.substr(text.find(",\"head\":")); };
    EXPECT_EQ(written->substr(0, written->find(",\"mtime\":")), head_bytes->substr(0, head_bytes->find(",\"mtime\":")));
    EXPECT_EQ(tail(*written), tail(*head_bytes));
    EXPECT_NE(head_part(*written), head_part(*head_bytes));  // another file, another stamp

    // The head file as written before, stamped for this copy of the chat
    // and with a title the chat does not hold, is what the list reads.
    struct stat st {};
    ASSERT_EQ(::stat(chat_file.c_str(), &st), 0);
    std::string kept = tail(*head_bytes);
    const std::string title = "\"title\":" + Json(c.title).dump();
    ASSERT_NE(kept.find(title), std::string::npos);
    kept.replace(kept.find(title), title.size(), "\"title\":\"from the head file\"");
    write(dir / (c.id + ".head"), "{\"bytes\":" + std::to_string(st.st_size) + ",\"mtime\":" +
                                      std::to_string(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                                                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec)) +
                                      ",\"inode\":" + std::to_string(st.st_ino) + kept);
    heads = list_chats(dir.path(), system_file_ops());
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].title, "from the head file");
    EXPECT_EQ(heads[0].id, c.id);
    EXPECT_EQ(heads[0].context, c.context);
    EXPECT_EQ(heads[0].items, c.items.size());
    EXPECT_EQ(heads[0].updated, loaded->updated);
  }
}

TEST(ChatStore, FifosAndHugeFilesAreRefusedAtOnce) {
  mg::testing::TempDir dir;
  std::string id = "6f1d7a8e-2c1b-4b1a-9f00-0000000000ff";
  ASSERT_EQ(::mkfifo((dir / (id + ".json")).c_str(), 0600), 0);
  EXPECT_TRUE(list_chats(dir.path(), system_file_ops()).empty());
  EXPECT_ERROR(load_chat(dir.path(), id, system_file_ops()), "ai.chatNotFound");

  std::string big = "6f1d7a8e-2c1b-4b1a-9f00-0000000000fe";
  write(dir / (big + ".json"), "{");
  std::filesystem::resize_file(dir / (big + ".json"), kMaxChatFileBytes + 1);
  EXPECT_ERROR(load_chat(dir.path(), big, system_file_ops()), "other");
}

// Many saves of one chat at once each go through a temporary file of their
// own: all succeed, and the file is one whole chat after each.
TEST(ChatStore, ConcurrentSavesOfOneChatAllSucceed) {
  for (int round = 0; round < 10; ++round) {
    mg::testing::TempDir dir;
    Stored chat = new_chat("q", std::nullopt, *real_clock());
    std::vector<std::thread> savers;
    savers.reserve(8);
    std::atomic<int> failed{0};
    for (int t = 0; t < 8; ++t) {
      savers.emplace_back([&, t] {
        Stored mine = chat;
        mine.items.push_back(UserItem{"from " + std::to_string(t)});
        for (int i = 0; i < 10; ++i) {
          if (!save_chat(dir.path(), mine, system_file_ops(), *real_clock())) ++failed;
        }
      });
    }
    for (auto& s : savers) s.join();
    EXPECT_EQ(failed, 0) << "round " << round;
    ASSERT_OK(load_chat(dir.path(), chat.id, system_file_ops()));
    ASSERT_EQ(list_chats(dir.path(), system_file_ops()).size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

// Calls stored without ids (as Ollama gave them) get ids when the chat is
// read, each result the id of its call.
TEST(ChatStore, ToolCallsWithoutIdsGetThemOnLoad) {
  std::string id = "6f1d7a8e-2c1b-4b1a-9f00-000000000010";
  std::string file =
      R"({"id":")" + id +
      R"(","title":"t","created":1,"updated":1,"context":null,"messages":[)"
      R"({"role":"user","content":[{"type":"text","text":"q"}]},)"
      R"({"role":"assistant","content":[{"type":"tool_call","id":"","name":"a","arguments":{}},)"
      R"({"type":"tool_call","id":"","name":"b","arguments":{}}]},)"
      R"({"role":"tool","content":[{"type":"tool_result","id":"","name":"a","content":"1","isError":false},)"
      R"({"type":"tool_result","id":"","name":"b","content":"2","isError":false}]}],"items":[]})";
  auto chat = parse_chat(file);
  ASSERT_OK(chat);
  ASSERT_EQ(chat->messages.size(), 3u);
  const auto& calls = chat->messages[1].content;
  const auto& results = chat->messages[2].content;
  EXPECT_FALSE(calls[0].id.empty());
  EXPECT_NE(calls[0].id, calls[1].id);
  EXPECT_EQ(results[0].id, calls[0].id);
  EXPECT_EQ(results[1].id, calls[1].id);
}

TEST(ChatStore, HistoryRebuiltFromItemsWhenUnreadable) {
  const char* histories[] = {"", R"(,"messages":null)", R"(,"messages":{"x":1})",
                             R"(,"messages":[{"role":"wizard","content":[]}])"};
  for (const char* history : histories) {
    std::string file =
        std::string(
            R"({"id":"6F1D7A8E-2C1B-4B1A-9F00-000000000002","title":"t","created":1,"updated":2,"context":null)") +
        history +
        R"(,"items":[{"text":"A","kind":"user"},{"kind":"assistant","text":"B","extra":1},)"
        R"({"kind":"tool","id":"1","tool":"find","summary":"s","status":"done","source":"copilot"},)"
        R"({"kind":"assistant","text":"C"}]})";
    auto chat = parse_chat(file);
    ASSERT_OK(chat);
    EXPECT_EQ(chat->id, "6f1d7a8e-2c1b-4b1a-9f00-000000000002") << history;
    ASSERT_EQ(chat->messages.size(), 2u) << history;
    EXPECT_EQ(chat->messages[0].role, agent::Role::user);
    EXPECT_EQ(chat->messages[0].text(), "A");
    EXPECT_EQ(chat->messages[1].role, agent::Role::assistant);
    EXPECT_EQ(chat->messages[1].text(), "B\n\nC");
    // Unknown item keys are dropped; "kind" comes first when written.
    EXPECT_EQ(to_json(chat->items[1]).dump(), R"({"kind":"assistant","text":"B"})");
    EXPECT_EQ(
        to_json(chat->items[2]).dump(),
        R"({"kind":"tool","id":"1","tool":"find","summary":"s","status":"done","output":null,"source":"copilot"})");
  }
}

TEST(ChatStore, ItemReadingRules) {
  struct Case {
    const char* item;
    bool ok;
  };
  const Case cases[] = {
      {R"({"kind":"user","text":"a"})", true},
      {R"({"text":"a","kind":"assistant"})", true},
      {R"({"kind":"tool","id":"1","tool":"t","summary":"s","status":"pending","source":"mcp"})", true},
      {R"({"kind":"tool","id":"1","tool":"t","summary":"s","status":"pending","output":null,"source":"mcp"})", true},
      {R"({"kind":"tool","id":"1","tool":"t","summary":"s","status":"pending"})", false},
      {R"({"kind":"tool","id":"1","tool":"t","summary":"s","status":"Done","source":"mcp"})", false},
      {R"({"kind":"tool","id":"1","tool":"t","summary":"s","status":"done","output":3,"source":"mcp"})", false},
      {R"({"kind":"User","text":"a"})", false},
      {R"({"text":"a"})", false},
      {R"({"kind":"user"})", false},
      {R"("user")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_item_from_json(Json::parse(c.item)).has_value(), c.ok) << c.item;
  std::string dup = R"({"id":"6f1d7a8e-2c1b-4b1a-9f00-000000000003","title":"t","created":1,"updated":2,)"
                    R"("items":[{"kind":"user","kind":"user","text":"a"}]})";
  EXPECT_FALSE(parse_chat(dup).has_value());
}

// Which chat files are opened and which are listed: the list reads only the
// members of a head and counts the items, so it takes some files that cannot
// be opened.
TEST(ChatStore, ChatAndHeadReadingRules) {
  const std::string id = R"("id":"6f1d7a8e-2c1b-4b1a-9f00-000000000004")";
  const std::string rest =
      R"(,"title":"t","created":1,"updated":2,"context":null,"items":[{"kind":"user","text":"a"}])";
  struct Case {
    std::string file;
    bool opened;
    bool listed;
  };
  const Case cases[] = {
      {"{" + id + rest + "}", true, true},
      {"{" + id + rest + R"(,"messages":null,"extra":{"a":1})" + "}", true, true},
      {R"({"id":"URN:UUID:6F1D7A8E-2C1B-4B1A-9F00-000000000004")" + rest + "}", true, true},
      {R"({"id":"{6f1d7a8e-2c1b-4b1a-9f00-000000000004}")" + rest + "}", true, true},
      {R"({"id":"6f1d7a8e2c1b4b1a9f00000000000004")" + rest + "}", true, true},
      {R"({"id":"6f1d7a8e-2c1b-4b1a-9f00-00000000000g")" + rest + "}", false, false},
      {R"({"id":7)" + rest + "}", false, false},
      {"[" + id.substr(5) + "]", false, false},
      {"{" + id + R"(,"title":"t","updated":2,"items":[]})", false, true},
      {"{" + id + R"(,"title":"t","created":-1,"updated":2,"items":[]})", false, true},
      {"{" + id + R"(,"title":"t","created":1,"updated":2.0,"items":[]})", false, false},
      {"{" + id + R"(,"title":null,"created":1,"updated":2,"items":[]})", false, false},
      {"{" + id + R"(,"title":"t","created":1,"updated":2,"context":3,"items":[]})", false, false},
      {"{" + id + R"(,"title":"t","created":1,"updated":2,"context":"c","items":null})", false, false},
      {"{" + id + R"(,"title":"t","created":1,"updated":2,"items":{}})", false, false},
      {"{" + id + R"(,"title":"t","created":1,"updated":2})", false, false},
      {"{" + id + R"(,"title":"t","created":1,"updated":2,"items":[7]})", false, true},
      {"{" + id + rest + R"(,"x":1,"x":2})", false, true},
      {"{" + id + rest + R"(,"updated":3})", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_chat(c.file).has_value(), c.opened) << c.file;
    EXPECT_EQ(parse_chat_head(c.file).has_value(), c.listed) << c.file;
  }
  auto head = parse_chat_head("{" + id + rest + "}");
  ASSERT_OK(head);
  EXPECT_EQ(head->items, 1u);
  EXPECT_EQ(head->updated, 2u);
  auto chat = parse_chat(R"({"id":"URN:UUID:6F1D7A8E-2C1B-4B1A-9F00-000000000004")" + rest + "}");
  ASSERT_OK(chat);
  EXPECT_EQ(chat->id, "6f1d7a8e-2c1b-4b1a-9f00-000000000004");
}

TEST(ChatStore, ReplaceOrAppendKeepsPosition) {
  std::vector<ChatItem> items{UserItem{"q"}, ToolItem{"a", "find", "", ToolStatus::pending, {}, ToolSource::copilot},
                              AssistantItem{"x"}};
  replace_or_append(items, ToolItem{"a", "find", "", ToolStatus::done, "out", ToolSource::copilot});
  replace_or_append(items, ToolItem{"b", "find", "", ToolStatus::pending, {}, ToolSource::copilot});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(std::get<ToolItem>(items[1]).status, ToolStatus::done);
  EXPECT_EQ(std::get<ToolItem>(items[3]).id, "b");
}

TEST(ChatStore, TurnsToMessages) {
  using agent::Role;
  EXPECT_TRUE(turns_to_messages({}).empty());
  auto messages = turns_to_messages({{Role::user, "a"}, {Role::user, ""}, {Role::assistant, "x\n\n\ny"}});
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].role, Role::user);
  ASSERT_EQ(messages[1].content.size(), 1u);
  EXPECT_EQ(messages[1].content[0].text, "");
  EXPECT_EQ(messages[2].role, Role::assistant);
  EXPECT_EQ(messages[2].content[0].text, "x\n\n\ny");
}

// Each message of a turn's channel as the page reads it, written from its
// record's table.
TEST(ChatStore, EventForms) {
  const ToolItem item{"c1", "find", "Find in shop.orders", ToolStatus::running, std::nullopt, ToolSource::copilot};
  const struct {
    ChatEvent event;
    const char* written;
  } cases[] = {
      {{ChatEventChat{"id-1", "Slow orders"}}, R"({"type":"chat","id":"id-1","title":"Slow orders"})"},
      {{ChatEventText{"It scans"}}, R"({"type":"text","text":"It scans"})"},
      {{ChatEventTool{item}},
       R"({"type":"tool","item":{"id":"c1","tool":"find","summary":"Find in shop.orders",)"
       R"("status":"running","output":null,"source":"copilot"}})"},
      {{ChatEventApproval{"r", "t", std::nullopt}}, R"({"type":"approval","requestId":"r","toolId":"t"})"},
      {{ChatEventApproval{"r", "t",
                          ApprovalCall{"x",
                                       std::nullopt,
                                       false,
                                       "shop",
                                       std::nullopt,
                                       {{"filter", "{}", std::nullopt}, {"documents", "[…]", 2}}}}},
       R"({"type":"approval","requestId":"r","toolId":"t","call":{"tool":"x","connection":null,"onScreen":false,)"
       R"("database":"shop","collection":null,"arguments":[{"name":"filter","value":"{}"},)"
       R"({"name":"documents","value":"[…]","count":2}]}})"},
      {{ChatEventDone{}}, R"({"type":"done"})"},
      {{ChatEventError{AppError("ai.truncated")}},
       R"({"type":"error","error":{"code":"ai.truncated","params":{},"detail":null}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.event).dump(), c.written);
}

}  // namespace
}  // namespace mg::ai

namespace mg::ai {
namespace {

// A chat file whose stored tool call has arguments nested `levels` deep;
// with `in_items`, one of its items carries the same depth instead.
std::string chat_with_deep_arguments(std::size_t levels, bool in_items, std::string& id) {
  Stored chat = new_chat("look", std::nullopt, *real_clock());
  id = chat.id;
  chat.items.push_back(UserItem{"look"});
  chat.items.push_back(AssistantItem{"done"});
  agent::Message call{agent::Role::assistant, {}};
  call.content.push_back(agent::Part::make_tool_call("c1", "find", Json{{"filter", "DEEP"}}));
  chat.messages = {agent::Message::user("look"), call, agent::Message::assistant("done")};
  std::string text = format_chat(chat);
  const std::string deep = mg::testing::nested_arrays(levels);
  if (in_items) {
    // The items come last in the file.
    text.replace(text.rfind(R"("text":"done")"), 13, R"("text":"done","extra":)" + deep);
  } else {
    text.replace(text.find(R"("DEEP")"), 6, deep);
  }
  return text;
}

// The members of a chat file are found without building their values:
// strings that hold brackets, quotes and escapes are passed over whole, and
// a text that is no object is refused where it stops being one.
TEST(ChatSkim, FindsMembersAndCountsElementsWithoutReadingThem) {
  const std::string text = R"( {"a": "x}]\"\\", "b" : [1, {"c": [true, null, -1.5e3]}, "]"] , "\u0041": {}, "e": []} )";
  auto members = top_level_members(text);
  ASSERT_OK(members);
  std::vector<std::string> keys;
  std::vector<std::string> values;
  for (const auto& m : *members) {
    keys.emplace_back(m.key);
    values.emplace_back(m.value);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{R"("a")", R"("b")", R"("\u0041")", R"("e")"}));
  EXPECT_EQ(values, (std::vector<std::string>{R"("x}]\"\\")", R"([1, {"c": [true, null, -1.5e3]}, "]"])", "{}", "[]"}));
  auto count = count_elements(values[1]);
  ASSERT_OK(count);
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(*count_elements(" [] "), 0u);
  for (const char* bad : {"", "[]", "{", R"({"a": [1})", R"({"a": "x)", R"({"a": 1} x)", R"({"a" 1})", R"({a: 1})",
                          R"({"a": [1]]})", R"({"a": "\q"})", R"({"a": @})"}) {
    EXPECT_FALSE(top_level_members(bad).has_value()) << bad;
  }
  EXPECT_FALSE(count_elements("{}").has_value());
}

// Opening a chat to show it reads its transcript alone: a history of any
// size or shape is passed over, and the chat is the same as a whole load's.
TEST(ChatStore, OpeningAChatPassesOverItsHistory) {
  mg::testing::TempDir dir;
  Stored chat = new_chat("question", std::nullopt, *real_clock());
  chat.items = {UserItem{"question"}, AssistantItem{"answer"}};
  chat.messages = turns_to_messages(turns_from_items(chat.items));
  ASSERT_OK(save_chat(dir.path(), chat, system_file_ops(), *real_clock()));
  auto whole = load_chat(dir.path(), chat.id, system_file_ops());
  auto shown = load_chat(dir.path(), chat.id, system_file_ops(), ChatPart::transcript);
  ASSERT_OK(whole);
  ASSERT_OK(shown);
  EXPECT_EQ(shown->id, whole->id);
  EXPECT_EQ(shown->title, whole->title);
  EXPECT_EQ(items_to_json(shown->items), items_to_json(whole->items));
  EXPECT_TRUE(shown->messages.empty());
  EXPECT_FALSE(whole->messages.empty());

  // A history of a million members, with repeats below its top: listed and
  // shown without it.
  std::string history = R"([{"role":"assistant","content":[{"type":"tool_call","id":"c","name":"find","arguments":{)";
  for (int i = 0; i < 1000000; ++i) history += (i > 0 ? ",\"m" : "\"m") + std::to_string(i % 1000) + "\":1";
  history += "}}]}]";
  const std::string file = R"({"id":")" + chat.id +
                           R"(","title":"t","created":1,"updated":2,"context":null,"messages":)" + history +
                           R"(,"items":[{"kind":"user","text":"q"}]})";
  write(dir / (chat.id + ".json"), file);
  std::filesystem::remove(dir / (chat.id + ".head"));
  auto heads = list_chats(dir.path(), system_file_ops());
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].items, 1u);
  auto opened = load_chat(dir.path(), chat.id, system_file_ops(), ChatPart::transcript);
  ASSERT_OK(opened);
  EXPECT_EQ(opened->items.size(), 1u);
  // The whole load reads the history, whose repeated keys refuse the file.
  EXPECT_ERROR(load_chat(dir.path(), chat.id, system_file_ops()), "other");
}

// A chat is written and read a message and an item at a time: the bytes
// are those of one dump of the whole chat, an opened chat's reply is the
// reply of its items read as a list, and a continued chat holds what a
// whole read gives, at the edges of what a file holds.
TEST(ChatStore, ChatsOpenAndContinueAtTheEdges) {
  mg::testing::TempDir dir;
  auto& ops = system_file_ops();
  const std::string huge(2u << 20, 'x');
  agent::Message call{agent::Role::assistant,
                      {agent::Part::make_text("looking \u00e9"),
                       agent::Part::make_tool_call("c1", "find", Json::parse(R"({"f":{"n":1.5,"s":"\u65e5"}})"))}};
  agent::Message result{agent::Role::tool, {agent::Part::make_tool_result("c1", "find", "[]", false)}};
  struct Case {
    const char* name;
    std::vector<ChatItem> items;
    std::vector<agent::Message> messages;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one item", {UserItem{"only"}}, {agent::Message::user("only")}},
      {"huge item",
       {UserItem{"q"}, AssistantItem{huge},
        ToolItem{"c1", "find", "s", ToolStatus::running, std::nullopt, ToolSource::mcp}},
       {agent::Message::user("q"), call, result, agent::Message::assistant(huge)}},
      {"non-ascii",
       {UserItem{"ol\u00e1 \u2014"}, ToolItem{"c1", "find", "\u65e5", ToolStatus::done, "\u00e9", ToolSource::copilot}},
       {agent::Message::user("ol\u00e1"), call, result}},
  };
  for (const Case& c : cases) {
    Stored chat = new_chat(c.name, "prod \u203A shop", *real_clock());
    chat.items = c.items;
    chat.messages = c.messages;
    // The file: one dump of the chat's tree.
    Json tree = Json::object();
    ASSERT_OK(save_chat(dir.path(), chat, ops, *real_clock()));
    tree["id"] = chat.id;
    tree["title"] = chat.title;
    tree["created"] = chat.created;
    tree["updated"] = chat.updated;
    tree["context"] = *chat.context;
    tree["messages"] = agent::to_json(chat.messages);
    tree["items"] = items_to_json(chat.items);
    EXPECT_EQ(mg::testing::read_bytes(dir / (chat.id + ".json")),
              tree.dump(-1, ' ', false, Json::error_handler_t::replace))
        << c.name;
    // Opened: the reply of the items as a list.
    auto opened = load_conversation(dir.path(), chat.id, ops);
    ASSERT_OK(opened);
    auto shown = load_chat(dir.path(), chat.id, ops, ChatPart::transcript);
    ASSERT_OK(shown);
    const Json transcript = {{"id", shown->id}, {"title", shown->title}, {"items", items_to_json(shown->items)}};
    EXPECT_EQ(Json::parse(ipc::json_text(ipc::reply_json(std::move(*opened)))), transcript) << c.name;
    // Continued: the whole chat, then saved with a longer history.
    auto whole = load_chat(dir.path(), chat.id, ops);
    ASSERT_OK(whole);
    EXPECT_EQ(agent::to_json(whole->messages), agent::to_json(c.messages)) << c.name;
    EXPECT_EQ(items_to_json(whole->items), items_to_json(c.items)) << c.name;
    std::vector<agent::Message> longer = whole->messages;
    longer.push_back(agent::Message::user("more"));
    ASSERT_OK(save_chat(dir.path(), *whole, longer, ops, *real_clock()));
    auto again = load_chat(dir.path(), chat.id, ops);
    ASSERT_OK(again);
    EXPECT_EQ(agent::to_json(again->messages), agent::to_json(longer)) << c.name;
  }

  // A broken tail: an item that breaks the rules, or a file cut short, fails
  // the opening as it fails a whole read, naming the same fault.
  Stored chat = new_chat("broken", std::nullopt, *real_clock());
  chat.items = {UserItem{"a"}, AssistantItem{"b"}};
  ASSERT_OK(save_chat(dir.path(), chat, ops, *real_clock()));
  const std::string file = *mg::testing::read_bytes(dir / (chat.id + ".json"));
  const std::string tails[] = {
      file.substr(0, file.size() - 3),
      file.substr(0, file.size() - 2) + R"(,{"kind":"tool","id":"x"}]})",
      file.substr(0, file.size() - 2) + R"(,{"kind":"user","text":"a","text":"b"}]})",
  };
  for (const std::string& broken : tails) {
    write(dir / (chat.id + ".json"), broken);
    auto opened = load_conversation(dir.path(), chat.id, ops);
    auto whole = load_chat(dir.path(), chat.id, ops);
    ASSERT_FALSE(opened.has_value()) << broken;
    ASSERT_FALSE(whole.has_value()) << broken;
    EXPECT_EQ(opened.error().code(), "other");
    EXPECT_EQ(opened.error().detail(), whole.error().detail()) << broken;
  }
}

TEST(ChatStore, DeepStoredArgumentsRebuildTheHistoryOrRefuseTheChat) {
  struct Case {
    std::size_t levels;
    bool in_items;
    std::size_t messages;  // 0: refused
  };
  const Case cases[] = {
      {100, false, 3}, {10000, false, 2}, {200000, false, 2}, {100, true, 3}, {10000, true, 0}, {200000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + (c.in_items ? " in the items" : " in the history"));
    mg::testing::TempDir dir;
    std::string id;
    const std::string text = chat_with_deep_arguments(c.levels, c.in_items, id);
    write(dir / (id + ".json"), text);
    // The list reads only the head, whatever lies below it.
    auto heads = list_chats(dir.path(), system_file_ops());
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].items, 2u);
    auto loaded = load_chat(dir.path(), id, system_file_ops());
    if (c.messages == 0) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().code(), "other");
      EXPECT_EQ(loaded.error().detail().value_or(""), "nested deeper than 400 levels");
      continue;
    }
    ASSERT_OK(loaded);
    // A history too deep to read is made again from the items.
    EXPECT_EQ(loaded->messages.size(), c.messages);
    EXPECT_EQ(loaded->items.size(), 2u);
  }
}

}  // namespace
}  // namespace mg::ai
