// The capture journal's file on its own: what is written reads back the
// same, and what no capture of ours could have written is dropped.

#include "monitor/capture_journal_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "core/file_ops.hpp"
#include "testing.hpp"

namespace mg::monitor {
namespace {

// The many decimals matter: a round rate such as 0.5 would not be read back as a mark. The digits
// also match the literal 0.5000123456789 in the JSON texts below, so parsed marks can be compared
// for exact equality.
constexpr double kMark = 0.5000123456789;
constexpr double kOtherMark = 0.2500098765432;

// Goes through a real file in a fresh temporary directory, so the reader under test does its own
// opening and size handling.
std::map<std::string, JournalEntry> read_back(const std::string& text) {
  mg::testing::TempDir dir;
  const auto path = dir.path() / kCaptureJournalFile;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the read below. Binary mode keeps the bytes as given.
  std::ofstream(path, std::ios::binary) << text;
  return read_journal_entries(path, system_file_ops());
}

// Compares field by field, with one exception: a reading in now must be absent after a read, even
// when the written entry held one.
void expect_same(const JournalEntry& read, const JournalEntry& written) {
  EXPECT_EQ(read.server, written.server);
  EXPECT_EQ(read.previous.slow_ms, written.previous.slow_ms);
  EXPECT_EQ(read.previous.sample_rate, written.previous.sample_rate);
  EXPECT_EQ(read.marks, written.marks);
  EXPECT_EQ(read.seen, written.seen);
  EXPECT_EQ(read.handed, written.handed);
  EXPECT_EQ(read.at_ms, written.at_ms);
  EXPECT_EQ(read.fingerprint.host, written.fingerprint.host);
  EXPECT_EQ(read.fingerprint.pid, written.fingerprint.pid);
  EXPECT_EQ(read.fingerprint.start_ms, written.fingerprint.start_ms);
  EXPECT_EQ(read.fingerprint.process_id, written.fingerprint.process_id);
  EXPECT_FALSE(read.now.has_value());
}

// Three shapes of entry make the round trip together: one with full evidence, one with none, and
// one handed over that has marks but a fingerprint with little more than a process id.
TEST(CaptureJournalFile, EntriesReadBackAsWritten) {
  JournalEntry captured;
  captured.server = "db1:27017/rs0";
  captured.previous = {250, 0.8};
  captured.marks = {kOtherMark, kMark};
  captured.seen = {0.7500011111111};
  captured.at_ms = 1700000000123;
  captured.fingerprint = {"db1:27017/rs0", 4242, 1699990000000, "65a1b2c3d4e5f60718293a4b"};
  captured.now = ProfilerReading{0, kMark};  // never kept
  JournalEntry older;                        // of a run that kept no evidence
  older.server = "db2:27017";
  older.previous = {100, 1.0};
  JournalEntry handed;
  handed.server = "db3:27017";
  handed.previous = {kAssumedSlowMs, kAssumedSampleRate};
  handed.marks = {kMark};
  handed.handed = true;
  handed.fingerprint.process_id = "65a1b2c3d4e5f60718293a4c";

  const std::map<std::string, JournalEntry> written{{"a", captured}, {"b", older}, {"c", handed}};
  const std::string text = journal_text(written);
  // The closing quote is left out of the search, so a key that merely starts with now would be
  // found too.
  EXPECT_EQ(text.find("\"now"), std::string::npos) << text;
  const auto entries = read_back(text);
  ASSERT_EQ(entries.size(), 3u) << text;
  // Reading gives entries new ids, so the written keys cannot pair them up. The server names
  // differ, and the size check after the loop shows that no two entries fell together.
  std::map<std::string, JournalEntry> by_server;
  for (const auto& [id, entry] : entries) by_server[entry.server] = entry;
  ASSERT_EQ(by_server.size(), 3u);
  expect_same(by_server["db1:27017/rs0"], captured);
  expect_same(by_server["db2:27017"], older);
  expect_same(by_server["db3:27017"], handed);
  EXPECT_TRUE(by_server["db1:27017/rs0"].has_evidence());
  // This entry has neither marks nor evidence, so there is nothing to watch for.
  EXPECT_FALSE(by_server["db2:27017"].watched());
  EXPECT_TRUE(by_server["db3:27017"].watched());
  // Entries read get ids of this run, none twice.
  EXPECT_FALSE(entries.contains("a"));
}

TEST(CaptureJournalFile, WhatNoCaptureWroteIsDropped) {
  // A fragment without braces, so a case can append one more field. The bare fragment is kept on
  // its own, which means a rejected case built from it fails because of the added field.
  const std::string good = R"("server":"db1:27017","previousSlowMs":250,"previousSampleRate":0.8)";
  const std::string marks = R"("evidence":{"marks":[0.5000123456789]})";
  struct Case {
    const char* name;
    std::string item;
    bool kept;
  } cases[] = {
      {"an entry with its evidence", "{" + good + "," + marks + "}", true},
      {"an older run's entry", "{" + good + "}", true},
      {"not an object", "[1]", false},
      {"no server", R"({"previousSlowMs":250,"previousSampleRate":0.8})", false},
      {"a server label too long",
       R"({"server":")" + std::string(2000, 'h') + R"(","previousSlowMs":1,"previousSampleRate":1})", false},
      {"slowms not whole", R"({"server":"s","previousSlowMs":2.5,"previousSampleRate":1})", false},
      {"slowms beyond 32 bits", R"({"server":"s","previousSlowMs":4294967296,"previousSampleRate":1})", false},
      {"negative rate", R"({"server":"s","previousSlowMs":1,"previousSampleRate":-0.1})", false},
      {"a set slowms other than 0", "{" + good + R"(,"setSlowMs":5})", false},
      {"a set rate below the capture range", "{" + good + R"(,"setSampleRate":0.001})", false},
      {"evidence not an object", "{" + good + R"(,"evidence":[]})", false},
      {"evidence without marks", "{" + good + R"(,"evidence":{"pid":1}})", false},
      {"a mark out of range", "{" + good + R"(,"evidence":{"marks":[7]}})", false},
      {"too many marks", "{" + good + R"(,"evidence":{"marks":[0.51,0.52,0.53,0.54,0.55]}})", false},
  };
  for (const Case& c : cases) {
    // One item per file, so the count is 1 or 0 and a bad item cannot hide behind a good one.
    const auto entries = read_back(R"({"captures":[)" + c.item + "]}");
    EXPECT_EQ(entries.size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(CaptureJournalFile, RoundRatesProveNothingAndBadFilesReadEmpty) {
  // A round rate among the marks is kept out of them (anyone may set it).
  const auto entries = read_back(
      R"({"captures":[{"server":"s","previousSlowMs":1,"previousSampleRate":1,"evidence":{"marks":[0.5,0.5000123456789],"seen":[0.25],"pid":"7"}}]})");
  // A round mark and an ill-typed pid cost the entry those values, not its place in the result.
  ASSERT_EQ(entries.size(), 1u);
  const JournalEntry& entry = entries.begin()->second;
  EXPECT_EQ(entry.marks, std::vector<double>{kMark});
  EXPECT_TRUE(entry.seen.empty());
  EXPECT_FALSE(entry.fingerprint.pid.has_value());  // ill-typed: unknown

  // In turn: an empty file, JSON cut short, captures as an object instead of an array, an array at
  // the top level, and 2 << 20 = 2097152 blanks.
  for (const std::string& text : {std::string(), std::string("{"), std::string(R"({"captures":{}})"),
                                  std::string(R"([{"server":"s"}])"), std::string(2 << 20, ' ')}) {
    // The message is cut to 40 characters because the last text is 2 MiB long.
    EXPECT_TRUE(read_back(text).empty()) << text.substr(0, 40);
  }
  // The directory exists but the file does not; that reads as no entries rather than as an error.
  mg::testing::TempDir dir;
  EXPECT_TRUE(read_journal_entries(dir.path() / "missing.json", system_file_ops()).empty());
}

}  // namespace
}  // namespace mg::monitor
