#pragma once
// The threads of this test process, by the names they gave themselves.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace mg::testing {

// How many threads of this process have a name that starts with `prefix`
// (names are cut to 15 bytes).
inline std::size_t threads_named(std::string_view prefix) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) ++count;
  }
  return count;
}

}  // namespace mg::testing
