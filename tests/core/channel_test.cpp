/*
 * Exercises a bounded queue between threads: sends wait while it is full, receives wait while it
 * is empty, and a close, a cancelled token or a deadline ends either wait. Closing refuses new
 * sends but lets receivers drain what is queued before they see closed, while a cancelled token
 * refuses even work that could proceed.
 */
#include "core/channel.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing.hpp"

namespace mg {
namespace {

using namespace std::chrono_literals;

using mg::testing::kLong;

TEST(Channel, SendBlocksWhileFullAndResumesAfterAReceive) {
  Channel<int> ch(1);
  ASSERT_EQ(ch.send(1), SendResult::sent);
  // The refused 99 must leave nothing behind: the size stays 1, and the receives below get 1, then
  // 2, then empty.
  EXPECT_EQ(ch.try_send(99), SendResult::full);
  EXPECT_EQ(ch.send_until(99, deadline_after(10ms)), SendResult::timed_out);
  EXPECT_EQ(ch.size(), 1u);

  std::atomic<bool> second_sent{false};
  // The single slot holds 1, so this send can finish only after the first receive takes it; the
  // test passes whichever thread gets going first.
  std::thread sender([&] {
    EXPECT_EQ(ch.send(2, CancelToken(), deadline_after(kLong)), SendResult::sent);
    second_sent = true;
  });
  auto first = ch.receive(CancelToken(), deadline_after(kLong));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);
  auto second = ch.receive(CancelToken(), deadline_after(kLong));
  ASSERT_EQ(second.status(), ReceiveStatus::received);
  EXPECT_EQ(*second, 2);
  sender.join();
  EXPECT_TRUE(second_sent.load());
  EXPECT_EQ(ch.try_receive().status(), ReceiveStatus::empty);
  EXPECT_EQ(ch.receive_until(deadline_after(10ms)).status(), ReceiveStatus::timed_out);
}

TEST(Channel, CloseWakesBlockedSendersAndReceivers) {
  auto empty = make_channel<std::string>(2);
  auto full = make_channel<std::string>(1);
  ASSERT_EQ(full->send("kept"), SendResult::sent);
  constexpr int kEach = 3;
  std::latch started(std::ptrdiff_t{2} * kEach);
  // Both vectors start at the success value, so a thread that never reported shows as a failure at
  // the end.
  std::vector<ReceiveStatus> receives(kEach, ReceiveStatus::received);
  std::vector<SendResult> sends(kEach, SendResult::sent);
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      started.count_down();
      receives[i] = empty->receive(CancelToken(), deadline_after(kLong)).status();
    });
    threads.emplace_back([&, i] {
      started.count_down();
      sends[i] = full->send("blocked", CancelToken(), deadline_after(kLong));
    });
  }
  started.wait();
  std::this_thread::sleep_for(20ms);  // let them block (not needed for correctness)
  empty->close();
  full->close();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(receives[i], ReceiveStatus::closed) << i;
    EXPECT_EQ(sends[i], SendResult::closed) << i;
  }
  // What was queued before the close is still delivered.
  auto kept = full->receive();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "kept");
  EXPECT_EQ(full->receive().status(), ReceiveStatus::closed);
}

TEST(Channel, DrainsAfterCloseThenReportsClosed) {
  Channel<int> ch(4);
  ch.send(1);
  ch.send(2);
  ch.close();
  ch.close();
  EXPECT_TRUE(ch.is_closed());
  EXPECT_EQ(ch.send(3), SendResult::closed);
  EXPECT_EQ(ch.try_send(3), SendResult::closed);
  EXPECT_EQ(*ch.receive(), 1);
  EXPECT_EQ(*ch.try_receive(), 2);
  EXPECT_EQ(ch.receive().status(), ReceiveStatus::closed);
  EXPECT_EQ(ch.try_receive().status(), ReceiveStatus::closed);
}

TEST(Channel, TokenEndsBlockedWaitsAndWinsOverReadyWork) {
  Channel<int> ch(1);
  CancelToken token;
  std::latch started(1);
  ReceiveStatus blocked = ReceiveStatus::received;
  std::thread receiver([&] {
    started.count_down();
    blocked = ch.receive(token, deadline_after(kLong)).status();
  });
  started.wait();
  std::this_thread::sleep_for(20ms);
  token.cancel();
  receiver.join();
  EXPECT_EQ(blocked, ReceiveStatus::cancelled);

  // A cancelled token refuses even when the operation could proceed.
  EXPECT_EQ(ch.send(1, token), SendResult::cancelled);
  // Fills the only slot: the next receive has an item to refuse, and the later send of 2 has to
  // block.
  ASSERT_EQ(ch.send(1), SendResult::sent);
  EXPECT_EQ(ch.receive(token).status(), ReceiveStatus::cancelled);
  EXPECT_EQ(ch.size(), 1u);  // nothing taken

  CancelToken send_token;
  std::thread sender([&] { EXPECT_EQ(ch.send(2, send_token, deadline_after(kLong)), SendResult::cancelled); });
  // If the cancel comes before the sender blocks, the result is the same, since a send with a
  // cancelled token is refused outright.
  std::this_thread::sleep_for(20ms);
  send_token.cancel();
  sender.join();
  EXPECT_EQ(*ch.receive(), 1);
  EXPECT_EQ(ch.try_receive().status(), ReceiveStatus::empty);
}

TEST(Channel, ManyProducersAndConsumersDeliverEveryValueOnce) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 5000;
  Channel<int> ch(8);
  // One counter for each of the 4 * 5000 = 20000 values. Producer p sends p * 5000 to p * 5000 +
  // 4999, for example 10000 to 14999 for p = 2, so no two producers share a value.
  std::vector<std::atomic<int>> seen(std::size_t{kProducers} * kPerProducer);
  std::vector<std::thread> threads;
  threads.reserve(kConsumers);
  // Some consumers give up now and then on a short deadline: a waiter that
  // leaves must not swallow the wake-up meant for another.
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        // Consumers 0 and 2 wait without limit, 1 and 3 for 1ms at a time. A timeout carries no
        // value and goes round the loop again; only closed ends it.
        auto r = (c % 2 == 0) ? ch.receive() : ch.receive_until(deadline_after(1ms));
        if (r.status() == ReceiveStatus::closed) return;
        if (r) seen[*r].fetch_add(1);
      }
    });
  }
  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(ch.send(p * kPerProducer + i), SendResult::sent);
    });
  }
  // Join the producers before closing, as a send after the close would return closed and fail its
  // check. The close then lets the consumers empty the queue and return; without it, the receives
  // with no deadline would wait forever.
  for (auto& t : producers) t.join();
  ch.close();
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "value " << i;
}

TEST(Channel, ZeroCapacityMeansOne) {
  Channel<int> ch(0);
  EXPECT_EQ(ch.capacity(), 1u);
  EXPECT_EQ(ch.try_send(1), SendResult::sent);
  EXPECT_EQ(ch.try_send(2), SendResult::full);
}

}  // namespace
}  // namespace mg
