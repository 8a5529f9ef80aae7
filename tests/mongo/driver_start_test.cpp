#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mongo/client.hpp"

namespace {

// The driver's counters file would outlive a process that ends without the
// driver's own clean-up; once the driver has started here it has no name.
TEST(DriverStart, LeavesNoCountersFileForTheProcessEndToRemove) {
  mg::mongo::init();
  const std::filesystem::path file = "/dev/shm/mongoc-" + std::to_string(::getpid());
  EXPECT_FALSE(std::filesystem::exists(file)) << file;
  // A second start changes nothing.
  mg::mongo::init();
  EXPECT_FALSE(std::filesystem::exists(file)) << file;
}

}  // namespace
