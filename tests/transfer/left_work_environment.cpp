// Every transfer server test program ends as the program does: a cancelled
// or failed job leaves batches wholly sent, a drop, a reader's end or a
// server clean-up on threads of the keeper of left work, inside the driver.
// Returning from main under them
// would run the driver library's exit clean-up while they use what it
// frees, and the test would fail on a crash after it passed.

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/lifetime.hpp"
#include "transfer/namespace_fence.hpp"

namespace {

class ProgramEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    (void)mg::end_owners(mg::deadline_after(mg::transfer::kExitWait));
    mg::end_process_if_driver_busy(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
  }
};

[[maybe_unused]] auto* const kProgramEnd = ::testing::AddGlobalTestEnvironment(new ProgramEnd);

}  // namespace
