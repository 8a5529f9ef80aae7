// The shell's command rows as the dispatcher calls them, with the states
// registered the way start-up registers them.

#include "terminal/commands.hpp"

#include <gtest/gtest.h>

#include "ipc/command_table.hpp"
#include "ipc/invocation.hpp"
#include "state/app_state.hpp"
#include "terminal_support.hpp"

namespace mg::terminal {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_terminal_commands(table_);
    states_->manage(state_);
    states_->manage(shells_);
    state_->connections.with_write([](auto& map) {
      map.emplace("conn-1", state::ConnectionEntry{"local", SecretString("mongodb://u:pw@127.0.0.1:1/"), nullptr});
    });
  }
  ipc::Reply call(const std::string& name, Json args) {
    const auto* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    if (command == nullptr) return ipc::reject("no such command");
    ipc::Invocation in(name, ipc::Payload{std::move(args)}, page_,
                       ipc::AppHandle(states_, std::make_shared<ipc::EventSink>()));
    return command->handler(in);
  }
  static std::string text(const ipc::Reply& r) { return r ? r->dump() : r.error().value().dump(); }
  std::string output() const {
    std::string out;
    for (const auto& [cb, payload] : page_->messages()) {
      auto message = ipc::materialize(payload["message"]);
      if (message["kind"] == "output") out += message["data"].get<std::string>();
    }
    return out;
  }

  testing::TempDir data_;
  ipc::CommandTable table_;
  std::shared_ptr<ipc::StateRegistry> states_ = std::make_shared<ipc::StateRegistry>();
  std::shared_ptr<state::AppState> state_ = std::make_shared<state::AppState>();
  std::shared_ptr<ShellState> shells_ = std::make_shared<ShellState>(data_.path());
  std::shared_ptr<mg::testing::RecordingPage> page_ = std::make_shared<mg::testing::RecordingPage>();
};

TEST_F(ShellCommands, ModesAndArguments) {
  struct Row {
    const char* name;
    ipc::Mode mode;
  } rows[] = {{"shell_open", ipc::Mode::task},         {"shell_write", ipc::Mode::sync},
              {"shell_resize", ipc::Mode::sync},       {"shell_close", ipc::Mode::sync},
              {"shell_find_mongosh", ipc::Mode::task}, {"shell_download_mongosh", ipc::Mode::task}};
  EXPECT_EQ(table_.size(), std::size(rows));
  for (const auto& row : rows) {
    ASSERT_NE(table_.find(row.name), nullptr) << row.name;
    EXPECT_EQ(table_.find(row.name)->mode, row.mode) << row.name;
  }
  EXPECT_EQ(text(call("shell_resize", {{"id", "x"}, {"cols", -1}, {"rows", 1}}))
                .rfind("\"invalid args `cols` for command `shell_resize`", 0),
            0u);
  EXPECT_EQ(text(call("shell_write", {{"id", "never-issued"}, {"data", "x\r"}})), "null");
  EXPECT_EQ(text(call("shell_close", {{"id", "never-issued"}})), "null");
  EXPECT_EQ(text(call("shell_open",
                      {{"connId", "nope"}, {"db", nullptr}, {"cols", 80}, {"rows", 24}, {"onEvent", "__CHANNEL__:3"}})),
            R"({"code":"conn.notConnected","params":{},"detail":null})");
}

TEST_F(ShellCommands, OpenWriteResizeAndCloseASession) {
  testing::write_script(data_.path() / "tools/mongosh/bin/mongosh",
                        "echo \"arg:$1\"\nstty -echo\nwhile read line; do echo \"[$line] $(stty size)\"; done\n");
  auto opened = call("shell_open",
                     {{"connId", "conn-1"}, {"db", "sales"}, {"cols", 80}, {"rows", 24}, {"onEvent", "__CHANNEL__:3"}});
  ASSERT_TRUE(opened.has_value()) << text(opened);
  std::string id = opened->get<std::string>();
  EXPECT_EQ(shells_->size(), 1u);
  EXPECT_EQ(text(call("shell_resize", {{"id", id}, {"cols", 100}, {"rows", 30}})), "null");
  EXPECT_EQ(text(call("shell_write", {{"id", id}, {"data", "hello\r"}})), "null");
  auto until = std::chrono::steady_clock::now() + 20s;
  while (output().find("[hello] 30 100") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(output().find("arg:mongodb://u@127.0.0.1:1/sales?authSource=admin"), std::string::npos) << output();
  EXPECT_NE(output().find("[hello] 30 100"), std::string::npos) << output();
  EXPECT_EQ(text(call("shell_close", {{"id", id}})), "null");
  EXPECT_EQ(shells_->size(), 0u);
}

TEST_F(ShellCommands, FindMongoshRemembersAChoice) {
  auto exe = data_.path() / "chosen/mongosh";
  testing::write_script(exe, "echo 2.8.1\n");
  auto found = call("shell_find_mongosh", {{"customPath", exe.string()}});
  EXPECT_EQ(text(found), R"({"path":")" + exe.string() + R"(","version":"2.8.1","source":"custom"})");
  auto bad = call("shell_find_mongosh", {{"customPath", (data_.path() / "absent").string()}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().value()["code"], "shell.invalidMongosh");
}

}  // namespace
}  // namespace mg::terminal
