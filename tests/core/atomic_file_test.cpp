/*
 * Runs the atomic write, the private folder creation and the size-limited read against real files
 * in a temporary folder, so modes, renames and most error codes come from the system itself. Where
 * the order of calls or a failing step matters, a test passes FaultyOps instead of
 * system_file_ops(): it records call names in `calls` and fails the operation named in `fail_at`
 * with `fail_errno`, so both must be set before the call under test. The write tests then look at
 * what is left on disk: the target, its neighbouring temporary file and the folders made on the
 * way.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "faulty_file_ops.hpp"
#include "testing.hpp"

namespace mg {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened also yields an empty string,
// so a test expecting empty content has to check separately that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. When stat
// fails, the zeroed struct makes this return 0 after the failure is recorded.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AtomicFile, TemporaryNameReplacesOnlyTheLastExtension) {
  struct Case {
    const char* target;
    const char* temp;
  };
  const Case cases[] = {
      {"/d/vault.bin", "/d/vault.tmp"},
      {"/d/ai-settings.json", "/d/ai-settings.tmp"},
      {"/d/0f1e2d3c-aaaa-4bbb-8ccc-111122223333.json", "/d/0f1e2d3c-aaaa-4bbb-8ccc-111122223333.tmp"},
      {"/d/archive.tar.gz", "/d/archive.tar.tmp"},
      {"/d/name", "/d/name.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
      {"relative.txt", "relative.tmp"},
  };
  // The last dot decides: "archive.tar.gz" becomes "archive.tar.tmp". A leading dot starts a name
  // rather than an extension, so ".hidden" gets ".tmp" appended.
  for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
}

TEST(AtomicFile, CreatesTheParentChainAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "c" / "vault.bin";
  ASSERT_OK(atomic_write_file(target, "first", system_file_ops()));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "c" / "vault.tmp"));
  // "a" is the outermost of three missing folders, so the private mode is shown to reach beyond
  // the direct parent.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);

  ASSERT_OK(atomic_write_file(target, "second, longer content", system_file_ops()));
  EXPECT_EQ(read_file(target), "second, longer content");
  EXPECT_EQ(fs::directory_iterator(target.parent_path())->path().filename(), "vault.bin");
}

TEST(AtomicFile, TargetWithoutExtensionAndEmptyContent) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "settings";
  // A leftover temporary file of an earlier crash is overwritten and consumed.
  std::ofstream(dir.path() / "settings.tmp") << "stale leftover";
  ASSERT_OK(atomic_write_file(target, "", system_file_ops()));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "settings.tmp"));
}

TEST(AtomicFile, BinaryContentIsWrittenUnchanged) {
  testing::TempDir dir;
  std::string bytes(1 << 20, '\0');
  // 251 is prime, so the pattern runs through the values 0 to 250 (0, 131, 11, ...), including
  // NUL, newline and bytes above 127. Its period of 251 does not divide a power-of-two block, so a
  // dropped or swapped block would change the content.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  ASSERT_OK(atomic_write_file(dir / "big.bin", bytes, system_file_ops()));
  EXPECT_EQ(read_file(dir / "big.bin"), bytes);
}

TEST(AtomicFile, FilesArePrivateWhateverTheUmaskOrLeftoverMode) {
  testing::TempDir dir;
  // With no umask, the leftover file below really gets mode 0666, and the 0600 expected at the end
  // cannot come from the mask.
  mode_t old_mask = ::umask(0);
  ::close(::open((dir / "vault.tmp").c_str(), O_CREAT | O_WRONLY, 0666));
  // The result is kept and checked only after the mask is restored: the umask belongs to the whole
  // process, and a failing ASSERT would leave the test before restoring it.
  auto result = atomic_write_file(dir / "vault.bin", "secret", system_file_ops());
  ::umask(old_mask);
  ASSERT_OK(result);
  EXPECT_EQ(mode_of(dir / "vault.bin"), 0600u);
}

TEST(AtomicFile, FolderAsTargetFailsAtTheRenameAndKeepsTheFolder) {
  testing::TempDir dir;
  fs::create_directory(dir / "vault.bin");
  // A file inside shows that the folder was neither emptied nor replaced by an equal one.
  std::ofstream(dir / "vault.bin" / "inside") << "kept";
  auto result = atomic_write_file(dir / "vault.bin", "new", system_file_ops());
  EXPECT_ERROR(result, "other");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().detail().has_value());
  EXPECT_TRUE(fs::is_directory(dir / "vault.bin"));
  EXPECT_EQ(read_file(dir / "vault.bin" / "inside"), "kept");
}

TEST(AtomicFile, FileInTheWayOfTheParentFails) {
  testing::TempDir dir;
  std::ofstream(dir / "blocker") << "x";
  auto result = atomic_write_file(dir / "blocker" / "sub" / "vault.bin", "new", system_file_ops());
  EXPECT_ERROR(result, "other");
  ASSERT_FALSE(result.has_value());
  // The write reports the bare system text here, while make_private_folders adds the path that was
  // in the way.
  EXPECT_EQ(result.error().detail(), std::optional<std::string>(std::strerror(ENOTDIR)));
  EXPECT_EQ(read_file(dir / "blocker"), "x");
}

using testing::FaultyOps;

TEST(AtomicFile, ContentIsFlushedBeforeTheRenameAndTheFolderAfter) {
  testing::TempDir dir;
  FaultyOps ops;
  ASSERT_OK(atomic_write_file(dir / "vault.bin", "0123456789", ops));
  EXPECT_EQ(read_file(dir / "vault.bin"), "0123456789");
  // Gives the index of the first call with exactly this name, so "fsync" does not match
  // "fsync-dir". A name that was not recorded gives calls.size().
  auto pos = [&](const std::string& name) {
    return std::find(ops.calls.begin(), ops.calls.end(), name) - ops.calls.begin();
  };
  EXPECT_LT(pos("write"), pos("fsync"));
  EXPECT_LT(pos("fsync"), pos("rename"));
  EXPECT_LT(pos("rename"), pos("fsync-dir"));
  // The short writes make the writer continue from where the last one stopped: 3, 3, 3 and 1
  // bytes.
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "write"), 4);  // 10 bytes, 3 per call
}

TEST(AtomicFile, InjectedFailuresKeepTheOldTargetAndReportTheOsText) {
  struct Case {
    const char* fail_at;
    int err;
    bool target_replaced;  // the failure comes after the rename
  };
  // In the last case the rename has already put the new content in place, so the caller gets an
  // error although the target has changed.
  const Case cases[] = {
      {"open", EACCES, false},  {"write", ENOSPC, false}, {"fsync", EIO, false},
      {"close", EDQUOT, false}, {"rename", EBUSY, false}, {"fsync-dir", EIO, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path target = dir / "vault.bin";
    // The old content is written with the real operations, so the injected fault can only hit the
    // second write.
    ASSERT_OK(atomic_write_file(target, "old content", system_file_ops()));
    FaultyOps ops;
    ops.fail_at = c.fail_at;
    ops.fail_errno = c.err;
    auto result = atomic_write_file(target, "new content", ops);
    ASSERT_FALSE(result.has_value()) << c.fail_at;
    EXPECT_EQ(result.error().code(), "other") << c.fail_at;
    EXPECT_EQ(result.error().detail(), std::optional<std::string>(std::strerror(c.err))) << c.fail_at;
    EXPECT_EQ(read_file(target), c.target_replaced ? "new content" : "old content") << c.fail_at;
  }
}

TEST(AtomicFile, FailedFolderCreationWritesNothing) {
  testing::TempDir dir;
  FaultyOps ops;
  ops.fail_at = "mkdir";
  ops.fail_errno = EACCES;
  auto result = atomic_write_file(dir / "new" / "vault.bin", "x", ops);
  EXPECT_ERROR(result, "other");
  EXPECT_FALSE(fs::exists(dir / "new"));
  // The write stops at the failed folder, before trying to open a temporary file.
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "open"), 0);
}

TEST(AtomicFile, PrivateFoldersAreMadeOnceAndRefuseAFileInTheWay) {
  testing::TempDir dir;
  ASSERT_TRUE(make_private_folders(dir / "x" / "y", system_file_ops()).has_value());
  EXPECT_EQ(mode_of(dir / "x"), 0700u);
  EXPECT_EQ(mode_of(dir / "x" / "y"), 0700u);
  // 0750 differs from the 0700 given to new folders, so a second call that reset the mode would
  // show.
  fs::permissions(dir / "x", fs::perms(0750));
  ASSERT_TRUE(make_private_folders(dir / "x" / "y", system_file_ops()).has_value());
  EXPECT_EQ(mode_of(dir / "x"), 0750u);  // an existing folder keeps its mode
  std::ofstream(dir / "file") << "x";
  auto blocked = make_private_folders(dir / "file" / "sub", system_file_ops());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().err, ENOTDIR);
  EXPECT_EQ(blocked.error().io().code(), "io");
  // The path named is the blocking file, not the "sub" folder that was asked for.
  EXPECT_EQ(blocked.error().io().detail(), std::strerror(ENOTDIR) + (" (" + (dir / "file").string() + ")"));
}

// The reader takes regular files only, up to the caller's limit, and never
// waits: a FIFO without a writer or an endless device is refused at once.
TEST(BoundedRead, RegularFilesUpToTheLimitOnly) {
  testing::TempDir dir;
  std::ofstream(dir / "ten") << "0123456789";
  std::ofstream(dir / "empty").close();
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::size_t limit;
    std::optional<std::string> content;  // none: refused with `err`
    int err;
  };
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9, and an empty file
  // passes with 0.
  const Case cases[] = {
      {dir / "ten", 10, "0123456789", 0},
      {dir / "ten", 100, "0123456789", 0},
      {dir / "empty", 0, "", 0},
      {dir / "ten", 9, std::nullopt, EFBIG},
      {dir / "missing", 10, std::nullopt, ENOENT},
      {dir / "folder", 10, std::nullopt, EISDIR},
      {dir / "fifo", 10, std::nullopt, EINVAL},
      {"/dev/zero", 1 << 20, std::nullopt, EINVAL},
      {"/dev/null", 10, std::nullopt, EINVAL},
  };
  for (const Case& c : cases) {
    auto read = read_file_bytes(c.path, c.limit, system_file_ops());
    // Tests whether content is expected at all, not whether it is empty: the "empty" case holds an
    // empty string and still takes this branch.
    if (c.content) {
      ASSERT_TRUE(read.has_value()) << c.path << ": " << read.error().text();
      EXPECT_EQ(*read, *c.content) << c.path;
    } else {
      ASSERT_FALSE(read.has_value()) << c.path;
      EXPECT_EQ(read.error().err, c.err) << c.path;
      EXPECT_EQ(read.error().path, c.path);
      EXPECT_EQ(read.error().io().code(), "io");
    }
  }
  auto over = read_file_bytes(dir / "ten", 9, system_file_ops());
  ASSERT_FALSE(over.has_value());
  // The size refusal has its own wording with the limit in it, instead of the system text for
  // EFBIG.
  EXPECT_EQ(over.error().io().detail(),
            "larger than the 9 bytes such a file may hold (" + (dir / "ten").string() + ")");
  // The interface words it from its reason and limit.
  EXPECT_EQ(over.error().io().params(),
            (AppError::Params{{"limit", "9"}, {"path", (dir / "ten").string()}, {"reason", "tooLarge"}}));
}

TEST(BoundedRead, ReadFailuresAreReportedAndTheFileClosed) {
  testing::TempDir dir;
  std::ofstream(dir / "f") << "content";
  FaultyOps ops;
  ops.fail_at = "read";
  ops.fail_errno = EIO;
  auto read = read_file_bytes(dir / "f", 100, ops);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().err, EIO);
  // The open succeeded before the read failed, so exactly one close is due: none would leak the
  // descriptor, and a second could hit a number already reused elsewhere.
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "close"), 1);
}

}  // namespace
}  // namespace mg
