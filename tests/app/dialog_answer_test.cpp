// A file dialog's reply, called as the page calls it: the loopback host
// either passes on the answer a test gives or asks the page to ask, and the
// reply always keeps to the type its row declares (the harness fails the
// test otherwise); an answer of another form is refused, never taken as a
// path.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/json.hpp"

#include "app_harness.hpp"
#include "host/desktop_shell.hpp"

namespace mg::testing {
namespace {

using Json = mg::Json;

// The application with the loopback host's shell, driven by a test or not.
AppHarness with_shell(bool automation) {
  return AppHarness([automation](ipc::StateRegistry& states) {
    states.manage<host::DesktopShell>(std::make_shared<host::TestDesktopShell>(automation));
  });
}

class DialogReply : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    ::unsetenv("MOSSGATE_TEST_DIALOG_ANSWER");
    ::unsetenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE");
  }
};

TEST_F(DialogReply, ATestsAnswerIsPassedOnOnlyInTheFormsTheRowDeclares) {
  struct Case {
    const char* command;
    const char* answer;
    const char* reply;  // null: refused
  };
  const Case cases[] = {
      {"plugin:dialog|open", R"("/tmp/a.json")", R"("/tmp/a.json")"},
      {"plugin:dialog|open", R"(["/tmp/a", "/tmp/b"])", R"(["/tmp/a","/tmp/b"])"},
      {"plugin:dialog|open", "null", "null"},
      {"plugin:dialog|open", R"({"askInPage": true, "home": "/home/ada"})", R"({"askInPage":true,"home":"/home/ada"})"},
      {"plugin:dialog|open", R"({"askInPage": true, "home": 5})", R"({"askInPage":true})"},
      {"plugin:dialog|open", R"(["/tmp/a", 5])", nullptr},
      {"plugin:dialog|open", R"({"path": "/tmp/a"})", nullptr},
      {"plugin:dialog|open", R"({"askInPage": "yes"})", nullptr},
      {"plugin:dialog|open", "7", nullptr},
      {"plugin:dialog|save", R"("/tmp/out.csv")", R"("/tmp/out.csv")"},
      {"plugin:dialog|save", "null", "null"},
      {"plugin:dialog|save", R"(["/tmp/a"])", nullptr},
      {"plugin:dialog|save", "false", nullptr},
  };
  AppHarness harness = with_shell(true);
  for (const Case& c : cases) {
    ::setenv("MOSSGATE_TEST_DIALOG_ANSWER", c.answer, 1);
    auto reply = harness.call(c.command, Json{{"options", Json::object()}});
    if (c.reply == nullptr) {
      ASSERT_FALSE(reply.has_value()) << c.command << " took " << c.answer << " as " << reply->dump();
      EXPECT_NE(reply.error().value().dump().find("the file dialog answered neither"), std::string::npos)
          << reply.error().value().dump();
    } else {
      ASSERT_TRUE(reply.has_value()) << c.command << " " << c.answer << ": " << reply.error().value().dump();
      EXPECT_EQ(reply->dump(), c.reply) << c.command << " " << c.answer;
    }
  }
}

// Without a test's answer the loopback host asks the page to ask the user,
// starting in the home folder: a reply both dialogs declare.
TEST_F(DialogReply, TheLoopbackHostAsksThePageToAsk) {
  ::setenv("MOSSGATE_TEST_DIALOG_ANSWER", R"("/tmp/not-taken")", 1);
  AppHarness harness = with_shell(false);
  for (const char* command : {"plugin:dialog|open", "plugin:dialog|save"}) {
    auto reply = harness.call(command, Json{{"options", Json::object()}});
    ASSERT_TRUE(reply.has_value()) << command;
    ASSERT_TRUE(reply->is_object()) << command << ": " << reply->dump();
    EXPECT_EQ(reply->value("askInPage", false), true) << reply->dump();
  }
}

}  // namespace
}  // namespace mg::testing
