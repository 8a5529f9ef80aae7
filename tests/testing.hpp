#pragma once
// Shared helpers of the test programs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "core/error.hpp"

// Asserts that a Result holds a value; prints the error otherwise.
#define ASSERT_OK(expr)                                                        \
  do {                                                                         \
    const auto& mg_assert_ok_ = (expr);                                        \
    ASSERT_TRUE(mg_assert_ok_.has_value()) << mg_assert_ok_.error().to_text(); \
  } while (0)
#define EXPECT_OK(expr)                                                        \
  do {                                                                         \
    const auto& mg_expect_ok_ = (expr);                                        \
    EXPECT_TRUE(mg_expect_ok_.has_value()) << mg_expect_ok_.error().to_text(); \
  } while (0)
// Expects a Result to hold the error with the given code.
#define EXPECT_ERROR(expr, expected_code)                                                            \
  do {                                                                                               \
    const auto& mg_expect_err_ = (expr);                                                             \
    if (mg_expect_err_.has_value()) {                                                                \
      ADD_FAILURE() << "expected error " << (expected_code) << ", got a value";                      \
    } else {                                                                                         \
      EXPECT_EQ(mg_expect_err_.error().code(), (expected_code)) << mg_expect_err_.error().to_text(); \
    }                                                                                                \
  } while (0)

namespace mg::testing {

// A deadline no test reaches: a wait given it ends by its condition, a
// cancel or a close, never by its time.
inline constexpr std::chrono::seconds kLong{60};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("mg-test-" + std::to_string(rd()) + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The bytes of a file, or none when it cannot be read.
inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The test server's connection string. Tests labelled "server" fail, never
// skip, when the test command did not provide it.
inline std::string test_server_uri() {
  const char* uri = std::getenv("MOSSGATE_TEST_URI");
  if (uri == nullptr || *uri == '\0') {
    ADD_FAILURE() << "MOSSGATE_TEST_URI is not set: run the tests through scripts/run-tests";
    return "mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=100";
  }
  return uri;
}

// Waits until `done()` holds, looking every few milliseconds; false when it
// still does not after `limit`. The way a test waits for something another
// thread or process does that it can see (for the sleepers of a
// ManualClock, its own wait_for_sleepers). The limit is a bound for a broken
// build, never a pace. A fixed sleep is left only where there is nothing to
// wait for: a peer made slow on purpose, the time a test gives a thread to
// reach a call it cannot watch it enter, or a span in which something must
// not happen.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace mg::testing
