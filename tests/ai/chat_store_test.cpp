#include "ai/chat_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/atomic_file.hpp"
#include "testing.hpp"

namespace mg::ai {
namespace {

using Json = nlohmann::ordered_json;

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
  testing::TempDir dir;
  auto chats = dir / "copilot-chats";
  Stored a = new_chat("first question", "prod");
  a.items.push_back(UserItem{"first question"});
  a.items.push_back(ToolItem{"t1", "find", "shop.orders", ToolStatus::done, "[]", ToolSource::copilot});
  a.messages.push_back(agent::Message::user("first question"));
  ASSERT_OK(save_chat(chats, a));
  Stored b = new_chat("second", std::nullopt);
  b.items.push_back(UserItem{"second"});
  ASSERT_OK(save_chat(chats, b));
  b.updated = a.updated + 10;  // b is newer
  ASSERT_OK(atomic_write_file(chats / (b.id + ".json"), format_chat(b)));

  auto heads = list_chats(chats);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].id, b.id);
  EXPECT_EQ(heads[1].id, a.id);
  EXPECT_EQ(heads[1].items, 2u);
  EXPECT_EQ(head_to_json(heads[1]).dump(), R"({"id":")" + a.id + R"(","title":"first question","updated":)" +
                                               std::to_string(a.updated) + R"(,"context":"prod","items":2})");

  auto loaded = load_chat(chats, a.id);
  ASSERT_OK(loaded);
  EXPECT_EQ(loaded->items, a.items);
  EXPECT_EQ(loaded->messages.size(), 1u);
  EXPECT_EQ(format_chat(*loaded), format_chat(a));

  ASSERT_OK(delete_chat_file(chats, a.id));
  ASSERT_OK(delete_chat_file(chats, a.id));  // gone already: still success
  EXPECT_ERROR(load_chat(chats, a.id), "ai.chatNotFound");
  EXPECT_EQ(list_chats(chats).size(), 1u);
  EXPECT_TRUE(list_chats(dir / "nowhere").empty());
}

TEST(ChatStore, ListingSkipsWhatIsNoChat) {
  testing::TempDir dir;
  Stored good = new_chat("x", std::nullopt);
  ASSERT_OK(save_chat(dir.path(), good));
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
  auto heads = list_chats(dir.path());
  ASSERT_EQ(heads.size(), 2u);
  // Newest first: the good chat was saved now, the other says 2.
  EXPECT_EQ(heads[0].id, good.id);
  EXPECT_EQ(heads[1].id, "6f1d7a8e-2c1b-4b1a-9f00-000000000001");
  EXPECT_EQ(heads[1].items, 1u);
  auto loaded = load_chat(dir.path(), "6f1d7a8e-2c1b-4b1a-9f00-000000000001");
  EXPECT_ERROR(loaded, "other");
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

TEST(ChatStore, EventForms) {
  EXPECT_EQ(chat_event::error(AppError("ai.truncated")).dump(),
            R"({"type":"error","error":{"code":"ai.truncated","params":{},"detail":null}})");
  EXPECT_EQ(chat_event::approval("r", "t").dump(), R"({"type":"approval","requestId":"r","toolId":"t"})");
  EXPECT_EQ(chat_event::done().dump(), R"({"type":"done"})");
}

}  // namespace
}  // namespace mg::ai
