#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mg::platform {
namespace {

// Each seam is required: an Env missing any one is refused when built.
TEST(Env, RefusesANullSeam) {
  const auto machine = system_env();
  const auto& e = *machine;
  EXPECT_THROW(Env(nullptr, e.files, e.http, e.processes, e.ptys), std::invalid_argument);
  EXPECT_THROW(Env(e.clock, nullptr, e.http, e.processes, e.ptys), std::invalid_argument);
  EXPECT_THROW(Env(e.clock, e.files, nullptr, e.processes, e.ptys), std::invalid_argument);
  EXPECT_THROW(Env(e.clock, e.files, e.http, nullptr, e.ptys), std::invalid_argument);
  EXPECT_THROW(Env(e.clock, e.files, e.http, e.processes, nullptr), std::invalid_argument);
  EXPECT_THROW((void)e.with_clock(nullptr), std::invalid_argument);
  EXPECT_THROW((void)e.with_files(nullptr), std::invalid_argument);
}

// A test copy replaces the one seam it names and shares the others; the
// Env it came from keeps its own.
TEST(Env, CopyReplacesOneSeam) {
  const auto machine = system_env();
  const auto manual = std::make_shared<ManualClock>();
  const auto copy = machine->with_clock(manual);
  EXPECT_EQ(copy->clock, manual);
  EXPECT_NE(machine->clock, manual);
  EXPECT_EQ(copy->files, machine->files);
  EXPECT_EQ(copy->http, machine->http);
  EXPECT_EQ(copy->processes, machine->processes);
  EXPECT_EQ(copy->ptys, machine->ptys);

  const auto runner = std::shared_ptr<ProcessRunner>(make_process_runner());
  const auto other = machine->with_processes(runner);
  EXPECT_EQ(other->processes, runner);
  EXPECT_EQ(other->clock, machine->clock);
  EXPECT_EQ(other->ptys, machine->ptys);
}

}  // namespace
}  // namespace mg::platform
