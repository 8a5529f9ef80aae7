#pragma once
// Threads refused as the system refuses one it cannot make, or whose bodies
// throw, for a scope.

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

// Makes the bodies of the owned threads whose name starts with `prefix`
// throw as they start, while it lives.
class ThrowingThreads {
 public:
  explicit ThrowingThreads(std::string prefix) {
    throw_in_threads_for_tests(
        [prefix = std::move(prefix)](std::string_view name) { return name.starts_with(prefix); });
  }
  ~ThrowingThreads() { throw_in_threads_for_tests(nullptr); }
  ThrowingThreads(const ThrowingThreads&) = delete;
  ThrowingThreads& operator=(const ThrowingThreads&) = delete;
};

}  // namespace mg::testing
