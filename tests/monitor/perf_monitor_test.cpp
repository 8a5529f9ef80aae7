/*
 * Checks the monitor's bounded rings and its shared records without a server or a sampling thread.
 * Numbered entries go in one past a ring's capacity, so the number at the front of the copy proves
 * which entry was dropped. The capture and snapshot tests are sequences on one monitor: later
 * expectations depend on the state left by earlier calls, so the order of steps matters.
 */
#include "monitor/perf_monitor.hpp"

#include <gtest/gtest.h>

namespace mg::monitor {
namespace {

SlowOp op_named(int i) {
  SlowOp op;
  op.op = "op" + std::to_string(i);
  return op;
}

TEST(Ring, DropsTheOldestAndListsOldestFirst) {
  Ring<int> ring(3, Ring<int>::Reserve::full);
  EXPECT_EQ(ring.reserved(), 3u);
  // Five pushes into room for three: 4 overwrites 1 and 5 overwrites 2, so the copy reads 3, 4, 5.
  for (int i = 1; i <= 5; ++i) ring.push(i);
  EXPECT_EQ(ring.copy(), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(ring.reserved(), 3u);  // never grew past its reserved room
  ring.clear();
  EXPECT_TRUE(ring.copy().empty());
  ring.push(9);
  EXPECT_EQ(ring.copy(), (std::vector<int>{9}));
}

TEST(PerfMonitor, CapturedStoreKeepsTheLastFiveThousand) {
  PerfMonitor monitor;
  monitor.with_captured([](Ring<SharedSlowOp>& ring) {
    // Pushes op0 to op5000, one more than the 5000 kept, so only op0 falls out and op1 becomes the
    // front.
    for (int i = 0; i < 5001; ++i) ring.push(std::make_shared<const SlowOp>(op_named(i)));
  });
  auto ops = monitor.copy_captured_ops();
  ASSERT_EQ(ops.size(), 5000u);
  EXPECT_EQ(ops.front().op, "op1");
  EXPECT_EQ(ops.back().op, "op5000");
  monitor.clear_captured_ops();
  EXPECT_TRUE(monitor.copy_captured_ops().empty());
  monitor.clear_captured_ops();  // clearing an empty store changes nothing
  EXPECT_TRUE(monitor.copy_captured_ops().empty());
}

TEST(PerfMonitor, CaptureRecordAccessors) {
  PerfMonitor monitor;
  EXPECT_EQ(monitor.capture_active(), std::nullopt);
  EXPECT_EQ(monitor.capture_previous_settings().has_value(), false);
  monitor.cancel_capture();  // nothing recorded: nothing happens

  CaptureState first;
  first.until_ms = 1000;
  first.previous = {100, 0.5};
  // Copied before the state is handed over; the copy shares its cancel flag with the recorded
  // token, which lets the test see a cancel made through the monitor.
  CancelToken first_token = first.token;
  monitor.set_capture(first);
  EXPECT_EQ(monitor.capture_active(), 1000);
  EXPECT_EQ(monitor.capture_previous_settings()->slow_ms, 100);
  EXPECT_EQ(monitor.capture_previous_settings()->sample_rate, 0.5);

  // A cancelled capture stays recorded until its record is cleared.
  monitor.cancel_capture();
  EXPECT_TRUE(first_token.is_cancelled());
  EXPECT_EQ(monitor.capture_active(), 1000);

  // Replacing a capture does not cancel the replaced token.
  CaptureState second;
  second.until_ms = 2000;
  CancelToken second_token = second.token;
  monitor.set_capture(second);
  CaptureState third;
  third.until_ms = 3000;
  monitor.set_capture(third);
  EXPECT_FALSE(second_token.is_cancelled());
  EXPECT_EQ(monitor.capture_active(), 3000);
  monitor.set_capture(std::nullopt);
  EXPECT_EQ(monitor.capture_active(), std::nullopt);
}

TEST(PerfMonitor, SnapshotCopiesHistoryHeaderAndSlowRings) {
  PerfMonitor monitor({std::chrono::milliseconds(500), true});
  EXPECT_EQ(monitor.settings().interval, std::chrono::milliseconds(500));
  EXPECT_TRUE(monitor.settings().include_idle);
  MonitorSnapshot empty = monitor.snapshot();
  EXPECT_TRUE(empty.history.empty());
  EXPECT_FALSE(empty.header.has_value());
  EXPECT_TRUE(empty.slow.empty());

  // Times run from 0 to 300, so the 301st sample pushes out t = 0 and the history starts at 1.
  for (int i = 0; i < 301; ++i) {
    PerfSample s;
    s.t = i;
    monitor.append_sample(s);
  }
  std::vector<SlowOp> slow;
  slow.reserve(201);
  for (int i = 0; i < 201; ++i) slow.push_back(op_named(i));
  // A single batch larger than the ring is trimmed the same way: 201 entries leave op1 to op200.
  monitor.append_slow_ops(slow);
  ServerStatusReading reading;
  reading.host = "h";
  monitor.set_header(reading);

  MonitorSnapshot snap = monitor.snapshot();
  ASSERT_EQ(snap.history.size(), 300u);
  EXPECT_EQ(snap.history.front().t, 1);
  ASSERT_EQ(snap.slow.size(), 200u);
  EXPECT_EQ(snap.slow.front().op, "op1");
  EXPECT_EQ(snap.header->host, "h");

  EXPECT_EQ(monitor.slow_threshold(), std::nullopt);
  monitor.set_slow_threshold(250.0);
  EXPECT_EQ(monitor.slow_threshold(), 250.0);
  EXPECT_TRUE(monitor.live());
  monitor.cancel();
  // A repeated cancel must be harmless and leave the monitor not live.
  monitor.cancel();
  EXPECT_FALSE(monitor.live());
}

}  // namespace
}  // namespace mg::monitor
