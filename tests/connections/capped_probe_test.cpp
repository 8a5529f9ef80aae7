// A connect where the system refuses the driver the threads with which it
// watches the servers: it fails at once with "noThread", and the program
// lives on (the pool whose monitors never started is destroyed without
// waiting for them), as many times as it is tried.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "connections/connection_probe.hpp"
#include "thread_cap.hpp"

namespace mg::connections {
namespace {

TEST(CappedProbeDeathTest, AConnectWithNoThreadForTheDriverFailsWithNoThreadAndTheProgramLives) {
  if (!mg::testing::can_cap_threads()) GTEST_SKIP() << "only root can run a process as a user of its own";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // No thread at all beside the process's own.
        if (!mg::testing::become_capped(mg::testing::capped_uid(), 1)) std::_Exit(10);
        for (int i = 0; i < 3; ++i) {
          // Nothing listens there: without the refusal the connect would
          // fail only when its selection time is out, as "mongo.unreachable".
          auto probed = probe_server("mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=3000&appname=capped");
          if (probed) std::_Exit(11);
          if (probed.error().code() != "noThread") {
            std::fprintf(stderr, "%s\n", probed.error().to_text().c_str());
            std::_Exit(12);
          }
        }
        // The libraries' own clean-up at exit included.
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mg::connections
