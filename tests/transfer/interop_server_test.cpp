// Interoperability with MongoDB's own Database Tools (mongodump, mongorestore,
// mongoimport, mongoexport), built by scripts/install-mongo-tools into the
// tools folder: dump folders and files go both ways and the documents are
// compared value by value.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "server_fixture.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/export_job.hpp"
#include "transfer/import_job.hpp"
#include "transfer/restore_job.hpp"

namespace mg::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TransferServerTest;
using testing::write_file;

// Seeds collections in db_, carries them through files with this program's job bodies on one side
// and an external command-line tool on the other, then reads other_db_ back and compares it with
// db_. The fixture builds the job requests and the shell commands, while the tests call the job
// bodies directly on client_. After seeding, db_ is the unchanged reference, so the plain and gzip
// passes share one seed. Both passes write to the same other_db_, so what the first pass left
// there has to be dropped before or during the second. A derived fixture repeats the dump and
// restore round trips with awkward collection names.
std::string tools_dir() {
  const char* dir = std::getenv("MOSSGATE_TOOLS_DIR");
  // A variable that is set but empty counts as unset, so the tool paths never start at the root by
  // accident.
  return dir != nullptr && *dir != '\0' ? dir : "/opt/mossgate-tools";
}

// Makes one shell word of any argument, since the command goes through a shell. Inside single
// quotes only the quote itself is special, so each one closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

class InteropServerTest : public TransferServerTest {
 protected:
  // A status of 0 means success. The -1 default is also what a tool that is not installed reports,
  // so a nonzero status alone does not prove that the tool ran.
  struct ToolRun {
    int status = -1;
    std::string command;
    std::string output;
  };
  ToolRun launch_tool(const std::string& tool, const std::vector<std::string>& args) {
    const std::string path = tools_dir() + "/" + tool;
    // Returns before any shell is started, with the path in place of the command and a hint in
    // place of the output, so the failure message says what to install.
    if (!fs::exists(path)) return {-1, path, "missing: run scripts/install-mongo-tools"};
    std::string command = quoted(path) + " --uri=" + quoted(mg::testing::test_server_uri());
    for (const auto& a : args) command += " " + quoted(a);
    // One log per tool in the test's folder. A later run of the same tool overwrites it, so it is
    // read straight after the run.
    const std::string log = (dir_ / (tool + ".log")).string();
    // Added after the quoting, because the redirection must reach the shell as syntax. Errors
    // follow normal output into the same log.
    command += " >" + quoted(log) + " 2>&1";
    const int status = std::system(command.c_str());
    return {status, command, read_file(log)};
  }
  // Runs one tool with `args`; fails the test with its output when it fails.
  void run_tool(const std::string& tool, const std::vector<std::string>& args) {
    ToolRun run = launch_tool(tool, args);
    // ASSERT_EQ returns from the enclosing function, which therefore has to return void. It leaves
    // this helper only, not the test that called it.
    ASSERT_EQ(run.status, 0) << run.command << "\n" << run.output;
  }
  // Runs one tool that is to refuse its work.
  void run_refusing_tool(const std::string& tool, const std::vector<std::string>& args) {
    ToolRun run = launch_tool(tool, args);
    // A missing tool yields -1, which would pass the check below as a refusal, so its presence is
    // checked separately.
    EXPECT_TRUE(fs::exists(tools_dir() + "/" + tool)) << run.output;
    EXPECT_NE(run.status, 0) << run.command << "\n" << run.output;
  }

  ExportRequest export_request(const std::string& coll, const std::string& path, const std::string& format) {
    ExportRequest e;
    e.db = db_;
    e.coll = coll;
    e.path = path;
    e.format = format;
    e.job_id = "export";
    return e;
  }

  // Targets other_db_, unlike export_request, which reads db_: the imported copy never mixes with
  // its source.
  ImportRequest import_request(const std::string& coll, const std::string& path, const std::string& format) {
    ImportRequest r;
    r.db = other_db_;
    r.coll = coll;
    r.path = path;
    r.job_id = "import";
    r.options.format = format;
    return r;
  }

  void seed_typed() {
    seed(db_, "items", 300, testing::typed_document);
    ASSERT_EQ(read_all(db_, "items").size(), 300u);
  }

  DumpRequest dump_request(const fs::path& out, bool gzip) {
    DumpRequest r;
    r.db = db_;
    r.out_dir = out.string();
    r.gzip = gzip;
    r.job_id = "dump";
    return r;
  }

  // mongorestore of the database db_ dumped under `out` into other_db_.
  void mongorestore_into_other(const fs::path& out, bool gzip, std::vector<std::string> args = {}) {
    // The --nsFrom and --nsTo patterns rename on the way in, so db_.items arrives as
    // other_db_.items. The list needs a single element type, hence the explicit std::string around
    // the last literal. Indexes are left out, as the callers compare documents only.
    for (std::string a : {"--dir=" + out.string(), "--nsInclude=" + db_ + ".*", "--nsFrom=" + db_ + ".*",
                          "--nsTo=" + other_db_ + ".*", std::string("--noIndexRestore")}) {
      args.push_back(std::move(a));
    }
    // The tool has to be told about compression, so this flag must match the one the dump was made
    // with.
    if (gzip) args.push_back("--gzip");
    run_tool("mongorestore", args);
  }
};

TEST_F(InteropServerTest, OurDumpIsRestoredByMongorestore) {
  seed_typed();
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    const auto out = dir_ / (gzip ? "gz" : "plain");
    ASSERT_OK(dump_body(*client_, dump_request(out, gzip), recording_job()));
    // The second pass restores the same _ids into the same collection, so the copy left by the
    // first has to be dropped.
    mongorestore_into_other(out, gzip, {"--drop"});
    auto restored = read_all(other_db_, "items");
    // Equality alone would also hold for two empty reads; the count rules that out.
    EXPECT_EQ(restored.size(), 300u);
    EXPECT_EQ(restored, read_all(db_, "items"));
  }
}

TEST_F(InteropServerTest, MongodumpFolderIsRestoredByUs) {
  seed_typed();
  create_index(db_, "items", R"({"n":1})", "n_1");
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    const auto out = dir_ / (gzip ? "gz" : "plain");
    std::vector<std::string> args = {"--db=" + db_, "--out=" + out.string()};
    if (gzip) args.push_back("--gzip");
    run_tool("mongodump", args);
    // mongodump puts each database in a folder of its own under --out, so the restore is pointed
    // at that subfolder.
    RestoreRequest r = restore_request((out / db_).string(), other_db_);
    r.drop_first = true;
    // Fatal, because the next line indexes the first item.
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].entry.gzip, gzip);
    auto restored = restore_body(*client_, r, recording_job());
    ASSERT_OK(restored);
    // The restore can succeed as a whole and still carry errors for single items, so each is
    // reported as a failure of the test.
    for (const auto& e : restored->errors) ADD_FAILURE() << e.to_text();
    EXPECT_EQ(restored->inserted, 300u);
    // Counts only n_1: the _id_ index is not included, though the listing below shows both.
    EXPECT_EQ(restored->collections.at(0).indexes, 1u);
    EXPECT_EQ(read_all(other_db_, "items"), read_all(db_, "items"));
    EXPECT_EQ(index_names(other_db_, "items"), (std::vector<std::string>{"_id_", "n_1"}));
  }
}

TEST_F(InteropServerTest, MongoexportFilesImportWithUs) {
  seed_typed();
  // The names hold a comma and a double quote, the characters that CSV has to quote. For i = 2 the
  // document has _id 2, name: name, "2 and qty 6.
  seed(db_, "plain", 50, [](int i) {
    return R"({"_id":)" + std::to_string(i) + R"(,"name":"name, \")" + std::to_string(i) + R"(","qty":)" +
           std::to_string(i * 3) + "}";
  });
  const std::string jsonl = (dir_ / "items.json").string();
  run_tool("mongoexport", {"--db=" + db_, "--collection=items", "--out=" + jsonl});
  ImportRequest r = import_request("items", jsonl, "json");
  auto imported = import_body(*client_, r, recording_job());
  ASSERT_OK(imported);
  EXPECT_EQ(imported->failed, 0u);
  EXPECT_EQ(read_all(other_db_, "items"), read_all(db_, "items"));

  const std::string csv = (dir_ / "plain.csv").string();
  // mongoexport needs the columns named for CSV; it does not work them out from the documents.
  run_tool("mongoexport", {"--db=" + db_, "--collection=plain", "--type=csv", "--fields=_id,name,qty", "--out=" + csv});
  r.coll = "plain";
  r.path = csv;
  r.options.format = "csv";
  auto from_csv = import_body(*client_, r, recording_job());
  ASSERT_OK(from_csv);
  EXPECT_EQ(from_csv->failed, 0u);
  EXPECT_EQ(from_csv->inserted, 50u);
  // The CSV file holds only text, so equality here also requires _id and qty to come back as
  // numbers.
  EXPECT_EQ(read_all(other_db_, "plain"), read_all(db_, "plain"));
}

TEST_F(InteropServerTest, OurExportsImportWithMongoimport) {
  seed_typed();
  seed(db_, "plain", 50, [](int i) {
    return R"({"_id":)" + std::to_string(i) + R"(,"name":"name, \")" + std::to_string(i) + R"(","qty":)" +
           std::to_string(i * 3) + "}";
  });
  ExportRequest e = export_request("items", (dir_ / "items.jsonl").string(), "jsonl");
  // Canonical form spells out the type of each value, which the full comparison below relies on.
  e.ejson = "canonical";
  ASSERT_OK(export_body(*client_, e, recording_job()));
  run_tool("mongoimport", {"--db=" + other_db_, "--collection=items", "--file=" + e.path});
  EXPECT_EQ(read_all(other_db_, "items"), read_all(db_, "items"));

  e.format = "json";
  e.ejson.reset();
  e.path = (dir_ / "items.json").string();
  ASSERT_OK(export_body(*client_, e, recording_job()));
  // This format writes one array, which mongoimport reads only with --jsonArray. The separate
  // target collection keeps these _ids from clashing with the items imported above.
  run_tool("mongoimport", {"--db=" + other_db_, "--collection=array", "--jsonArray", "--file=" + e.path});
  // Only the count is compared for this export, which was made without the canonical setting.
  EXPECT_EQ(read_all(other_db_, "array").size(), 300u);

  e.coll = "plain";
  e.format = "csv";
  e.path = (dir_ / "plain.csv").string();
  ASSERT_OK(export_body(*client_, e, recording_job()));
  // With --headerline the field names come from the first line of the file, so the header written
  // by the export is tested too.
  run_tool("mongoimport",
           {"--db=" + other_db_, "--collection=plain", "--type=csv", "--headerline", "--file=" + e.path});
  EXPECT_EQ(read_all(other_db_, "plain"), read_all(db_, "plain"));
}

// A field that is a value in some documents and a sub-document in others
// gives a CSV header with both "v" and "v.x". Such a file (ours or
// mongoexport's) is refused whole, as mongoimport refuses it, instead of
// coming back with values lost.
TEST_F(InteropServerTest, CsvWithAValueAndItsParentIsRefusedAsMongoimportRefusesIt) {
  seed(db_, "mixed", 3, [](int i) {
    return i == 0 ? std::string(R"({"_id":0,"v":"text"})")
                  : R"({"_id":)" + std::to_string(i) + R"(,"v":{"x":)" + std::to_string(i) + "}}";
  });
  ExportRequest e = export_request("mixed", (dir_ / "ours.csv").string(), "csv");
  ASSERT_OK(export_body(*client_, e, recording_job()));
  // Cut at the first line feed, so a carriage return before it would fail the comparison. Fatal,
  // because the rest of the test means nothing unless both columns are there.
  ASSERT_EQ(read_file(e.path).substr(0, read_file(e.path).find('\n')), "_id,v,v.x");
  const std::string theirs = (dir_ / "theirs.csv").string();
  run_tool("mongoexport", {"--db=" + db_, "--collection=mixed", "--type=csv", "--fields=_id,v,v.x", "--out=" + theirs});
  for (const std::string& path : {e.path, theirs}) {
    SCOPED_TRACE(path);
    auto imported = import_body(*client_, import_request("mixed", path, "csv"), recording_job());
    // The refusal is not a failed call: the import returns a result that holds one error and no
    // inserted documents.
    ASSERT_OK(imported);
    EXPECT_EQ(imported->inserted, 0u);
    ASSERT_EQ(imported->errors.size(), 1u);
    EXPECT_EQ(imported->errors[0].code(), "csv");
    EXPECT_NE(imported->errors[0].detail().value_or("").find(R"("v" and "v.x")"), std::string::npos)
        << imported->errors[0].to_text();
    // Checked before mongoimport runs on the same collection, so a stray document can be blamed on
    // the right side.
    EXPECT_TRUE(read_all(other_db_, "mixed").empty());
    run_refusing_tool("mongoimport",
                      {"--db=" + other_db_, "--collection=mixed", "--type=csv", "--headerline", "--file=" + path});
    EXPECT_TRUE(read_all(other_db_, "mixed").empty());
  }
}

// A capped collection dumped by mongodump comes back in its order: the
// order decides what the collection keeps.
TEST_F(InteropServerTest, MongodumpOfACappedCollectionIsRestoredInOrder) {
  constexpr int kDocs = 20000;
  create_capped(db_, "capped");
  // Identifiers that do not follow the order of insertion.
  auto id = [](int i) { return (i * 7919) % kDocs; };
  seed(db_, "capped", kDocs, [&](int i) { return R"({"_id":)" + std::to_string(id(i)) + "}"; });
  const std::vector<std::int64_t> order = natural_ids(db_, "capped");
  // Makes sure the capped collection has not already discarded its oldest documents, which would
  // spoil the inserted count expected below.
  ASSERT_EQ(order.size(), std::size_t{kDocs});
  const auto out = dir_ / "tools";
  run_tool("mongodump", {"--db=" + db_, "--out=" + out.string()});
  RestoreRequest r = restore_request((out / db_).string(), other_db_);
  r.drop_first = true;
  auto restored = restore_body(*client_, r, recording_job());
  ASSERT_OK(restored);
  for (const auto& e : restored->errors) ADD_FAILURE() << e.to_text();
  EXPECT_EQ(restored->inserted, std::uint64_t{kDocs});
  EXPECT_EQ(natural_ids(other_db_, "capped"), order);
}

// Names the file system and the Tools treat specially, in both directions:
// "/" and "+" (escaped so that each side reads them back), an empty
// collection (recreated from its metadata), a name whose escaped form
// passes what a file name may hold (the Tools' hashed form), and pairs of
// names whose files decode alike ("sp ace" is "sp+ace.bson" for the Tools,
// "sp+ace" is "sp%2Bace.bson"), each to come back with its own documents.
class OddNamesInteropTest : public InteropServerTest {
 protected:
  const std::string slashed_ = "a/b+c";
  const std::string spaced_ = "sp ace";
  // 160 characters as a collection name, but an escape such as %2F triples each slash: 100 + 3 *
  // 60 = 280, above the usual limit of 255 for a file name.
  const std::string long_ = std::string(100, 'L') + std::string(60, '/');

  // Every name, each with documents of its own (their count and content
  // tell which collection they came from).
  std::vector<std::string> names() const {
    std::vector<std::string> out = {slashed_, spaced_, "sp+ace", long_, "empty"};
    for (int i = 0; i < 12; ++i) {
      out.push_back("k" + std::to_string(i) + " y");
      out.push_back("k" + std::to_string(i) + "+y");
    }
    // Sorted by byte value, so a space comes before a plus and "k0 y" before "k0+y". The listings
    // compared with this one must have the same order.
    std::sort(out.begin(), out.end());
    return out;
  }

  void seed_odd_names() {
    int count = 1;
    for (const std::string& name : names()) {
      if (name == "empty") continue;
      // The counter gives each collection a different number of documents: "k0 y" gets 3 and
      // "k0+y" gets 4, so a swapped pair shows. The name goes into the JSON unescaped, so a new
      // name must not hold a double quote or a backslash.
      seed(db_, name, count++, [&](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"from":")" + name + "\"}"; });
    }
    // The other collections come into being with their first insert; one without documents has to
    // be created explicitly.
    bson::Document create = testing::doc(R"({"create":"empty"})");
    auto created = mongo::run_command(*client_, db_, create.get());
    ASSERT_TRUE(created.has_value()) << created.error().to_text();
  }

  std::vector<std::string> collection_names(const std::string& db) {
    std::vector<std::string> out;
    auto lease = client_->lease();
    // A failed lease or listing yields an empty list, which then fails the comparison with names()
    // in the caller.
    if (!lease) return out;
    auto entries = list_collection_entries(*lease, db, std::nullopt);
    if (!entries) return out;
    for (const auto& e : *entries) {
      auto j = bson::to_json(e, bson::JsonMode::relaxed);
      if (!j.value("name", "").starts_with("system.")) out.push_back(j.value("name", ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void expect_restored(const std::string& db) {
    EXPECT_EQ(collection_names(db), names());
    for (const std::string& name : names()) {
      auto restored = read_all(db, name);
      EXPECT_EQ(restored, read_all(db_, name)) << name;
      // Only "empty" may be empty, so a collection lost on both sides cannot pass as equal.
      EXPECT_EQ(restored.empty(), name == "empty") << name;
    }
  }

  void drop_database(const std::string& db) {
    bson::Document drop = testing::doc(R"({"dropDatabase":1})");
    ASSERT_TRUE(mongo::run_command(*client_, db, drop.get()).has_value());
  }
};

TEST_F(OddNamesInteropTest, OurDumpIsRestoredByMongorestore) {
  seed_odd_names();
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    // Neither this restore nor the one in the next test drops collections itself, so each pass
    // starts from an absent database. Dropping one that does not exist yet succeeds as well.
    drop_database(other_db_);
    const auto out = dir_ / (gzip ? "ours-gz" : "ours");
    auto dumped = dump_body(*client_, dump_request(out, gzip), recording_job());
    ASSERT_OK(dumped);
    // The empty collection counts too: 5 single names and 12 pairs make 29.
    EXPECT_EQ(dumped->collections.size(), names().size());
    mongorestore_into_other(out, gzip);
    expect_restored(other_db_);
  }
}

TEST_F(OddNamesInteropTest, MongodumpFolderIsRestoredByUs) {
  seed_odd_names();
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    drop_database(other_db_);
    const auto out = dir_ / (gzip ? "tools-gz" : "tools");
    std::vector<std::string> args = {"--db=" + db_, "--out=" + out.string()};
    if (gzip) args.push_back("--gzip");
    run_tool("mongodump", args);
    auto entries = scan_dump_dir((out / db_).string());
    ASSERT_OK(entries);
    // Built by hand from the scanned entries, so that each can be checked for a problem and its
    // decoded name collected before the restore.
    RestoreRequest r;
    r.job_id = "restore";
    std::vector<std::string> listed;
    for (const auto& e : *entries) {
      EXPECT_EQ(e.problem, std::nullopt) << e.source_coll;
      listed.push_back(e.source_coll);
      r.items.push_back(RestoreItem{other_db_, e.source_coll, e});
    }
    // Listed once each under their own names, "+" for a space read back.
    EXPECT_EQ(listed, names());
    auto restored = restore_body(*client_, r, recording_job());
    ASSERT_OK(restored);
    for (const auto& e : restored->errors) ADD_FAILURE() << e.to_text();
    expect_restored(other_db_);
  }
}

}  // namespace
}  // namespace mg::transfer
