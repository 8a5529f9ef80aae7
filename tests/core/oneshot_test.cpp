/*
 * Checks a channel that hands one value from a sender to a receiver, often on different threads.
 * Sending uses up the sender, and the receiver's status tells a value from an empty, closed,
 * timed-out or cancelled channel. Waits that another thread should end carry the kLong deadline,
 * so a lost wake-up fails with a wrong status instead of hanging.
 */
#include "core/oneshot.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "testing.hpp"

namespace mg {
namespace {

using namespace std::chrono_literals;

using mg::testing::kLong;

TEST(OneShot, DeliversOneValueAcrossThreads) {
  auto [tx, rx] = OneShot<std::unique_ptr<std::string>>::create();
  // Empty, not closed: the sender is still alive and may yet send.
  EXPECT_EQ(rx.try_receive().status(), ReceiveStatus::empty);
  std::thread sender(
      [tx = std::move(tx)]() mutable { EXPECT_TRUE(std::move(tx).send(std::make_unique<std::string>("yes"))); });
  auto r = rx.wait(CancelToken(), deadline_after(kLong));
  sender.join();
  ASSERT_EQ(r.status(), ReceiveStatus::received);
  EXPECT_EQ(**r, "yes");
  // The one value is taken, so even a wait without a deadline returns at once.
  EXPECT_EQ(rx.wait().status(), ReceiveStatus::closed);
  EXPECT_EQ(rx.try_receive().status(), ReceiveStatus::closed);
}

TEST(OneShot, DroppedSenderWakesTheReceiverWithClosed) {
  auto pair = OneShot<bool>::create();
  auto rx = std::move(pair.second);
  std::thread dropper([tx = std::move(pair.first)]() mutable {
    std::this_thread::sleep_for(20ms);
    // The local takes the sender and destroys it unsent as the body ends.
    auto gone = std::move(tx);
  });
  EXPECT_EQ(rx.wait(CancelToken(), deadline_after(kLong)).status(), ReceiveStatus::closed);
  dropper.join();
}

TEST(OneShot, SendToADroppedReceiverReportsFalse) {
  auto [tx, rx] = OneShot<int>::create();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(std::move(tx).send(1));
}

TEST(OneShot, WaitEndsOnTokenOrDeadlineButADeliveredValueWins) {
  auto [tx, rx] = OneShot<int>::create();
  // Neither a timeout nor a cancelled wait uses up the channel: the send below still succeeds.
  EXPECT_EQ(rx.wait_until(deadline_after(5ms)).status(), ReceiveStatus::timed_out);
  CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  EXPECT_EQ(rx.wait(token, deadline_after(kLong)).status(), ReceiveStatus::cancelled);
  canceller.join();

  ASSERT_TRUE(std::move(tx).send(7));
  // The token is already cancelled here, so this passes only if a waiting value is preferred to
  // the token.
  auto r = rx.wait(token);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

}  // namespace
}  // namespace mg
