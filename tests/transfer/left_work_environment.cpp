// Every transfer server test program ends as the program does: a cancelled
// or failed job leaves batches wholly sent, a drop, a reader's end or a
// server clean-up on threads of the keeper of left work, inside the driver.
// Returning from main under them would run the driver library's exit
// clean-up while they use what it frees, and the test would fail on a crash
// after it passed.

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "transfer/namespace_fence.hpp"

namespace {

class LeftWorkWait : public ::testing::Environment {
 public:
  void TearDown() override {
    (void)mg::transfer::wait_for_left_work(mg::deadline_after(mg::transfer::kExitWait));
    mg::transfer::end_process_if_work_left(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
  }
};

[[maybe_unused]] auto* const kLeftWorkWait = ::testing::AddGlobalTestEnvironment(new LeftWorkWait);

}  // namespace
