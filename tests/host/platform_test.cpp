#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/desktop_shell.hpp"

namespace mg::host {
namespace {

using Json = mg::Json;

// Sets the dialog-answer settings for one test and clears them after it.
class DialogAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("mg-dialog-answer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    clear();
  }
  void TearDown() override {
    clear();
    std::filesystem::remove_all(dir_);
  }
  static void clear() {
    ::unsetenv("MOSSGATE_TEST_DIALOG_ANSWER");
    ::unsetenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE");
  }
  std::string write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

// A start without --automation (the window, or the loopback host) never
// takes a test's answer, whatever its environment holds.
TEST_F(DialogAnswerTest, AStartNotDrivenByATestIgnoresTheTestAnswer) {
  ::setenv("MOSSGATE_TEST_DIALOG_ANSWER", "\"/tmp/from-variable\"", 1);
  auto answer = automation_dialog_answer(false, system_file_ops());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  ::setenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE", write("answer.json", "\"/tmp/from-file\"").c_str(), 1);
  answer = automation_dialog_answer(false, system_file_ops());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  // Not even a broken answer reaches a normal start.
  ::setenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE", (dir_ / "missing.json").c_str(), 1);
  answer = automation_dialog_answer(false, system_file_ops());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  ::setenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE", write("answer.json", "\"/tmp/from-file\"").c_str(), 1);
  TestDesktopShell host(false);
  auto asked = host.file_dialog(DialogKind::save, Json::object(), system_file_ops());
  ASSERT_TRUE(asked.has_value());
  // The page asks the user (starting in the home folder, when there is
  // one); the test's answer is not taken.
  ASSERT_TRUE(asked->is_object()) << asked->dump();
  EXPECT_EQ(asked->value("askInPage", false), true) << asked->dump();
  EXPECT_FALSE(asked->contains("path")) << asked->dump();
  TestDesktopShell driven(true);
  auto taken = driven.file_dialog(DialogKind::save, Json::object(), system_file_ops());
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, Json("/tmp/from-file"));
}

TEST_F(DialogAnswerTest, ADrivenWindowTakesTheVariableOrTheFileReadAtEachDialog) {
  auto none = automation_dialog_answer(true, system_file_ops());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ::setenv("MOSSGATE_TEST_DIALOG_ANSWER", "[\"/a\", \"/b\"]", 1);
  auto listed = automation_dialog_answer(true, system_file_ops());
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  EXPECT_EQ(**listed, Json::array({"/a", "/b"}));

  // The file wins over the variable, and a rewrite shows at the next dialog.
  std::string file = write("answer.json", "\"/tmp/first.jsonl\"");
  ::setenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE", file.c_str(), 1);
  auto first = automation_dialog_answer(true, system_file_ops());
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, Json("/tmp/first.jsonl"));
  write("answer.json", "null");
  auto cancelled = automation_dialog_answer(true, system_file_ops());
  ASSERT_TRUE(cancelled.has_value() && cancelled->has_value());
  EXPECT_TRUE((*cancelled)->is_null());
}

TEST_F(DialogAnswerTest, ABrokenAnswerIsAnErrorNotAPath) {
  struct Row {
    const char* what;
    std::string file_text;  // empty: the file is missing
  };
  const Row rows[] = {
      {"not JSON", "/tmp/bare path"}, {"missing", ""}, {"too large", std::string(std::size_t{70} * 1024, ' ')}};
  for (const Row& r : rows) {
    std::string file = r.file_text.empty() ? (dir_ / "missing.json").string() : write("answer.json", r.file_text);
    ::setenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE", file.c_str(), 1);
    EXPECT_FALSE(automation_dialog_answer(true, system_file_ops()).has_value()) << r.what;
  }
  // A FIFO (no writer: an open that waited would hang) and a device of the
  // test's own are refused at once by the bounded reader.
  const std::string fifo = (dir_ / "answer.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = (dir_ / "zero").string();
  const bool made_device = ::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
  for (const std::string& file : {fifo, made_device ? device : fifo}) {
    ::setenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE", file.c_str(), 1);
    auto refused = automation_dialog_answer(true, system_file_ops());
    ASSERT_FALSE(refused.has_value()) << file;
    EXPECT_NE(refused.error().to_text().find("not a regular file"), std::string::npos) << refused.error().to_text();
  }
  ::unsetenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE");
  ::setenv("MOSSGATE_TEST_DIALOG_ANSWER", "{broken", 1);
  EXPECT_FALSE(automation_dialog_answer(true, system_file_ops()).has_value());
  // The loopback host driven by a test reads the same answer.
  TestDesktopShell platform(true);
  EXPECT_FALSE(platform.file_dialog(DialogKind::save, Json::object(), system_file_ops()).has_value());
  ::unsetenv("MOSSGATE_TEST_DIALOG_ANSWER");
  // Without an answer the page asks, starting in the home folder when there is a usable one.
  const char* saved_home = std::getenv("HOME");
  const std::string home_before = saved_home != nullptr ? saved_home : "";
  struct HomeRow {
    const char* home;  // nullptr: unset
    Json expected;
  };
  const HomeRow homes[] = {
      {"/home/ana", Json({{"askInPage", true}, {"home", "/home/ana"}})},
      {"/home/ana/", Json({{"askInPage", true}, {"home", "/home/ana"}})},
      {"/", Json({{"askInPage", true}, {"home", "/"}})},
      {"relative/home", Json({{"askInPage", true}})},
      {"", Json({{"askInPage", true}})},
      {"/home/\xff", Json({{"askInPage", true}})},
      {nullptr, Json({{"askInPage", true}})},
  };
  for (const HomeRow& h : homes) {
    if (h.home != nullptr) {
      ::setenv("HOME", h.home, 1);
    } else {
      ::unsetenv("HOME");
    }
    auto ask = platform.file_dialog(DialogKind::open, Json::object(), system_file_ops());
    ASSERT_TRUE(ask.has_value()) << (h.home != nullptr ? h.home : "unset");
    EXPECT_EQ(*ask, h.expected) << (h.home != nullptr ? h.home : "unset");
  }
  if (saved_home != nullptr) {
    ::setenv("HOME", home_before.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace mg::host
