// The transfer rows refuse ill-formed arguments, as the interface calls
// them, with the texts the page shows; nothing is started.

#include <gtest/gtest.h>

#include "core/json.hpp"

#include "app_harness.hpp"

namespace mg::transfer {
namespace {

using Json = mg::Json;

// Drives commands through an application harness with JSON arguments and checks how each call
// fails. A table pairs a command and its arguments with the whole refusal text, and the first loop
// compares them row by row. The second loop sends a preview request with acceptable arguments, so
// its failure has to come from a later step than argument reading.
TEST(TransferArguments, AreRefusedWithTheirTexts) {
  struct Case {
    const char* command;
    const char* args;
    // Compared whole, so backticks, inner quotes and the argument named first all count.
    const char* rejection;
  };
  // A missing top-level argument and a missing field inside one read differently: an empty object
  // gives "missing required key request", while a request holding only connId gives "missing field
  // `db`".
  const Case cases[] = {
      {"dump_start", "{}",
       "invalid args `request` for command `dump_start`: command dump_start missing required key request"},
      {"dump_start", R"({"request": {"connId": "c"}})",
       "invalid args `request` for command `dump_start`: missing field `db`"},
      {"export_collection",
       R"({"request": {"connId": "c", "db": "d", "coll": "x", "path": "/p", "format": "csv", "jobId": "j", "query": "x"}})",
       "invalid args `request` for command `export_collection`: invalid type: string \"x\", expected struct FindQuery"},
      {"export_collection",
       R"({"request": {"connId": "c", "db": "d", "coll": "x", "path": "/p", "format": "csv", "jobId": "j", "fields": ["a", 1]}})",
       "invalid args `request` for command `export_collection`: invalid type: integer `1`, expected a string"},
      // A list of items, each a record.
      {"restore_start", R"({"request": {"connId": "c", "jobId": "j", "items": "x"}})",
       "invalid args `request` for command `restore_start`: invalid type: string \"x\", expected a sequence"},
      {"restore_start", R"({"request": {"connId": "c", "jobId": "j", "items": [1]}})",
       "invalid args `request` for command `restore_start`: invalid type: integer `1`, expected struct RestoreItem"},
      {"restore_inspect", R"({"path": null})",
       "invalid args `path` for command `restore_inspect`: invalid type: null, expected a string"},
      {"import_file", R"({"request": [1]})",
       "invalid args `request` for command `import_file`: invalid type: sequence, expected struct ImportRequest"},
      // Path, options and limit are read in that order.
      {"preview_import_file", R"({"options": {"format": "csv"}, "limit": -1})",
       "invalid args `path` for command `preview_import_file`: command preview_import_file missing required key path"},
      {"preview_import_file", R"({"path": "/p", "options": {"format": "csv", "fieldTypes": []}})",
       "invalid args `options` for command `preview_import_file`: invalid type: sequence, expected a map"},
      {"preview_import_file", R"({"path": "/p", "options": {"format": "csv"}, "limit": -1})",
       "invalid args `limit` for command `preview_import_file`: invalid value: integer `-1`, expected u64"},
      {"cancel_job", R"({"jobId": 7})",
       "invalid args `jobId` for command `cancel_job`: invalid type: integer `7`, expected a string"},
  };
  testing::AppHarness harness;
  for (const auto& c : cases) {
    // Several rows share a command, so the trace needs the arguments too to tell which row failed.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = harness.call(c.command, Json::parse(c.args));
    // Stops the test here, since error() below needs a failed result; a mere difference in text
    // lets the later rows run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.rejection);
  }
  // A preview without a limit takes none: its absence and null are the same.
  for (const char* limit : {"", R"(, "limit": null)"}) {
    // The literal closes only the options object; the last brace closes the whole, after nothing
    // or after a null limit.
    auto r =
        harness.call("preview_import_file",
                     Json::parse(std::string(R"({"path": "relative", "options": {"format": "csv"})") + limit + "}"));
    ASSERT_FALSE(r.has_value());
    // The code "io" shows that the call got past its arguments, limit included.
    EXPECT_EQ(r.error().value()["code"], "io") << limit;
  }
}

}  // namespace
}  // namespace mg::transfer
