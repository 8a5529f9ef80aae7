// The shell's command rows as the interface calls them, on the application
// built by the start-up code (tests/app_harness.hpp): every row through the
// dispatcher, the shell state registered by the setup hook.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_harness.hpp"
#include "terminal/shell_state.hpp"
#include "terminal_support.hpp"

namespace mg::terminal {
namespace {

using Json = mg::Json;
using namespace std::chrono_literals;

// Runs shell commands through the dispatcher of a fresh application per test. Replies come back
// from call(), while what the terminal prints arrives later as messages on page_, so tests wait on
// output() for it.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry is put straight into the state, so shell_open finds "conn-1" without a connect
    // having run. Its address carries a password, which the session test expects to be missing
    // from the program's argument.
    harness_.state->connections.with_write([](auto& map) {
      map.emplace("conn-1", state::ConnectionEntry{"local", SecretString("mongodb://u:pw@127.0.0.1:1/"), nullptr});
    });
  }
  // Success and refusal both become JSON text, so a test can compare either with one string. A
  // null reply reads null, and a refusal that is a plain string keeps its quotes.
  std::string call(const std::string& name, const Json& args) {
    auto reply = harness_.call(name, args, page_);
    return reply ? ipc::materialize(*reply).dump() : reply.error().value().dump();
  }
  std::shared_ptr<ShellState> shells() const { return harness_.app().states().get<ShellState>(); }
  const std::filesystem::path& data_dir() const { return harness_.dir.path(); }
  // Joins the data of the output messages in the order the page holds them, because terminal
  // output may be split at any byte; a search in a single message could miss text cut in two.
  std::string output() const {
    std::string out;
    for (const auto& [cb, payload] : page_->messages()) {
      auto message = ipc::materialize(payload["message"]);
      if (message["kind"] == "output") out += message["data"].get<std::string>();
    }
    return out;
  }

  // Shells are real programs in real terminals: the machine's Env.
  mg::testing::AppHarness harness_{platform::system_env()};
  std::shared_ptr<mg::testing::RecordingPage> page_ = std::make_shared<mg::testing::RecordingPage>();
};

TEST_F(ShellCommands, RowsAdmitTheirArgumentsAndRefuseOthers) {
  struct Mode {
    const char* name;
    ipc::Mode mode;
  } modes[] = {{"shell_open", ipc::Mode::task},         {"shell_write", ipc::Mode::sync},
               {"shell_resize", ipc::Mode::sync},       {"shell_close", ipc::Mode::sync},
               {"shell_find_mongosh", ipc::Mode::task}, {"shell_download_mongosh", ipc::Mode::task}};
  for (const auto& row : modes) {
    // A missing row has to end the test here, since the next line dereferences the lookup.
    ASSERT_NE(harness_.table().find(row.name), nullptr) << row.name;
    EXPECT_EQ(harness_.table().find(row.name)->mode, row.mode) << row.name;
  }
  // Well formed in all its arguments, with an unknown connection, so the refusal comes from the
  // command itself and not from argument checks. The wrongly cased "Shell_open" row reuses it,
  // which leaves the name as the one reason for that refusal.
  const Json open_nowhere = {
      {"connId", "nope"}, {"db", nullptr}, {"cols", 80}, {"rows", 24}, {"onEvent", "__CHANNEL__:3"}};
  // `reply`: the whole reply, or the beginning of a refusal when it ends in
  // "...".
  struct Row {
    const char* name;
    Json args;
    std::string reply;
  } rows[] = {
      {"shell_write", {{"id", "never-issued"}, {"data", "x\r"}}, "null"},
      {"shell_close", {{"id", "never-issued"}}, "null"},
      {"shell_resize", {{"id", "never-issued"}, {"cols", 100}, {"rows", 30}}, "null"},
      {"shell_resize", {{"id", "x"}, {"cols", -1}, {"rows", 1}}, "\"invalid args `cols` for command `shell_resize`..."},
      {"shell_write", {{"id", "x"}, {"data", 5}}, "\"invalid args `data` for command `shell_write`..."},
      {"shell_open", open_nowhere, R"({"code":"conn.notConnected","params":{},"detail":null})"},
      {"shell_open",
       {{"connId", "nope"}, {"cols", 80}, {"rows", 24}, {"onEvent", "3"}},
       R"("invalid channel value `3`, expected a string in the `__CHANNEL__:ID` format")"},
      {"shell_open",
       {{"connId", "nope"}, {"db", 5}, {"cols", 80}, {"rows", 24}, {"onEvent", "__CHANNEL__:3"}},
       R"("invalid args `db` for command `shell_open`: invalid type: integer `5`, expected a string")"},
      {"shell_open",
       {{"connId", "nope"}, {"cols", 80}, {"onEvent", "__CHANNEL__:3"}},
       R"("invalid args `rows` for command `shell_open`: command shell_open missing required key rows")"},
      {"shell_find_mongosh",
       {{"customPath", false}},
       R"("invalid args `customPath` for command `shell_find_mongosh`: invalid type: boolean `false`, expected a string")"},
      {"shell_download_mongosh", Json::object(),
       R"("invalid args `jobId` for command `shell_download_mongosh`: command shell_download_mongosh missing required key jobId")"},
      {"shell_find_mongosh", {{"customPath", "relative/mongosh"}}, R"({"code":"shell.invalidMongosh",...)"},
      {"Shell_open", open_nowhere, R"("Command Shell_open not found")"},
      {"shell_close ", {{"id", "x"}}, R"("Command shell_close  not found")"},
  };
  for (const auto& row : rows) {
    std::string got = call(row.name, row.args);
    // The last three characters are the dots, so `{"code":"shell.invalidMongosh",...` is compared
    // as a prefix that ends at the comma. The message after it may vary.
    if (row.reply.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(row.reply.substr(0, row.reply.size() - 3))) << row.name << ": " << got;
    } else {
      EXPECT_EQ(got, row.reply) << row.name;
    }
  }
}

TEST_F(ShellCommands, OpenWriteResizeAndCloseASession) {
  // Stands where a downloaded mongosh would be. It prints its first argument, turns terminal echo
  // off so the typed line does not show up by itself, then answers each line with the terminal
  // size, which stty prints as rows before columns.
  testing::write_script(data_dir() / "tools/mongosh/bin/mongosh",
                        "echo \"arg:$1\"\nstty -echo\nwhile read line; do echo \"[$line] $(stty size)\"; done\n");
  auto opened = harness_.call(
      "shell_open", {{"connId", "conn-1"}, {"db", "sales"}, {"cols", 80}, {"rows", 24}, {"onEvent", "__CHANNEL__:3"}},
      page_);
  ASSERT_TRUE(opened.has_value()) << opened.error().value().dump();
  std::string id = ipc::materialize(*opened).get<std::string>();
  EXPECT_EQ(shells()->size(), 1u);
  // The resize goes ahead of the write, so the stty run for "hello" reads the new size: 100
  // columns and 30 rows come out as "30 100", where the opening size would give "24 80".
  EXPECT_EQ(call("shell_resize", {{"id", id}, {"cols", 100}, {"rows", 30}}), "null");
  // A carriage return is what the Enter key sends; the terminal turns it into the newline that
  // ends the script's read.
  EXPECT_EQ(call("shell_write", {{"id", id}, {"data", "hello\r"}}), "null");
  EXPECT_TRUE(mg::testing::wait_until([&] { return output().find("[hello] 30 100") != std::string::npos; }, 20s))
      << output();
  // From the stored address the user is kept and the password dropped, while the database "sales"
  // and an authSource are added.
  EXPECT_NE(output().find("arg:mongodb://u@127.0.0.1:1/sales?authSource=admin"), std::string::npos) << output();
  EXPECT_EQ(call("shell_close", {{"id", id}}), "null");
  // No wait here: the session has to be out of the table by the time the close call returns.
  EXPECT_EQ(shells()->size(), 0u);
}

TEST_F(ShellCommands, FindMongoshRemembersAChoice) {
  auto exe = data_dir() / "chosen/mongosh";
  testing::write_script(exe, "echo 2.8.1\n");
  EXPECT_EQ(call("shell_find_mongosh", {{"customPath", exe.string()}}),
            R"({"path":")" + exe.string() + R"(","version":"2.8.1","source":"custom"})");
  // Compared byte for byte: two blanks of indentation and no newline at the end.
  EXPECT_EQ(testing::read_file(data_dir() / "shell-settings.json"),
            "{\n  \"mongoshPath\": \"" + exe.string() + "\"\n}");
  EXPECT_TRUE(call("shell_find_mongosh", {{"customPath", (data_dir() / "absent").string()}})
                  .starts_with(R"({"code":"shell.invalidMongosh")"));
  // A settings file that is not ours is reported by the search.
  std::ofstream(data_dir() / "shell-settings.json", std::ios::trunc) << "[";
  // The stream above is a temporary, closed at the end of its statement, so the cut-off JSON is on
  // disk before this call. A null path asks for the search, which must fail on the settings
  // instead of going on to other candidates.
  EXPECT_TRUE(call("shell_find_mongosh", {{"customPath", nullptr}}).starts_with(R"({"code":"json")"));
}

}  // namespace
}  // namespace mg::terminal
