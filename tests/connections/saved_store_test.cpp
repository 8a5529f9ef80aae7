#include "connections/saved_store.hpp"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "core/json.hpp"

#include "faulty_file_ops.hpp"
#include "json_texts.hpp"
#include "testing.hpp"

namespace mg::connections {
namespace {

void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read_file(const std::filesystem::path& p) { return testing::read_bytes(p).value_or("<unreadable>"); }

TEST(ConnectionString, SplitAndInsertPassword) {
  struct Case {
    const char* uri;
    const char* stripped;
    const char* password;  // nullptr: none
  };
  const Case cases[] = {
      {"mongodb://u:p@h:27017/db", "mongodb://u@h:27017/db", "p"},
      {"mongodb://u:p@ss@w0rd@h/db?x=@", "mongodb://u@h/db?x=@", "p@ss@w0rd"},
      {"mongodb://u:a:b@h", "mongodb://u@h", "a:b"},
      {"mongodb://u:@h", "mongodb://u@h", nullptr},
      {"mongodb://u@h", "mongodb://u@h", nullptr},
      {"mongodb://h/db?authSource=a@b", "mongodb://h/db?authSource=a@b", nullptr},
      {"mongodb://h/u:p@x", "mongodb://h/u:p@x", nullptr},
      {"mongodb+srv://u:p%40x@cluster.example.net", "mongodb+srv://u@cluster.example.net", "p%40x"},
      {"u:p@h", "u:p@h", nullptr},
      {"mongodb://:p@h", "mongodb://@h", "p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto [stripped, password] = split_password(c.uri);
    EXPECT_EQ(stripped, c.stripped);
    EXPECT_EQ(password.has_value(), c.password != nullptr);
    if (password && c.password) {
      EXPECT_EQ(*password, c.password);
    }
    if (c.password != nullptr && stripped.find("://@") == std::string::npos) {
      EXPECT_EQ(insert_password(stripped, *password), c.uri);
    }
  }
  EXPECT_EQ(insert_password("mongodb://u:x@h", "p"), "mongodb://u:x@h");
  EXPECT_EQ(insert_password("mongodb://h/db", "p"), "mongodb://h/db");
  EXPECT_EQ(insert_password("mongodb://u:@h", "p"), "mongodb://u:@h");
  EXPECT_FALSE(has_user("mongodb://@h"));
  EXPECT_TRUE(has_user("mongodb://u@h"));
}

// connections.json as the program has written it (tests/fixtures/
// connections): read into the same records, and written back byte for byte.
TEST(SavedFile, AFileWrittenBeforeReadsAndWritesTheSame) {
  const auto bytes = testing::read_bytes(std::filesystem::path(MG_CONNECTIONS_FIXTURES) / "connections.json");
  ASSERT_TRUE(bytes.has_value());
  const std::vector<SavedConnection> expected = {
      {"3f2a0000-0000-4000-8000-000000000001", "Shop", "mongodb://alice@db1:27017,db2:27017/shop?replicaSet=rs0",
       "#3b82f6", true, 1765700000000},
      {"3f2a0000-0000-4000-8000-000000000002", "Local \u00e9t\u00e9 \"dev\"", "mongodb://127.0.0.1:27017/",
       std::nullopt, false, std::nullopt},
      {"3f2a0000-0000-4000-8000-000000000003", "", "mongodb+srv://cluster0.example.net/", "red", false, -1},
  };
  auto read = parse_saved_connections(*bytes);
  ASSERT_OK(read);
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(format_saved_connections(*read), *bytes);
}

TEST(SavedFile, WrittenFormAndReadForms) {
  std::vector<SavedConnection> list = {
      {"a", "Local ☃", "mongodb://localhost", std::nullopt, false, std::nullopt},
      {"b", "Prod \"x\"", "mongodb://u@h", "#f00", true, -5},
  };
  EXPECT_EQ(format_saved_connections({}), "[]");
  EXPECT_EQ(format_saved_connections(list),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"Local ☃\",\n    \"uri\": \"mongodb://localhost\",\n"
            "    \"color\": null,\n    \"favorite\": false,\n    \"lastUsed\": null\n  },\n"
            "  {\n    \"id\": \"b\",\n    \"name\": \"Prod \\\"x\\\"\",\n    \"uri\": \"mongodb://u@h\",\n"
            "    \"color\": \"#f00\",\n    \"favorite\": true,\n    \"lastUsed\": -5\n  }\n]");
  auto back = parse_saved_connections(format_saved_connections(list));
  ASSERT_OK(back);
  EXPECT_EQ(*back, list);

  auto other_forms = parse_saved_connections(
      R"( [ {"uri":"u","extra":1,"name":"n","id":"i"}, ["j","m","v"], ["k","m","v",null,true,9223372036854775807] ] )");
  ASSERT_OK(other_forms);
  ASSERT_EQ(other_forms->size(), 3u);
  EXPECT_EQ((*other_forms)[0], (SavedConnection{"i", "n", "u", std::nullopt, false, std::nullopt}));
  EXPECT_EQ((*other_forms)[2].last_used, INT64_MAX);
  EXPECT_TRUE((*other_forms)[2].favorite);

  for (const char* bad : {"", "{}", R"([{"id":"i","name":"n"}])", R"([{"id":"i","name":"n","uri":"u","id":"j"}])",
                          R"([{"id":"i","name":"n","uri":"u","lastUsed":1.5}])",
                          R"([{"id":"i","name":"n","uri":"u","lastUsed":9223372036854775808}])",
                          R"([{"id":"i","name":"n","uri":"u","favorite":"yes"}])", R"([["i","n"]])",
                          R"([["i","n","u",null,false,null,7]])", R"([{"id":1,"name":"n","uri":"u"}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_ERROR(parse_saved_connections(bad), "json");
  }
  // A byte-order mark before the text is no part of the format.
  EXPECT_ERROR(parse_saved_connections("\xEF\xBB\xBF[]"), "json");
  EXPECT_ERROR(parse_saved_connections("\xEF\xBB\xBF[{\"id\":\"i\",\"name\":\"n\",\"uri\":\"u\"}]"), "json");
  // Extra keys may repeat; only the six known ones may not.
  EXPECT_OK(parse_saved_connections(R"([{"id":"i","name":"n","uri":"u","x":1,"x":2}])"));
}

// A file that is not JSON says where and what is wrong in the program's own
// words, never the JSON library's.
TEST(SavedStore, MalformedFilesSayWhereInTheirOwnWords) {
  struct Case {
    std::string text;
    const char* detail;
  };
  const Case cases[] = {
      {"", "not valid JSON at line 1 column 1: the text ends before the value does"},
      // A NUL ends neither the file nor the list, and columns count
      // characters.
      {std::string("[]\0[{\"id\":\"i\",\"name\":\"n\",\"uri\":\"u\"}]", 36),
       "not valid JSON at line 1 column 3: more text follows the value (byte 0x00)"},
      {std::string("\0[]", 3), "not valid JSON at line 1 column 1: unexpected byte 0x00"},
      {"[{\"id\":\"\xC3\xAD\",\"name\":\"\xC3\xB1\",\"uri\":\"u\"},]",
       "not valid JSON at line 1 column 34: unexpected `]`"},
      {"[\n  {\"id\": \"i\",\n", "not valid JSON at line 3 column 1: the text ends before the value does"},
      {R"([{"id":"i","name":"n","uri":"u"}] [])", "not valid JSON at line 1 column 35: more text follows the value"},
      {R"([{"id":"i","name":"n","uri":"u"},])", "not valid JSON at line 1 column 34: unexpected `]`"},
      {"[{\"id\":'i'}]", "not valid JSON at line 1 column 8: unexpected `'`"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_saved_connections(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().code(), "json") << c.text;
    EXPECT_EQ(parsed.error().detail().value_or(""), c.detail) << c.text;
  }
}

// A refused record names its position and its member, so a user who edited
// the file by hand can find the fault.
// The file is read with the bound of every outside text, in time that
// grows with its size.
TEST(SavedFile, DeepAndWideFiles) {
  const std::string record = R"({"id":"i","name":"n","uri":"u")";
  struct Case {
    std::string name;
    std::string text;
    std::size_t read;  // connections read; 0: refused
  };
  std::string wide_record = record;
  for (int i = 0; i < 100000; ++i) wide_record += ",\"x" + std::to_string(i) + "\":" + std::to_string(i);
  wide_record += "}";
  const std::vector<Case> cases = {
      {"100 levels", "[" + record + R"(,"x":)" + testing::nested_arrays(100) + "}]", 1},
      {"10,000 levels", "[" + record + R"(,"x":)" + testing::nested_arrays(10000) + "}]", 0},
      {"200,000 levels", "[" + record + R"(,"x":)" + testing::nested_arrays(200000) + "}]", 0},
      {"100,000 members", "[" + wide_record + "]", 1},
      {"100,000 records",
       "[" +
           [&] {
             std::string list;
             for (int i = 0; i < 100000; ++i) list += (i > 0 ? "," : "") + record + "}";
             return list;
           }() +
           "]",
       100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_saved_connections(c.text);
    if (c.read == 0) {
      EXPECT_ERROR(parsed, "json");
      EXPECT_EQ(parsed ? "" : parsed.error().detail().value_or(""), "nested deeper than 400 levels");
    } else {
      ASSERT_OK(parsed);
      EXPECT_EQ(parsed->size(), c.read);
    }
  }
}

TEST(SavedFile, RefusalsNameTheRecordAndTheField) {
  struct Case {
    const char* text;
    const char* detail;
  };
  const Case cases[] = {
      {R"([{"id":"a","name":"n","uri":"u"},{"id":"b","name":"n","uri":"u"},{"id":"c","name":"n","uri":"u"},)"
       R"({"id":"d","name":"n","uri":5}])",
       "index 3: invalid type: integer `5`, expected a string (field `uri`)"},
      {R"([{"id":"i","name":"n"}])", "index 0: missing field `uri`"},
      {R"([{"id":"i","name":"n","uri":"u","favorite":null}])",
       "index 0: invalid type: null, expected a boolean (field `favorite`)"},
      {R"([{"id":"i","name":"n","uri":"u","lastUsed":1.5}])",
       "index 0: invalid type: floating point `1.5`, expected i64 (field `lastUsed`)"},
      {R"([{"id":"i","name":"n","uri":"u"}, 7])",
       "index 1: invalid type: integer `7`, expected struct SavedConnection"},
      {R"([["i","n"]])", "index 0: invalid value: sequence, expected [id, name, uri, color, favorite, lastUsed]"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_saved_connections(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().code(), "json");
    EXPECT_EQ(parsed.error().detail(), std::optional<std::string>(c.detail)) << c.text;
  }
}

// Which files with a key given twice are read: a known key twice in one
// record is refused; other repeated keys (unknown keys, keys of nested
// values, the same key in two records) leave the file readable.
TEST(SavedFile, RepeatedKeysAcceptedAndRefused) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {R"([{"id":"i","name":"n","uri":"u","id":"j"}])", false},
      {R"([{"id":"i","name":"n","uri":"u","favorite":true,"favorite":false}])", false},
      {R"([{"id":"i","name":"n","uri":"u","color":null,"color":null}])", false},
      {R"([{"id":"i","name":"n","uri":"u","lastUsed":1,"x":0,"lastUsed":1}])", false},
      {R"([{"id":"i","name":"n","uri":"u"},{"id":"j","name":"m","uri":"v","name":"m"}])", false},
      {R"([{"id":"i","name":"n","uri":"u","x":1,"x":2}])", true},
      {R"([{"id":"i","name":"n","uri":"u","x":{"a":1,"a":2}}])", true},
      {R"([{"id":"i","name":"n","uri":"u","x":{"id":1,"id":2}}])", true},
      {R"([{"id":"i","name":"n","uri":"u","x":[{"uri":1,"uri":2}]}])", true},
      {R"([{"id":"i","name":"n","uri":"u"},{"id":"i","name":"n","uri":"u"}])", true},
      {R"([{"id":"i","name":"n","uri":"u","ID":"j","Id":"k"}])", true},
      {R"([["i","n","u",null,false,null]])", true},
      {R"([["i","n","u",{"a":1,"a":2},false,null]])", false},
      {R"({"a":[],"a":[]})", false},
      {R"([{"id":"i","name":"n","uri":"u","id":"i"},)", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_saved_connections(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
    if (!parsed) {
      EXPECT_EQ(parsed.error().code(), "json") << c.text;
    }
  }
  auto refused = parse_saved_connections(R"([{"id":"i","name":"n","uri":"u","uri":"v"}])");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail(), std::optional<std::string>("duplicate field `uri`"));
}

TEST(SavedStore, FileLifecycleAndFailures) {
  testing::TempDir dir;
  SavedStore store(dir / "app", system_file_ops());
  auto empty = store.load();
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "app" / "connections.json"));

  ASSERT_OK(store.merge_saved_connections({}));
  EXPECT_EQ(read_file(dir / "app" / "connections.json"), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir / "app" / "connections.json.tmp"));

  write_file(dir / "app" / "connections.json", "");
  EXPECT_ERROR(store.load(), "json");
  write_file(dir / "app" / "connections.json", "[\"\xff\"]");
  EXPECT_ERROR(store.load(), "io");

  // A file that exists but cannot be read is an error, never an empty list
  // that the next save would write over it.
  std::filesystem::remove(dir / "app" / "connections.json");
  std::filesystem::create_directory(dir / "app" / "connections.json");
  EXPECT_ERROR(store.load(), "io");
  EXPECT_ERROR(store.touch_last_used("x", *real_clock()), "io");
  std::filesystem::remove(dir / "app" / "connections.json");

  // A failed write keeps the previous file.
  ASSERT_OK(store.save({{"a", "n", "u", std::nullopt, false, std::nullopt}}));
  std::string before = read_file(dir / "app" / "connections.json");
  std::filesystem::create_directory(dir / "app" / "connections.json.tmp");
  EXPECT_ERROR(store.save({}), "io");
  EXPECT_EQ(read_file(dir / "app" / "connections.json"), before);
}

// The store's folder and file are the user's alone, also when the folder has
// to be made again or a temporary file of other permissions was left behind.
TEST(SavedStore, FolderAndFileArePrivate) {
  testing::TempDir dir;
  SavedStore store(dir / "data" / "app", system_file_ops());
  ASSERT_OK(store.save({}));
  auto perms = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions());
  };
  EXPECT_EQ(perms(dir / "data") & 0777u, 0700u);
  EXPECT_EQ(perms(dir / "data" / "app") & 0777u, 0700u);
  EXPECT_EQ(perms(dir / "data" / "app" / "connections.json") & 0777u, 0600u);

  write_file(dir / "data" / "app" / "connections.json.tmp", "left over");
  std::filesystem::permissions(dir / "data" / "app" / "connections.json.tmp", std::filesystem::perms(0644));
  ASSERT_OK(store.merge_saved_connections({{"a", "n", "mongodb://u@h", std::nullopt, false, std::nullopt}}));
  EXPECT_EQ(perms(dir / "data" / "app" / "connections.json") & 0777u, 0600u);
}

TEST(SavedStore, MergeReplacesInPlaceAndAppends) {
  testing::TempDir dir;
  SavedStore store(dir.path(), system_file_ops());
  ASSERT_OK(store.save({{"a", "A", "u", std::nullopt, false, 1},
                        {"b", "B", "u", std::nullopt, false, 2},
                        {"a", "A2", "u", std::nullopt, false, 3}}));
  auto merged = store.merge_saved_connections({{"c", "C1", "u", std::nullopt, false, std::nullopt},
                                               {"a", "new", "u", "red", true, std::nullopt},
                                               {"c", "C2", "u", std::nullopt, false, std::nullopt}});
  ASSERT_OK(merged);
  EXPECT_EQ(*merged, 3u);
  auto list = *store.load();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (SavedConnection{"a", "new", "u", "red", true, std::nullopt}));
  EXPECT_EQ(list[1].id, "b");
  EXPECT_EQ(list[2].name, "A2");  // only the first record with the id is replaced
  EXPECT_EQ(list[3].name, "C2");

  ASSERT_OK(store.touch_last_used("b", *real_clock()));
  auto touched = *store.load();
  ASSERT_TRUE(touched[1].last_used.has_value());
  EXPECT_GT(*touched[1].last_used, 1'600'000'000'000);
  ASSERT_OK(store.touch_last_used("nobody", *real_clock()));
}

// The store writes through the same file calls as every other writer of the
// program's files, so the same injected failures leave the list as it was
// (or, after the rename, already replaced) and report "io".
TEST(SavedStore, InjectedFailuresKeepTheList) {
  struct Case {
    const char* fail_at;
    int err;
    bool replaced;  // the failure comes after the rename
  };
  const Case cases[] = {
      {"mkdir", EACCES, false}, {"open", EACCES, false},  {"write", ENOSPC, false}, {"fsync", EIO, false},
      {"close", EDQUOT, false}, {"rename", EBUSY, false}, {"fsync-dir", EIO, true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    ASSERT_OK(SavedStore(dir.path(), system_file_ops()).save({{"a", "n", "u", std::nullopt, false, std::nullopt}}));
    const std::string before = read_file(dir / "connections.json");
    testing::FaultyOps ops;
    ops.fail_at = c.fail_at;
    ops.fail_errno = c.err;
    SavedStore store(dir.path(), ops);
    auto saved = store.save({});
    ASSERT_FALSE(saved.has_value()) << c.fail_at;
    EXPECT_EQ(saved.error().code(), "io") << c.fail_at;
    EXPECT_TRUE(saved.error().detail()->starts_with(std::strerror(c.err)))
        << c.fail_at << ": " << *saved.error().detail();
    EXPECT_EQ(read_file(dir / "connections.json"), c.replaced ? "[]" : before) << c.fail_at;
  }
}

// connections.json is read only as a regular file of bounded size: a FIFO
// put in its place fails at once instead of hanging every command that
// reads the list, and so does an oversized file; neither is taken for an
// empty list that the next save would write over.
TEST(SavedStore, OnlyABoundedRegularFileIsRead) {
  testing::TempDir dir;
  SavedStore store(dir.path(), system_file_ops());
  ASSERT_EQ(::mkfifo((dir / "connections.json").c_str(), 0600), 0);
  EXPECT_ERROR(store.load(), "io");
  EXPECT_ERROR(store.touch_last_used("x", *real_clock()), "io");
  std::filesystem::remove(dir / "connections.json");

  {
    std::ofstream big(dir / "connections.json", std::ios::binary);
    big << "[" << std::string(SavedStore::kMaxFileBytes, ' ') << "]";
  }
  auto loaded = store.load();
  EXPECT_ERROR(loaded, "io");
  EXPECT_EQ(std::filesystem::file_size(dir / "connections.json"), SavedStore::kMaxFileBytes + 2);
}

}  // namespace
}  // namespace mg::connections
