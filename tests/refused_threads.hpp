#pragma once
// Threads refused as the system refuses one it cannot make, for a scope.

#include <string>
#include <string_view>
#include <utility>

#include "core/owned_thread.hpp"

namespace mg::testing {

// Refuses the threads whose name starts with `prefix` while it lives.
class RefusedThreads {
 public:
  explicit RefusedThreads(std::string prefix) {
    refuse_threads_for_tests([prefix = std::move(prefix)](std::string_view name) { return name.starts_with(prefix); });
  }
  ~RefusedThreads() { refuse_threads_for_tests(nullptr); }
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;
};

}  // namespace mg::testing
