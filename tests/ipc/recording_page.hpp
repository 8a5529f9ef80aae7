#pragma once
// A page that keeps every message delivered to it, for tests.

#include <mutex>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "ipc/page.hpp"

namespace mg::testing {

class RecordingPage : public ipc::Page {
 public:
  void deliver(std::uint64_t callback, const mg::Json& payload) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(callback, payload);
  }
  std::vector<std::pair<std::uint64_t, mg::Json>> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, mg::Json>> messages_;
};

}  // namespace mg::testing
