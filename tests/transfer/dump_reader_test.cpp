/*
 * Checks the way back from a dump folder to collections: file names are decoded, files are grouped
 * into entries, and documents and metadata are read out of them. Most tests build a small folder,
 * scan it and compare the entries' names, files and problems. The scan reports a bad or incomplete
 * item as an entry with a problem, while a path with nothing to restore fails as a whole. The
 * later tests open single files and follow the offset that successive document reads share.
 */
#include "transfer/dump_reader.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "testing.hpp"
#include "transfer/dump_format.hpp"
#include "transfer/file_stream.hpp"
#include "transfer_test_util.hpp"

namespace mg::transfer {
namespace {

using testing::bytes_of;
using testing::doc;
using testing::text;
using testing::write_file;

// The base name is decoded leniently: a lone "%" stays as it is, hex digits may be in either case,
// and a byte that is no valid UTF-8 becomes the replacement character. Suffixes are strict, so
// "x.BSON" is no dump file, nor is ".bson" with nothing before it.
TEST(DumpReader, FileNames) {
  struct Case {
    const char* name;
    const char* collection;  // null: not a dump file
    DumpFileKind kind;
    // A name with a problem still parses, so the caller can list the file with its reason instead
    // of losing it.
    const char* problem = nullptr;
  } cases[] = {
      {"a.bson", "a", DumpFileKind::documents},
      {"a.bson.gz", "a", DumpFileKind::documents},
      {"a.metadata.json", "a", DumpFileKind::metadata},
      {"a.metadata.json.gz", "a", DumpFileKind::metadata},
      // A "/" is part of a collection name; it never reaches a path.
      {"a%2fb.bson", "a/b", DumpFileKind::documents},
      {"a%2Fb%2Bc.bson", "a/b+c", DumpFileKind::documents},
      {"x%00y.bson", "x\0y", DumpFileKind::documents, "tools.badName"},
      {"%2e%2e.bson", "..", DumpFileKind::documents, "tools.badName"},
      {"..bson", ".", DumpFileKind::documents, "tools.badName"},
      {"100%.bson", "100%", DumpFileKind::documents},
      {"%C3%A9.bson", "é", DumpFileKind::documents},
      {"%ff.bson", "\xEF\xBF\xBD", DumpFileKind::documents},
      {"a%3ab.metadata.json", "a:b", DumpFileKind::metadata},
      {".bson", nullptr, DumpFileKind::documents},
      {"x.BSON", nullptr, DumpFileKind::documents},
      {"x.json", nullptr, DumpFileKind::documents},
  };
  for (const auto& c : cases) {
    auto parsed = parse_dump_file_name(c.name);
    if (c.collection == nullptr) {
      EXPECT_FALSE(parsed) << c.name;
      continue;
    }
    ASSERT_TRUE(parsed) << c.name;
    // strlen stops at the zero byte inside "x\0y" and gives 1; adding 2 brings in the zero and the
    // "y", for the full 3 bytes.
    EXPECT_EQ(
        parsed->collection,
        std::string_view(c.collection, std::strlen(c.collection) + (std::string_view(c.name) == "x%00y.bson" ? 2 : 0)))
        << c.name;
    EXPECT_EQ(parsed->kind, c.kind) << c.name;
    EXPECT_EQ(parsed->problem.value_or(""), c.problem == nullptr ? "" : c.problem) << c.name;
  }
  // A trailing slash doesn't hide the last folder name, and the name is decoded like a file name.
  EXPECT_EQ(folder_db_name("/dumps/sales/"), "sales");
  EXPECT_EQ(folder_db_name("/dumps/my%3adb"), "my:db");
  EXPECT_EQ(folder_db_name("/"), "");
}

TEST(DumpReader, ScansFoldersAndSingleFiles) {
  mg::testing::TempDir dir;
  const auto db = dir / "shop";
  std::filesystem::create_directories(db);
  write_file((db / "orders.bson").string(), bytes_of(doc(R"({"a":1})")));
  write_file((db / "orders.metadata.json").string(), R"({"indexes":[],"collectionName":"orders","type":"collection"})");
  write_file((db / "v.metadata.json").string(), R"({"indexes":[],"collectionName":"v","type":"view"})");
  write_file((db / "broken.metadata.json").string(), "{not json");
  // A folder scan leaves system.users out, yet the same file is accepted further down when it is
  // picked by itself.
  write_file((db / "system.users.bson").string(), "");
  // A time series keeps its documents under system.buckets.w and its metadata under plain w. The
  // scan joins the two into one entry "w". The metadata of system.buckets.z below has no such
  // partner and yields no entry.
  write_file((db / "system.buckets.w.bson").string(), "");
  write_file((db / "w.metadata.json").string(), R"({"indexes":[],"type":"collection"})");
  write_file((db / "system.buckets.z.metadata.json").string(), "{}");
  write_file((db / "a%2fb.bson").string(), "");
  write_file((db / "notes.txt").string(), "x");

  auto entries = scan_dump_dir(db.string());
  ASSERT_OK(entries);
  std::vector<std::string> seen;
  for (const auto& e : *entries) {
    EXPECT_EQ(e.source_db, "shop");
    seen.push_back(e.source_coll + (e.is_view ? "(v)" : "") + (e.buckets ? "(b)" : "") + (e.has_metadata ? "(m)" : "") +
                   (e.file ? "(f)" : ""));
  }
  // The list comes back sorted by collection name, which the fixed positions used below rely on.
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b(f)", "broken(m)", "orders(m)(f)", "v(v)(m)", "w(b)(m)(f)"}));
  EXPECT_EQ((*entries)[2].size, bytes_of(doc(R"({"a":1})")).size());
  // A collection without its documents file is listed as incomplete.
  EXPECT_EQ((*entries)[1].problem, "tools.incompleteEntry");
  // A view has no documents of its own, so a missing documents file is no problem for it.
  EXPECT_EQ((*entries)[3].problem, std::nullopt);

  // The parent folder holds no dump files of its own: its sub-folders count.
  auto from_parent = scan_dump_dir(dir.path().string());
  ASSERT_OK(from_parent);
  // The same five entries as from the folder itself: "shop" is the only sub-folder at this point,
  // so later folders must be made after this check.
  EXPECT_EQ(from_parent->size(), 5u);

  auto single = scan_dump_dir((db / "system.users.bson").string());
  ASSERT_OK(single);
  EXPECT_EQ(single->at(0).source_coll, "system.users");
  // A single pick must be a documents file; metadata alone is refused even though its documents
  // lie right beside it.
  EXPECT_ERROR(scan_dump_dir((db / "orders.metadata.json").string()), "tools.notBson");
  EXPECT_ERROR(scan_dump_dir((dir / "missing").string()), "tools.pathNotFound");
  std::filesystem::create_directories(dir / "empty");
  EXPECT_ERROR(scan_dump_dir((dir / "empty").string()), "tools.noDumpFound");
  // A dump that stopped before its first file left only its mark: picked as
  // the database folder or as the folder above it, it reads as unfinished.
  std::filesystem::create_directories(dir / "stopped" / "shop");
  write_file((dir / "stopped" / "shop" / kUnfinishedDumpMark).string(), "unfinished\n");
  EXPECT_ERROR(scan_dump_dir((dir / "stopped" / "shop").string()), "tools.dumpUnfinished");
  EXPECT_ERROR(scan_dump_dir((dir / "stopped").string()), "tools.dumpUnfinished");
}

// What a restore cannot take is listed with its reason, never dropped
// without a word; a link never leads the scan out of the chosen folder.
TEST(DumpReader, ListsWhatItSkipsAndStaysInsideTheFolder) {
  mg::testing::TempDir dir;
  const auto db = dir / "shop";
  const auto outside = dir / "outside";
  std::filesystem::create_directories(db);
  std::filesystem::create_directories(outside);
  write_file((outside / "secret.bson").string(), bytes_of(doc(R"({"s":1})")));
  write_file((db / "ok.bson").string(), "");
  // Decoded, this name is "..", and the next one holds a zero byte. Both are listed under their
  // raw file names, since the decoded text is not fit to be a collection name.
  write_file((db / "%2e%2e.bson").string(), "");
  write_file((db / "x%00y.metadata.json").string(), "{}");
  write_file((db / "inside.bson").string(), "");
  std::filesystem::create_symlink(outside / "secret.bson", db / "leak.bson");
  // This link is followed because its target lies inside the chosen folder; the one above points
  // outside and is listed with a problem instead.
  std::filesystem::create_symlink(db / "inside.bson", db / "alias.bson");
  std::filesystem::create_directory_symlink(outside, dir / "linked");

  auto entries = scan_dump_dir(db.string());
  ASSERT_OK(entries);
  std::vector<std::string> seen;
  for (const auto& e : *entries) seen.push_back(e.source_coll + ":" + e.problem.value_or("-"));
  // Sorted here so that the check doesn't depend on where the scan places entries with problems.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"%2e%2e.bson:tools.badName", "alias:-", "inside:-",
                                      "leak.bson:tools.outsideFolder", "ok:-", "x%00y.metadata.json:tools.badName"}));
  EXPECT_FALSE(entries->front().unfinished);

  // From the parent folder, a linked sub-folder outside it is not followed.
  std::filesystem::remove(db / "leak.bson");
  // The limit is drawn around the place the chosen folder leads to, so picking a link is fine
  // while links found below it may not leave.
  auto from_parent = scan_dump_dir((dir / "linked").string());
  ASSERT_OK(from_parent);  // the chosen folder itself may be a link
  mg::testing::TempDir root;
  std::filesystem::create_directories(root / "real");
  write_file((root / "real" / "a.bson").string(), "");
  std::filesystem::create_directory_symlink(outside, root / "away");
  auto scanned = scan_dump_dir(root.path().string());
  ASSERT_OK(scanned);
  // Following "away" would add the collection from the outside folder and make this two.
  ASSERT_EQ(scanned->size(), 1u);
  EXPECT_EQ(scanned->front().source_db, "real");

  // A folder a dump did not finish says so on every entry.
  write_file((db / kUnfinishedDumpMark).string(), "x");
  auto marked = scan_dump_dir(db.string());
  ASSERT_OK(marked);
  for (const auto& e : *marked) EXPECT_TRUE(e.unfinished) << e.source_coll;
}

// A name written in the hashed form is read back from its metadata.
TEST(DumpReader, HashedNamesComeFromTheMetadata) {
  mg::testing::TempDir dir;
  const auto db = dir / "shop";
  std::filesystem::create_directories(db);
  // 100 letters and 60 slashes take 280 bytes once escaped, over the limit of a file base. The
  // hashed base can't be decoded back, so the full name exists only in the metadata.
  const std::string name = std::string(100, 'L') + std::string(60, '/');
  const std::string base = dump_file_base(name);
  write_file((db / (base + ".bson")).string(), "");
  write_file((db / (base + ".metadata.json")).string(),
             R"({"indexes":[],"collectionName":")" + name + R"(","type":"collection"})");
  auto entries = scan_dump_dir(db.string());
  ASSERT_OK(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().source_coll, name);
  EXPECT_TRUE(entries->front().file.has_value());
  EXPECT_TRUE(entries->front().metadata_file.has_value());
  // Picking the documents file alone must still look at the metadata beside it, or the hashed base
  // would become the collection's name.
  auto single = scan_dump_dir((db / (base + ".bson")).string());
  ASSERT_OK(single);
  EXPECT_EQ(single->front().source_coll, name);
}

// A "+" standing for a space (how other dump tools write one) is read back
// from the metadata's name; without metadata, or with a name the file
// cannot stand for (files renamed to restore elsewhere), the file's name
// holds.
TEST(DumpReader, APlusForASpaceComesFromTheMetadata) {
  struct Case {
    const char* name;
    std::string base;
    // Without a value, the metadata file is still written but has no collectionName field.
    std::optional<std::string> metadata_name;
    const char* expected;
  } cases[] = {
      {"space", "sp+ace", "sp ace", "sp ace"},         {"space and escapes", "a+b%2Fc%2Bd", "a b/c+d", "a b/c+d"},
      {"a real plus", "sp+ace", "sp+ace", "sp+ace"},   {"no metadata name", "sp+ace", std::nullopt, "sp+ace"},
      {"renamed files", "copy+1", "orders", "copy+1"}, {"renamed, no plus", "copy", "orders", "copy"},
  };
  // The metadata's name wins only where it differs from the decoded file name by a space in place
  // of a bare "+". "a+b%2Fc%2Bd" decodes to "a+b/c+d", so "a b/c+d" fits: the first plus was bare,
  // the second escaped. "orders" doesn't fit "copy+1", and the file's name stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mg::testing::TempDir dir;
    const auto db = dir / "shop";
    std::filesystem::create_directories(db);
    write_file((db / (c.base + ".bson")).string(), "");
    write_file((db / (c.base + ".metadata.json")).string(),
               c.metadata_name ? R"({"indexes":[],"collectionName":")" + *c.metadata_name + R"(","type":"collection"})"
                               : std::string(R"({"indexes":[],"type":"collection"})"));
    auto entries = scan_dump_dir(db.string());
    ASSERT_OK(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().source_coll, c.expected);
    // The single pick must reach the same name as the folder scan, so the two ways in can't
    // disagree.
    auto single = scan_dump_dir((db / (c.base + ".bson")).string());
    ASSERT_OK(single);
    EXPECT_EQ(single->front().source_coll, c.expected);
  }
}

// Files whose bases decode alike ("k0+y" and "k0%2By", as the Database
// Tools write "k0 y" and "k0+y") stay apart: each entry takes its own
// documents and its own metadata, whatever order the folder lists them in.
TEST(DumpReader, NamesThatDecodeAlikeStaySeparate) {
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    mg::testing::TempDir dir;
    const auto db = dir / "src";
    std::filesystem::create_directories(db);
    const std::string gz = gzip ? ".gz" : "";
    auto put = [&](const std::string& name, std::string_view bytes) {
      auto writer = FileWriter::create((db / (name + gz)).string(), gzip ? Compression::gzip : Compression::none, 4096,
                                       system_file_ops());
      ASSERT_OK(writer);
      ASSERT_OK(writer->write(bytes));
      ASSERT_OK(writer->commit());
    };
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
      // For i = 0 the base "k0+y" belongs to "k0 y" and "k0%2By" to "k0+y". Both bases decode to
      // "k0+y", so grouping files by decoded name would mix the two pairs.
      for (const auto& [base, name] : {std::pair{"k" + std::to_string(i) + "+y", "k" + std::to_string(i) + " y"},
                                       std::pair{"k" + std::to_string(i) + "%2By", "k" + std::to_string(i) + "+y"}}) {
        // Each document and each metadata file carries its collection's name, so files given to
        // the wrong entry show up in the comparisons below.
        put(base + ".bson", bytes_of(doc(R"({"from":")" + name + R"("})")));
        put(base + ".metadata.json", R"({"indexes":[],"collectionName":")" + name + R"(","type":"collection"})");
        names.push_back(name);
      }
    }
    auto entries = scan_dump_dir(db.string());
    ASSERT_OK(entries);
    std::vector<std::string> seen;
    for (const auto& e : *entries) {
      SCOPED_TRACE(e.source_coll);
      seen.push_back(e.source_coll);
      EXPECT_EQ(e.problem, std::nullopt);
      EXPECT_EQ(e.gzip, gzip);
      // Stops here if either file is missing, because both are dereferenced next.
      ASSERT_TRUE(e.file && e.metadata_file);
      auto reader = open_dump_file(*e.file);
      ASSERT_OK(reader);
      std::uint64_t offset = 0;
      auto first = read_bson_document(*reader, offset);
      ASSERT_OK(first);
      ASSERT_TRUE(first->has_value());
      EXPECT_EQ(std::string(first->value().begin(), first->value().end()),
                bytes_of(doc(R"({"from":")" + e.source_coll + R"("})")));
      auto reader_meta = open_dump_file(*e.metadata_file);
      ASSERT_OK(reader_meta);
      // The search includes the quotes, so only the whole name matches. A failed read turns into
      // empty text and fails the check as well.
      EXPECT_NE(reader_meta->read_all(4096).value_or("").find('"' + e.source_coll + '"'), std::string::npos);
    }
    std::sort(names.begin(), names.end());
    // Only the expected names were sorted; the scan itself has to return its entries in byte
    // order, where a space comes before "+".
    EXPECT_EQ(seen, names);
  }
}

// Two groups of files that still end on one name are both listed, each
// saying so, and neither takes the other's files.
TEST(DumpReader, TwoEntriesOfOneNameAreBothListed) {
  mg::testing::TempDir dir;
  const auto db = dir / "src";
  std::filesystem::create_directories(db);
  // Without metadata "sp+ace" and "sp%2Bace" both read as "sp+ace".
  write_file((db / "sp+ace.bson").string(), bytes_of(doc(R"({"n":1})")));
  write_file((db / "sp%2Bace.bson").string(), bytes_of(doc(R"({"n":22})")));
  write_file((db / "sp%2Bace.metadata.json").string(), R"({"indexes":[],"type":"collection"})");
  write_file((db / "other.bson").string(), "");
  auto entries = scan_dump_dir(db.string());
  ASSERT_OK(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ(entries->at(0).source_coll, "other");
  EXPECT_EQ(entries->at(0).problem, std::nullopt);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(entries->at(i).source_coll, "sp+ace");
    EXPECT_EQ(entries->at(i).problem, std::string(kSameNameProblem));
    // The shared name is a notice, not a barrier: each of the two entries can still be restored.
    EXPECT_FALSE(problem_blocks_restore(*entries->at(i).problem));
  }
  // In the order of their file names, each with its own files.
  EXPECT_EQ(entries->at(1).file, (db / "sp%2Bace.bson").string());
  // "%" (0x25) sorts before "+" (0x2B), so the escaped file comes first.
  EXPECT_EQ(entries->at(1).metadata_file, (db / "sp%2Bace.metadata.json").string());
  EXPECT_EQ(entries->at(2).file, (db / "sp+ace.bson").string());
  // The plain file has no metadata and must not borrow that of the entry with the same name.
  EXPECT_EQ(entries->at(2).metadata_file, std::nullopt);
  EXPECT_EQ(entries->at(2).size, bytes_of(doc(R"({"n":1})")).size());
}

// Copies the number's bytes as they lie in memory, so the result is little-endian, as BSON lengths
// are, only on a little-endian machine.
std::string le32(std::int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

TEST(DumpReader, DocumentFraming) {
  mg::testing::TempDir dir;
  // This document takes 23 bytes: 4 for the length, 1 for the type, 2 for the name, 4 for the
  // string's length, 11 for its text with the closing zero, and 1 to end the document. In the rows
  // with a good document first, the failing one therefore starts at offset 23.
  const std::string good = bytes_of(doc(R"({"x":"0123456789"})"));
  std::string bad_body = good;
  bad_body[6] = 0x7F;  // an element type byte that does not exist
  // The offset is where the failing document starts, not the byte at which reading stopped. A
  // length under 5 can't be valid, as the length field and the closing zero alone take 5 bytes. A
  // possible length with too few bytes behind it is "truncated"; an impossible length or bad
  // content is "bad".
  struct Case {
    const char* name;
    std::string bytes;
    int documents;
    const char* code;  // null: clean end
    std::uint64_t offset;
    const char* detail;
  } cases[] = {
      {"empty", "", 0, nullptr, 0, nullptr},
      {"three bytes", "abc", 0, "tools.truncatedBson", 0, nullptr},
      {"length 4", le32(4), 0, "tools.badBson", 0, "length 4"},
      {"length -1", "\xff\xff\xff\xff", 0, "tools.badBson", 0, "length -1"},
      {"too long", le32(16793601), 0, "tools.badBson", 0, "length 16793601"},
      {"second cut short", good + good.substr(0, 10), 1, "tools.truncatedBson", good.size(), nullptr},
      {"length past the end", good + le32(1000) + "xx", 1, "tools.truncatedBson", good.size(), nullptr},
      {"last byte not 0", good.substr(0, good.size() - 1) + "x", 0, "tools.badBson", 0, nullptr},
      {"bad element", bad_body, 0, "tools.badBson", 0, nullptr},
      {"two documents", good + good, 2, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / "t.bson").string();
    write_file(path, c.bytes);
    auto reader = open_dump_file(path);
    ASSERT_OK(reader);
    std::uint64_t offset = 0;
    int documents = 0;
    std::optional<AppError> error;
    // Each read has three outcomes: an error, an empty value for a clean end, or a document. The
    // shared offset carries the position from one read to the next.
    for (;;) {
      auto next = read_bson_document(*reader, offset);
      if (!next) {
        error = next.error();
        break;
      }
      if (!*next) break;
      ++documents;
    }
    // Documents ahead of the damage are still delivered, so the count is checked for failing files
    // too.
    EXPECT_EQ(documents, c.documents) << c.name;
    if (c.code == nullptr) {
      // The text after the check is evaluated only when the check fails, which is also the only
      // time the error holds a value to print.
      EXPECT_FALSE(error) << c.name << ": " << error->to_text();
      continue;
    }
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->code(), c.code) << c.name;
    EXPECT_EQ(error->params().at("offset"), std::to_string(c.offset)) << c.name;
    if (c.detail != nullptr) {
      EXPECT_EQ(error->detail(), c.detail) << c.name;
    }
  }
}

TEST(DumpReader, GzipFilesAndBadGzip) {
  mg::testing::TempDir dir;
  // The suffix is in upper case, and the file must still be read as gzip.
  const std::string path = (dir / "a.bson.GZ").string();
  {
    auto w = FileWriter::create(path, Compression::gzip, 1 << 20, system_file_ops());
    ASSERT_OK(w);
    // Three separate writes form one packed stream, which the reader has to split into documents
    // again by their lengths.
    for (int i = 0; i < 3; ++i) ASSERT_OK(w->write(bytes_of(doc(R"({"i":1})"))));
    ASSERT_OK(w->commit());
  }
  auto reader = open_dump_file(path);
  ASSERT_OK(reader);
  std::uint64_t offset = 0;
  int n = 0;
  while (auto d = read_bson_document(*reader, offset)) {
    if (!*d) break;
    ++n;
  }
  EXPECT_EQ(n, 3);
  const std::string bad = (dir / "b.bson.gz").string();
  write_file(bad, "\x1f\x8b\x08\x00garbage-garbage");
  auto r2 = open_dump_file(bad);
  // Opening succeeds even though the content is damaged; the error comes with the first read.
  ASSERT_OK(r2);
  std::uint64_t o2 = 0;
  EXPECT_ERROR(read_bson_document(*r2, o2), "io");
  // A FIFO is refused without blocking.
  const std::string fifo = (dir / "f.bson").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_ERROR(open_dump_file(fifo), "io");
}

// Fields of the wrong type fall back to defaults (no options, no indexes, type "collection"), and
// an index that is no object, like the 5, is skipped. Content that can't be parsed at all is an
// error. The deep case nests 100000 arrays and must end in that same error instead of using up the
// stack.
TEST(DumpReader, Metadata) {
  mg::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    const char* code;  // null: parses
    const char* options;
    std::size_t indexes;
    const char* type;
  } cases[] = {
      {"full",
       R"({"options":{"capped":true,"size":{"$numberLong":"4096"}},"indexes":[{"v":2,"key":{"a":1},"name":"a_1"},5],"type":"view"})",
       nullptr, R"({"capped":true,"size":{"$numberLong":"4096"}})", 1, "view"},
      {"wrong types", R"({"options":[1],"indexes":{"a":1},"type":7})", nullptr, "{}", 0, "collection"},
      {"not json", "{", "tools.badMetadata", nullptr, 0, nullptr},
      {"not an object", "[1]", "tools.badMetadata", nullptr, 0, nullptr},
      {"bad wrapper", R"({"options":{"$oid":"xyz"}})", "tools.badMetadata", nullptr, 0, nullptr},
      {"invalid utf-8", "{\"type\":\"\xff\"}", "tools.badMetadata", nullptr, 0, nullptr},
      {"deep", std::string(100000, '[') + std::string(100000, ']'), "tools.badMetadata", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / "x.metadata.json").string();
    write_file(path, c.content);
    auto meta = parse_metadata(path);
    if (c.code != nullptr) {
      EXPECT_ERROR(meta, c.code);
      // EXPECT_ERROR lets the test go on after a failure, so the error is only read when there is
      // one.
      if (!meta) {
        EXPECT_EQ(meta.error().params().at("file"), path) << c.name;
      }
      continue;
    }
    ASSERT_OK(meta);
    EXPECT_EQ(text(meta->options), c.options) << c.name;
    EXPECT_EQ(meta->indexes.size(), c.indexes) << c.name;
    EXPECT_EQ(meta->type, c.type) << c.name;
  }
}

TEST(DumpReader, IndexSpecsAndCreateCommand) {
  // The server makes the _id index together with the collection, so its spec is not handed on.
  EXPECT_FALSE(filter_index_spec(doc(R"({"v":2,"key":{"_id":1},"name":"_id_"})")));
  EXPECT_FALSE(filter_index_spec(doc(R"({"v":2,"key":{"a":1},"name":"c","clustered":true})")));
  // Only a boolean true marks the clustered index; the number 1 does not, and the index is kept.
  // Its "ns" is removed because it names the collection the index came from, which may not be the
  // one being restored.
  auto kept = filter_index_spec(doc(R"({"v":2,"key":{"a":1},"name":"a_1","ns":"d.c","clustered":1})"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(text(*kept),
            R"({"v":{"$numberInt":"2"},"key":{"a":{"$numberInt":"1"}},"name":"a_1","clustered":{"$numberInt":"1"}})");
  // "create" has to be the first field, as the server takes a command's name from there. Of the
  // old options only capped and size are carried over here; flags, autoIndexId and temp are
  // dropped.
  EXPECT_EQ(
      text(build_create_command("t", doc(R"({"capped":true,"size":4096,"flags":1,"autoIndexId":true,"temp":1})"))),
      R"({"create":"t","capped":true,"size":{"$numberInt":"4096"}})");
}

}  // namespace
}  // namespace mg::transfer
