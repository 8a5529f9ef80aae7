#pragma once
// The end of a test program whose tests look at servers through the
// monitor: the shared pool's threads are the program's until its exit stops
// them (a pool thread that retired is joined only by the next task's
// start); the end of the test program ends the registered owners as the
// exit does and shuts the pool down, so that each thread is joined before
// the process ends. (The driver's looks at a lost server are each
// harness's runtime's, joined when it goes.) Included by one source of each
// test program.

#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/lifetime.hpp"

namespace mg::testing {

class MonitorProgramEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_EQ(end_owners(deadline_after(std::chrono::seconds(60))), 0u);
    Executor::shared().shutdown();
  }
};
// Of internal linkage, so that each program that includes it registers it
// (an inline variable that nothing reads may never be made).
[[maybe_unused]] static ::testing::Environment* const kMonitorProgramEnd =
    ::testing::AddGlobalTestEnvironment(new MonitorProgramEnd);

}  // namespace mg::testing
