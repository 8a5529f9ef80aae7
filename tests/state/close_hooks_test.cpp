#include "state/close_hooks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/app_state.hpp"

namespace mg::state {
namespace {

void open_connection(AppState& state, const std::string& id) {
  state.connections.with_write([&](auto& map) { map.emplace(id, ConnectionEntry{"server " + id, {}, nullptr}); });
}

// A connection's close runs the captures' hooks before the monitor's,
// whatever order they were registered in, each once; a hook of another
// connection stays, one replaced by name runs no more, and one removed
// does not run.
TEST(CloseHooks, RunByStageOncePerClose) {
  AppState state;
  open_connection(state, "c");
  open_connection(state, "d");
  std::vector<std::string> ran;
  ASSERT_TRUE(add_close_hook(state, "c", "monitor", CloseStage::monitor, [&] { ran.push_back("monitor"); }));
  ASSERT_TRUE(add_close_hook(state, "c", "capture", CloseStage::capture, [&] { ran.push_back("old capture"); }));
  ASSERT_TRUE(add_close_hook(state, "c", "capture", CloseStage::capture, [&] { ran.push_back("capture"); }));
  auto removed = add_close_hook(state, "c", "other", CloseStage::capture, [&] { ran.push_back("removed"); });
  ASSERT_TRUE(removed);
  state.close_hooks.remove("c", *removed);
  ASSERT_TRUE(add_close_hook(state, "d", "monitor", CloseStage::monitor, [&] { ran.push_back("d"); }));
  run_close_hooks(state, "c");
  EXPECT_EQ(ran, (std::vector<std::string>{"capture", "monitor"}));
  run_close_hooks(state, "c");
  EXPECT_EQ(ran.size(), 2u) << "each hook runs once";
  run_close_hooks(state, "d");
  EXPECT_EQ(ran.back(), "d");
}

// A hook for a connection that is not open is refused: nothing would run
// it.
TEST(CloseHooks, RefusedForAConnectionNotOpen) {
  AppState state;
  EXPECT_FALSE(add_close_hook(state, "gone", "capture", CloseStage::capture, [] {}));
}

}  // namespace
}  // namespace mg::state
