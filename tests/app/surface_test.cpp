// The declared surface: what `mossgate --print-surface` prints, and the
// committed copy the interface is checked against.

#include "app/surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"

#include "app/app_context.hpp"
#include "app/command_registry.hpp"
#include "host/asset_table.hpp"
#include "ipc/events.hpp"
#include "ipc/json_text.hpp"

namespace mg::app {
namespace {

using Json = mg::Json;

const ipc::CommandTable& program_table() {
  static const ipc::CommandTable table = [] {
    ipc::CommandTable t;
    register_all_commands(t, build_context(host::embedded_assets()));
    return t;
  }();
  return table;
}

TEST(Surface, ListsEveryCommandWithItsModeAndArguments) {
  Json listing = surface_listing(program_table());
  const Json& commands = listing["commands"];
  ASSERT_EQ(commands.size(), program_table().size());
  std::map<std::string, Json> by_name;
  std::string previous;
  for (const Json& row : commands) {
    const std::string name = row["name"].get<std::string>();
    EXPECT_LT(previous, name) << "sorted by name";
    previous = name;
    by_name[name] = row;
  }
  struct Row {
    const char* name;
    const char* json;
  };
  const Row rows[] = {
      {"find_documents",
       R"({"name":"find_documents","mode":"task","args":["connId","db","coll","query"],"arguments":"FindDocumentsArgs","reply":"DocsResult"})"},
      {"vault_status", R"({"name":"vault_status","mode":"sync","args":[],"arguments":"NoArgs","reply":"VaultStatus"})"},
      {"vault_restore",
       R"({"name":"vault_restore","mode":"sync","args":["password","path","remember"],"arguments":"VaultRestoreArgs","reply":"RestoreResult"})"},
      {"save_connection",
       R"({"name":"save_connection","mode":"sync","args":["input"],"arguments":"SaveConnectionArgs","reply":"SavedConnection"})"},
      {"plugin:event|listen",
       R"({"name":"plugin:event|listen","mode":"sync","args":["event","target","handler"],"arguments":"ListenArgs","reply":"number"})"},
  };
  for (const Row& r : rows) EXPECT_EQ(by_name[r.name].dump(), r.json) << r.name;
  EXPECT_FALSE(by_name.contains("ops_commands"));

  // Every event the subsystems declare, by name, each with its payload's
  // type; the names are lower-case words joined by hyphens.
  ASSERT_EQ(listing["events"].size(), declared_events().size());
  std::map<std::string, std::string> events;
  for (const Json& row : listing["events"]) {
    const std::string name = row["name"].get<std::string>();
    const bool well_formed =
        !name.empty() && name.front() != '-' && name.back() != '-' && name.find("--") == std::string::npos &&
        std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
    EXPECT_TRUE(well_formed) << name;
    events[name] = row["payload"].get<std::string>();
  }
  EXPECT_EQ(events, (std::map<std::string, std::string>{{"agent-activity", "AgentActivity"},
                                                        {"agent-approval", "AgentApproval"},
                                                        {"capture-left", "CaptureLeft"},
                                                        {"fence-wait", "FenceWait"},
                                                        {"capture-restored", "CaptureRestored"},
                                                        {"job-progress", "JobProgress"},
                                                        {"mcp-status", "McpStatus"},
                                                        {"perf-tick", "PerfTick"}}));

  // One sample of each reply record, as the record's own writer makes it.
  const Json& records = listing["records"];
  EXPECT_EQ(records["VaultStatus"].dump(), R"({"status":"unlocked","authorized":true,"migrated":1})");
  EXPECT_EQ(records["PerfSnapshot"]["history"].size(), 1U);
  EXPECT_EQ(records["PerfSnapshot"]["slow"][0], records["SlowOp"]);
  // Every member of every record a row names, with its JSON type.
  EXPECT_EQ(listing["shapes"]["VaultRestoreArgs"]["members"][2].dump(),
            R"({"key":"remember","type":"boolean","presence":"required"})");
  EXPECT_EQ(listing["shapes"]["RestoreResult"]["members"][1]["type"], "VaultStatus");
}

// Each reply record a row names has a sample written by its own to_json;
// that sample must have exactly the members its shape declares, with their
// types, so the shape (and the interface's types generated from it) and the
// writer cannot drift apart. Argument records describe every member's type.
// The program's quick commands (stops, cancels, short lists of its own
// state) run in their caller's quick lane; what may wait on a server or a
// file of the user's runs in the ordinary share. Only task commands have a
// lane to choose.
TEST(Surface, TheProgramsQuickCommandsHaveTheirLane) {
  const ipc::CommandTable& table = program_table();
  struct Case {
    const char* name;
    ipc::Lane lane;
  };
  const Case cases[] = {
      {"cancel_job", ipc::Lane::quick},
      {"perf_stop", ipc::Lane::quick},
      {"pattern_capture_stop", ipc::Lane::quick},
      {"list_active_connections", ipc::Lane::quick},
      {"unfinished_writes_list", ipc::Lane::quick},
      {"unfinished_writes_dismiss", ipc::Lane::quick},
      {"capture_left_list", ipc::Lane::quick},
      {"capture_left_dismiss", ipc::Lane::quick},
      {"find_documents", ipc::Lane::ordinary},
      {"count_documents", ipc::Lane::ordinary},
      {"perf_start", ipc::Lane::ordinary},
      {"pattern_capture_start", ipc::Lane::ordinary},
      {"capture_left_put_back", ipc::Lane::ordinary},
      {"run_command", ipc::Lane::ordinary},
  };
  for (const Case& c : cases) {
    const ipc::Command* row = table.find(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->lane, c.lane) << c.name;
    EXPECT_EQ(row->mode, ipc::Mode::task) << c.name;
  }
  for (const ipc::Command* row : table.commands()) {
    if (row->lane == ipc::Lane::quick) {
      EXPECT_EQ(row->mode, ipc::Mode::task) << row->name;
    }
  }
}

// The listing and the interface know a record by its name alone, and keep
// the first record of each name they meet: a second record of the name with
// other members would be written by its command as the page never expects.
TEST(Surface, EveryRecordNameStandsForOneShape) {
  EXPECT_EQ(record_conflicts(program_table()), std::vector<std::string>{});

  // A second "Conversation", as a reply of its own with one member fewer,
  // and the same record met again: only the one that differs is named.
  ipc::CommandTable planted;
  register_all_commands(planted, build_context(host::embedded_assets()));
  const ipc::shape::Type second = ipc::shape::described("Conversation", [] {
    return ipc::shape::RecordShape{
        "Conversation",
        {ipc::shape::member("id", ipc::shape::string()), ipc::shape::member("title", ipc::shape::string())}};
  });
  const ipc::Command* chat = planted.find("ai_chat");
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->reply.has_value());
  planted.add(
      ipc::Command{.name = "planted_chat", .mode = ipc::Mode::sync, .args = {}, .handler = {}, .reply = second});
  planted.add(
      ipc::Command{.name = "planted_same", .mode = ipc::Mode::sync, .args = {}, .handler = {}, .reply = chat->reply});
  const std::vector<std::string> conflicts = record_conflicts(planted);
  ASSERT_EQ(conflicts.size(), 1u) << ::testing::PrintToString(conflicts);
  EXPECT_EQ(conflicts[0].rfind("Conversation: ", 0), 0u) << conflicts[0];
  EXPECT_NE(conflicts[0].find("\"items\""), std::string::npos) << conflicts[0];
  // The listing keeps one of them, whichever it met first: the reason the
  // names are checked.
  EXPECT_EQ(declared_records(planted).count("Conversation"), 1u);
}

TEST(Surface, EverySampleConformsToItsDeclaredShape) {
  std::map<std::string, std::shared_ptr<const ipc::shape::RecordInfo>> records;
  for (const ipc::Command* command : program_table().commands()) {
    if (command->arguments) ipc::shape::collect_records(*command->arguments, records);
    if (command->reply) {
      EXPECT_NE(command->reply->kind, ipc::shape::Kind::unknown) << command->name;
      ipc::shape::collect_records(*command->reply, records);
    }
  }
  for (const ipc::Event* event : declared_events().events()) ipc::shape::collect_records(event->payload, records);
  ASSERT_TRUE(records.contains("VaultStatus"));
  ASSERT_TRUE(records.contains("JobProgress"));
  // Neither the type nor an element of it is unknown (a union of texts may
  // hold the word "unknown").
  std::function<bool(const ipc::shape::Type&)> described = [&](const ipc::shape::Type& t) {
    return t.kind != ipc::shape::Kind::unknown && (!t.element || described(*t.element));
  };
  std::size_t samples = 0;
  for (const auto& [name, info] : records) {
    if (info->sample) {
      ++samples;
      EXPECT_EQ(ipc::shape::conforms(ipc::shape::record(info), ipc::materialize(info->sample())),
                std::vector<std::string>{})
          << name;
    }
    for (const auto& m : info->shape().members) {
      EXPECT_TRUE(described(m.type)) << name << "." << m.key << " has no described type";
    }
  }
  EXPECT_GT(samples, 0U);
}

// A sample sets every optional member, so it cannot show where a writer
// puts null: each reply record written from its defaults (optional members
// empty, lists empty) may write null for a number, a text or a flag only
// where its shape allows it. (A JSON member's default is null; what it holds
// in use is held by the application harness, which checks every reply.)
TEST(Surface, EveryRecordWrittenFromItsDefaultsHasNullOnlyWhereDeclared) {
  std::size_t blanks = 0;
  for (const auto& [name, info] : declared_records(program_table())) {
    if (!info->blank) continue;
    ++blanks;
    std::vector<std::string> nulls;
    for (std::string& fault : ipc::shape::conforms(ipc::shape::record(info), ipc::materialize(info->blank()))) {
      const bool null_for_value = fault.ends_with("expected number, found null") ||
                                  fault.ends_with("expected string, found null") ||
                                  fault.ends_with("expected boolean, found null");
      if (null_for_value || fault.ends_with(": missing")) nulls.push_back(std::move(fault));
    }
    EXPECT_EQ(nulls, std::vector<std::string>{}) << name;
  }
  EXPECT_GT(blanks, 0U);
}

// The interface's copy is this listing; scripts/update-surface writes it.
TEST(Surface, CommittedCopyMatchesTheListing) {
  std::ifstream in(MG_SURFACE_FILE, std::ios::binary);
  ASSERT_TRUE(in.good()) << MG_SURFACE_FILE << " is missing: run scripts/update-surface";
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), surface_text(program_table()))
      << MG_SURFACE_FILE << " differs from the back end's listing: run scripts/update-surface";
}

}  // namespace
}  // namespace mg::app
