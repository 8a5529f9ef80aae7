#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing.hpp"

namespace mg {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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
  for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
}

TEST(AtomicFile, CreatesTheParentChainAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "c" / "vault.bin";
  ASSERT_OK(atomic_write_file(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "c" / "vault.tmp"));
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);

  ASSERT_OK(atomic_write_file(target, "second, longer content"));
  EXPECT_EQ(read_file(target), "second, longer content");
  EXPECT_EQ(fs::directory_iterator(target.parent_path())->path().filename(), "vault.bin");
}

TEST(AtomicFile, TargetWithoutExtensionAndEmptyContent) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "settings";
  // A leftover temporary file of an earlier crash is overwritten and consumed.
  std::ofstream(dir.path() / "settings.tmp") << "stale leftover";
  ASSERT_OK(atomic_write_file(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "settings.tmp"));
}

TEST(AtomicFile, BinaryContentIsWrittenUnchanged) {
  testing::TempDir dir;
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  ASSERT_OK(atomic_write_file(dir / "big.bin", bytes));
  EXPECT_EQ(read_file(dir / "big.bin"), bytes);
}

TEST(AtomicFile, FilesArePrivateWhateverTheUmaskOrLeftoverMode) {
  testing::TempDir dir;
  mode_t old_mask = ::umask(0);
  ::close(::open((dir / "vault.tmp").c_str(), O_CREAT | O_WRONLY, 0666));
  auto result = atomic_write_file(dir / "vault.bin", "secret");
  ::umask(old_mask);
  ASSERT_OK(result);
  EXPECT_EQ(mode_of(dir / "vault.bin"), 0600u);
}

TEST(AtomicFile, FolderAsTargetFailsAtTheRenameAndKeepsTheFolder) {
  testing::TempDir dir;
  fs::create_directory(dir / "vault.bin");
  std::ofstream(dir / "vault.bin" / "inside") << "kept";
  auto result = atomic_write_file(dir / "vault.bin", "new");
  EXPECT_ERROR(result, "other");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().detail().has_value());
  EXPECT_TRUE(fs::is_directory(dir / "vault.bin"));
  EXPECT_EQ(read_file(dir / "vault.bin" / "inside"), "kept");
}

TEST(AtomicFile, FileInTheWayOfTheParentFails) {
  testing::TempDir dir;
  std::ofstream(dir / "blocker") << "x";
  auto result = atomic_write_file(dir / "blocker" / "sub" / "vault.bin", "new");
  EXPECT_ERROR(result, "other");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail(), std::optional<std::string>(std::strerror(ENOTDIR)));
  EXPECT_EQ(read_file(dir / "blocker"), "x");
}

// Records every call and fails the chosen one with the chosen errno.
class FaultyOps : public FileOps {
 public:
  std::string fail_at;  // "open", "write", "fsync", "close", "rename", "fsync-dir", "mkdir"
  int fail_errno = EIO;
  std::vector<std::string> calls;
  int file_fd = -1;
  int dir_fd = -1;

  int mkdir(const char* path, mode_t mode) override {
    calls.push_back("mkdir");
    if (fail_at == "mkdir") return fault();
    return FileOps::mkdir(path, mode);
  }
  int open(const char* path, int flags, mode_t mode) override {
    bool dir = (flags & O_DIRECTORY) != 0;
    calls.push_back(dir ? "open-dir" : "open");
    if (!dir && fail_at == "open") return fault();
    int fd = FileOps::open(path, flags, mode);
    (dir ? dir_fd : file_fd) = fd;
    return fd;
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    calls.push_back("write");
    if (fail_at == "write") return fault();
    // Short writes: the writer must resume where the last one stopped.
    return FileOps::write(fd, data, size > 3 ? 3 : size);
  }
  int fsync(int fd) override {
    bool dir = fd == dir_fd;
    calls.push_back(dir ? "fsync-dir" : "fsync");
    if (fail_at == (dir ? "fsync-dir" : "fsync")) return fault();
    return FileOps::fsync(fd);
  }
  int close(int fd) override {
    calls.push_back("close");
    int r = FileOps::close(fd);
    if (fail_at == "close" && fd != dir_fd) return fault();
    return r;
  }
  int rename(const char* from, const char* to) override {
    calls.push_back("rename");
    if (fail_at == "rename") return fault();
    return FileOps::rename(from, to);
  }

 private:
  int fault() {
    errno = fail_errno;
    return -1;
  }
};

TEST(AtomicFile, ContentIsFlushedBeforeTheRenameAndTheFolderAfter) {
  testing::TempDir dir;
  FaultyOps ops;
  ASSERT_OK(atomic_write_file(dir / "vault.bin", "0123456789", ops));
  EXPECT_EQ(read_file(dir / "vault.bin"), "0123456789");
  auto pos = [&](const std::string& name) {
    return std::find(ops.calls.begin(), ops.calls.end(), name) - ops.calls.begin();
  };
  EXPECT_LT(pos("write"), pos("fsync"));
  EXPECT_LT(pos("fsync"), pos("rename"));
  EXPECT_LT(pos("rename"), pos("fsync-dir"));
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "write"), 4);  // 10 bytes, 3 per call
}

TEST(AtomicFile, InjectedFailuresKeepTheOldTargetAndReportTheOsText) {
  struct Case {
    const char* fail_at;
    int err;
    bool target_replaced;  // the failure comes after the rename
  };
  const Case cases[] = {
      {"open", EACCES, false},  {"write", ENOSPC, false}, {"fsync", EIO, false},
      {"close", EDQUOT, false}, {"rename", EBUSY, false}, {"fsync-dir", EIO, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path target = dir / "vault.bin";
    ASSERT_OK(atomic_write_file(target, "old content"));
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
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "open"), 0);
}

}  // namespace
}  // namespace mg
