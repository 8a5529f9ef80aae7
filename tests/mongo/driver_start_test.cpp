#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mongo/client.hpp"

extern char** environ;

namespace {

constexpr const char* kChildMark = "MG_DRIVER_START_CHILD";

// The driver's counters file would outlive a process that ends without the
// driver's own clean-up; once the driver has started here it has no name.
// The test programs run with the driver's counters file turned off
// (MONGOC_DISABLE_SHM), so the check runs in a copy of this program started
// without that setting, where the driver makes the file as it loads.
TEST(DriverStart, LeavesNoCountersFileForTheProcessEndToRemove) {
  const std::filesystem::path file = "/dev/shm/mongoc-" + std::to_string(::getpid());
  if (std::getenv(kChildMark) != nullptr) {
    // The driver made its file when it was loaded: the check below sees a
    // file go, not one that never was.
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    mg::mongo::init();
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
    // A second start changes nothing.
    mg::mongo::init();
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
    return;
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "MONGOC_DISABLE_SHM=", 19) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kChildMark) + "=1");
  std::vector<char*> env;
  env.reserve(env_text.size() + 1);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=DriverStart.LeavesNoCountersFileForTheProcessEndToRemove";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy started without MONGOC_DISABLE_SHM failed its check";
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/mongoc-" + std::to_string(child)));
}

}  // namespace
