/*
 * Builds small archives in a temporary folder, unpacks them with extract_mongosh_archive, and
 * compares the returned path or error code and the files left on disk with what is expected. The
 * path rule, strip_archive_root, is tested alone first. The Install fixture then runs its tests
 * once per archive format, its parameter choosing both the file that is built and the kind passed
 * to the extractor. The InstallBounds tests make their own folders and vary the limits or the
 * check callback. Tests of a refusal look at the disk as well as the error, because a failed
 * installation must leave neither staging files nor a changed older copy.
 */
#include "terminal/install.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <fstream>

#include "archive_builder.hpp"
#include "platform/process.hpp"
#include "terminal/discovery.hpp"
#include "terminal_support.hpp"
#include "testing.hpp"

namespace mg::terminal {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using mg::testing::TempDir;

// Everything below `dir`, as relative paths.
std::vector<std::string> listing(const fs::path& dir) {
  // The iterator throws when dir does not exist, so an empty result means that the folder is there
  // and has nothing in it.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no fixed order; sorting lets callers compare against a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StripArchiveRoot, DropsTheTopFolderAndRefusesEscapes) {
  // Backslashes count as separators, and empty or "." components are dropped before the first
  // folder is removed, so "./top/a" gives "a". A ".." refuses the path wherever it stands:
  // "top/a/../b" would stay inside, yet it gives nullopt. So does a path with nothing below its
  // top folder.
  struct Case {
    const char* path;
    std::optional<std::string> stripped;
  } cases[] = {
      {"mongosh-2.5.0-linux-x64/bin/mongosh", "bin/mongosh"},
      {"top/./bin/x", "bin/x"},
      {"top\\bin\\x", "bin/x"},
      {"./top/a", "a"},
      {"top//a", "a"},
      {"top/", std::nullopt},
      {"file-at-top", std::nullopt},
      {"../evil/x", std::nullopt},
      {"top/../../x", std::nullopt},
      {"top/a/../b", std::nullopt},
      {"/abs/x", std::nullopt},
      {"\\abs\\x", std::nullopt},
      {"C:\\top\\x", std::nullopt},
      {"c:/top/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_archive_root(c.path), c.stripped) << c.path;
}

// The parameter is true for tgz and false for zip. GoogleTest makes a new fixture for each test,
// so no installation carries over from one test to the next.
class Install : public ::testing::TestWithParam<bool> {
 protected:
  bool tgz() const { return GetParam(); }
  ArchiveKind kind() const { return tgz() ? ArchiveKind::tgz : ArchiveKind::zip; }
  // The path depends on the format alone, so a second call in one test writes to the same file:
  // finish with one archive before building the next. The check is an EXPECT because an ASSERT
  // cannot be used in a function that returns a value.
  fs::path archive(const std::vector<ArchiveEntry>& entries) {
    fs::path path = dir_.path() / (tgz() ? "a.tgz" : "a.zip");
    EXPECT_TRUE(build_archive(path, tgz(), entries));
    return path;
  }
  // Only names the folder and does not create it; the first extraction starts without it.
  fs::path tools() const { return dir_.path() / "tools"; }
  TempDir dir_;
};

TEST_P(Install, UnpacksWithoutTheTopFolderAndKeepsTheExecuteBit) {
  // Mode 06755 is 0755 plus the set-user-ID and set-group-ID bits. README lies beside the top
  // folder, so stripping leaves it no path and it must not be installed.
  auto path = archive({folder("mongosh-9.9.9-linux-x64/"), folder("mongosh-9.9.9-linux-x64/bin/"),
                       file("mongosh-9.9.9-linux-x64/bin/mongosh", "#!/bin/sh\necho 9.9.9\n", 06755),
                       file("mongosh-9.9.9-linux-x64/LICENSE", "text"), file("README", "top-level file")});
  auto installed = extract_mongosh_archive(tools(), path, kind(), system_file_ops());
  ASSERT_OK(installed);
  EXPECT_EQ(*installed, downloaded_mongosh_path(tools()));
  // Comparing the whole tree also proves that no staging folder stays behind next to "mongosh".
  EXPECT_EQ(listing(tools()),
            (std::vector<std::string>{"mongosh", "mongosh/LICENSE", "mongosh/bin", "mongosh/bin/mongosh"}));
  struct stat st {};
  ASSERT_EQ(::stat(installed->c_str(), &st), 0);
  // Execute bits kept; set-id bits dropped.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(testing::read_file(*installed), "#!/bin/sh\necho 9.9.9\n");
}

TEST_P(Install, EscapingPathsAndLinksAreSkippedAndNothingIsWrittenOutside) {
  // Target of the symbolic links below. If "top/bin/link" were created, writing
  // "top/bin/link/through" would put a file in here, and the emptiness check would see it.
  fs::create_directories(dir_.path() / "outside");
  auto path = archive({
      file("top/bin/mongosh", "exe", 0755),
      file("../evil", "x"),
      file("top/../../evil2", "x"),
      file("/tmp/mg-abs-evil", "x"),
      symlink("top/bin/link", (dir_.path() / "outside").string()),
      file("top/bin/link/through", "x"),
      symlink("top/escape", "../../outside"),
      hardlink("top/hard", "/etc/passwd"),
      file("top/./lib/x.js", "js"),
  });
  auto installed = extract_mongosh_archive(tools(), path, kind(), system_file_ops());
  // A refused entry does not fail the archive: it is left out and the remaining entries are
  // installed.
  ASSERT_OK(installed);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "outside"));
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
  EXPECT_FALSE(fs::exists("/tmp/mg-abs-evil"));
  // The iterator does not follow directory links by default, and is_symlink looks at the entry
  // itself, so a link shows up here whatever it points to.
  for (const auto& e : fs::recursive_directory_iterator(tools())) {
    EXPECT_FALSE(e.is_symlink()) << e.path();
  }
  EXPECT_EQ(testing::read_file(tools() / "mongosh/lib/x.js"), "js");
  // The file under the skipped link's name became a plain folder entry.
  EXPECT_FALSE(fs::is_symlink(tools() / "mongosh/bin/link"));
}

TEST_P(Install, WithoutTheExecutableNothingIsInstalledAndTheOldInstallationStays) {
  auto first = archive({file("top/bin/mongosh", "old", 0755), file("top/old-only", "o")});
  ASSERT_OK(extract_mongosh_archive(tools(), first, kind(), system_file_ops()));
  // bin/mongosh at the top: "bin" is taken for the top folder.
  auto flat = archive({file("bin/mongosh", "new", 0755)});
  auto result = extract_mongosh_archive(tools(), flat, kind(), system_file_ops());
  // Stripping "bin" leaves "mongosh" at the root, while the executable is looked for at
  // bin/mongosh, so a readable archive is still refused.
  EXPECT_ERROR(result, "shell.extract");
  if (!result) {
    EXPECT_EQ(result.error().detail(), "mongosh not found in the archive");
  }
  EXPECT_EQ(testing::read_file(downloaded_mongosh_path(tools())), "old");
  EXPECT_EQ(listing(tools()),
            (std::vector<std::string>{"mongosh", "mongosh/bin", "mongosh/bin/mongosh", "mongosh/old-only"}));
  // A reinstallation replaces the old folder completely.
  auto second = archive({file("other/bin/mongosh", "new", 0755)});
  ASSERT_OK(extract_mongosh_archive(tools(), second, kind(), system_file_ops()));
  // "old-only" is gone: the new folder takes the place of the old one and is not merged into it.
  EXPECT_EQ(listing(tools()), (std::vector<std::string>{"mongosh", "mongosh/bin", "mongosh/bin/mongosh"}));
  EXPECT_EQ(testing::read_file(downloaded_mongosh_path(tools())), "new");
}

TEST_P(Install, DamagedArchivesFailAndLeaveNoStagingFolder) {
  // Half of this archive cannot be complete in either format: a zip has its central directory at
  // the end, and a gzip stream breaks off before its trailer.
  auto good = archive({file("top/bin/mongosh", std::string(100000, 'x'), 0755)});
  std::string bytes = testing::read_file(good);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"not an archive", "hello, this is not an archive at all"},
      {"truncated", bytes.substr(0, bytes.size() / 2)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    fs::path path = dir_.path() / "damaged";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the extraction opens the file. Each round truncates what the last one wrote.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    auto result = extract_mongosh_archive(tools(), path, kind(), system_file_ops());
    EXPECT_ERROR(result, "shell.extract");
    EXPECT_EQ(listing(tools()), std::vector<std::string>{}) << c.name;
  }
  // A file that cannot be opened gives "io", which keeps it apart from one that opens but does not
  // unpack.
  EXPECT_ERROR(extract_mongosh_archive(tools(), dir_.path() / "absent", kind(), system_file_ops()), "io");
  EXPECT_EQ(listing(tools()), std::vector<std::string>{});
}

TEST_P(Install, ASizeLimitStopsArchivesThatUnpackTooLarge) {
  // The limit is on unpacked data: 200000 bytes against the 100000 allowed.
  auto path = archive({file("top/bin/mongosh", std::string(200000, 'x'), 0755)});
  EXPECT_ERROR(extract_mongosh_archive(tools(), path, kind(), system_file_ops(), ExtractLimits{100000}),
               "shell.extract");
  EXPECT_EQ(listing(tools()), std::vector<std::string>{});
}

// Without this the TEST_P bodies would not run. The generator's names end up in the test names, so
// they must be unique and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, Install, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "tgz" : "zip"; });

}  // namespace
}  // namespace mg::terminal

namespace mg::terminal {
namespace {

// An archive of many small entries unpacks to little data; its entries are
// bounded by number, not only by bytes.
TEST(InstallBounds, ManyEntriesAreRefused) {
  mg::testing::TempDir dir;
  for (bool tgz : {false, true}) {
    // The executable and the 40 empty files make 41 entries.
    std::vector<testing::ArchiveEntry> entries = {file("top/bin/mongosh", "#!/bin/sh\n", 0755)};
    for (int i = 0; i < 40; ++i) entries.push_back(file("top/x/" + std::to_string(i), ""));
    fs::path path = dir.path() / (tgz ? "many.tgz" : "many.zip");
    ASSERT_TRUE(build_archive(path, tgz, entries));
    ExtractLimits limits;
    limits.max_entries = 30;
    // Each format gets its own folder, because the successful extraction at the end of a round
    // would otherwise break the next round's check that "mongosh" is absent.
    const fs::path tools = dir.path() / (tgz ? "tools-tgz" : "tools-zip");
    const ArchiveKind kind = tgz ? ArchiveKind::tgz : ArchiveKind::zip;
    EXPECT_ERROR(extract_mongosh_archive(tools, path, kind, system_file_ops(), limits), "shell.extract");
    EXPECT_FALSE(fs::exists(tools / "mongosh")) << tgz;
    // Exactly the number of entries in the archive, so the limit itself is still allowed.
    limits.max_entries = 41;
    EXPECT_OK(extract_mongosh_archive(tools, path, kind, system_file_ops(), limits));
  }
}

// A sparse entry holds a few bytes of data and a huge apparent size: it
// counts at its apparent size.
TEST(InstallBounds, ASparseEntryCountsAtItsApparentSize) {
  mg::testing::TempDir dir;
  const fs::path path = dir.path() / "sparse.tar";
  // 2^40 bytes, or 1 TiB.
  constexpr la_int64_t kApparent = la_int64_t{1} << 40;
  archive* writer = archive_write_new();
  archive_write_set_format_pax(writer);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  auto add = [&](const char* name, la_int64_t size, const std::string& data, bool sparse) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, size);
    // The map declares two runs of four bytes, at offset 0 and at size - 4; all between them is a
    // hole that takes no room in the archive.
    if (sparse) {
      archive_entry_sparse_add_entry(entry, 0, 4);
      archive_entry_sparse_add_entry(entry, size - 4, 4);
    }
    archive_write_header(writer, entry);
    archive_write_data(writer, data.data(), data.size());
    archive_entry_free(entry);
  };
  // The size goes into the header ahead of the data and must match it: the script is 10 bytes
  // long.
  add("top/bin/mongosh", 10, "#!/bin/sh\n", false);
  add("top/lib/sparse", kApparent, "abcdefgh", true);
  // Closing writes the end of the archive, so its result tells whether the file is complete.
  // Freeing only releases the writer.
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);

  // No limits are passed, so the default ones have to refuse the entry.
  EXPECT_ERROR(extract_mongosh_archive(dir.path() / "tools", path, ArchiveKind::tgz, system_file_ops()),
               "shell.extract");
  EXPECT_FALSE(fs::exists(dir.path() / "tools/mongosh"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path() / "tools")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The unpacked executable is checked before it replaces the installed copy.
TEST(InstallBounds, AFailedCheckKeepsTheInstalledCopy) {
  mg::testing::TempDir dir;
  const fs::path old_archive = dir.path() / "old.tgz";
  const fs::path new_archive = dir.path() / "new.tgz";
  ASSERT_TRUE(build_archive(old_archive, true, {file("top/bin/mongosh", "#!/bin/sh\necho old\n", 0755)}));
  ASSERT_TRUE(build_archive(new_archive, true, {file("top/bin/mongosh", "#!/bin/sh\necho new\n", 0755)}));
  const fs::path tools = dir.path() / "tools";
  ASSERT_OK(extract_mongosh_archive(tools, old_archive, ArchiveKind::tgz, system_file_ops()));
  // Hides the recursive listing above: only the names directly inside tools matter here.
  auto listing = [&] {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tools)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    return left;
  };
  fs::path checked;
  // The error carries the path the check was given, which is the staging copy. The caller must
  // receive it changed to the place where the copy is kept.
  auto refuse = [&](const fs::path& exe) -> Status {
    checked = exe;
    return fail(AppError("shell.invalidMongosh").with_param("path", exe.string()));
  };
  // The copy that failed is kept where the error says, once, however often
  // it fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt finds "mongosh.failed" already there and must replace it, not fail or add
    // another folder.
    auto refused = extract_mongosh_archive(tools, new_archive, ArchiveKind::tgz, system_file_ops(), {}, refuse);
    EXPECT_ERROR(refused, "shell.invalidMongosh");
    EXPECT_NE(checked, downloaded_mongosh_path(tools));
    EXPECT_EQ(testing::read_file(downloaded_mongosh_path(tools)), "#!/bin/sh\necho old\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"mongosh", "mongosh.failed"}));
    if (!refused) {
      const fs::path named = refused.error().params().at("path");
      EXPECT_EQ(named, tools / "mongosh.failed/bin/mongosh");
      EXPECT_EQ(testing::read_file(named), "#!/bin/sh\necho new\n");
    }
  }
  // An accepted copy replaces the old one and also clears away "mongosh.failed".
  ASSERT_OK(extract_mongosh_archive(tools, new_archive, ArchiveKind::tgz, system_file_ops(), {},
                                    [](const fs::path&) -> Status { return {}; }));
  EXPECT_EQ(testing::read_file(downloaded_mongosh_path(tools)), "#!/bin/sh\necho new\n");
  EXPECT_EQ(listing(), std::vector<std::string>{"mongosh"});
}

// A copy that fails to run is moved to "mongosh.failed" before the error
// leaves: its detail names that folder, never the staging one it ran from.
TEST(InstallBounds, AFailedRunNamesTheKeptFolder) {
  mg::testing::TempDir dir;
  auto runner = platform::make_process_runner();
  // Passes on the error of validate_mongosh and drops its value, as the check returns only a
  // Status.
  auto validate = [&](const fs::path& exe) -> Status {
    TRY(validate_mongosh(*runner, exe));
    return {};
  };
  struct Case {
    const char* name;
    std::string content;
    unsigned mode;
  } cases[] = {
      // The system's refusal to start it names the program.
      {"not executable", "#!/bin/sh\necho 2.0.0\n", 0644},
      // The program's own error names where it runs from.
      {"fails naming itself", "#!/bin/sh\necho \"$0: broken\" >&2\nexit 3\n", 0755},
  };
  // Both cases use the same tools folder, so the second starts with the first one's
  // "mongosh.failed" in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = dir.path() / "a.tgz";
    ASSERT_TRUE(build_archive(archive, true, {file("top/bin/mongosh", c.content, c.mode)}));
    const fs::path tools = dir.path() / "tools";
    auto refused = extract_mongosh_archive(tools, archive, ArchiveKind::tgz, system_file_ops(), {}, validate);
    EXPECT_ERROR(refused, "shell.invalidMongosh");
    if (refused) continue;
    // A missing detail becomes an empty string, which then fails the search for the kept path.
    const std::string detail = refused.error().detail().value_or("");
    EXPECT_EQ(detail.find("mongosh.partial-"), std::string::npos) << detail;
    EXPECT_NE(detail.find((tools / "mongosh.failed/bin/mongosh").string()), std::string::npos) << detail;
  }
}

}  // namespace
}  // namespace mg::terminal
