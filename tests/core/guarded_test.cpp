/*
 * Checks that values reached through their locks keep every concurrent change, under an exclusive
 * lock and under one that readers share. Threads are joined before the counts are compared, so a
 * lost update shows as a wrong total.
 */
#include "core/guarded.hpp"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing.hpp"

namespace mg {
namespace {

TEST(Guarded, ConcurrentUpdatesThroughTheLockAreNotLost) {
  Guarded<std::map<std::string, int>> counts;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        if (i % 2 == 0) {
          ++(*counts.lock())["total"];
        } else {
          counts.with([&](auto& m) { ++m["total"]; });
        }
        // Repeats leave the existing key alone, so each thread adds one entry: 8 names plus
        // "total" make 9.
        counts.lock()->emplace("thread" + std::to_string(t), t);
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto& view = counts;
  EXPECT_EQ(view.lock()->at("total"), 8 * 5000);
  EXPECT_EQ(view.with([](const auto& m) { return m.size(); }), 9u);
}

TEST(SharedGuarded, ReadersShareWritersExclude) {
  SharedGuarded<std::vector<int>> values(3, 1);
  {
    // Both handles must end with this block, or the writers would wait on them and the joins never
    // return.
    auto r1 = values.read();
    auto r2 = values.read();  // a second reader does not wait for the first
    EXPECT_EQ(r1->size() + r2->size(), 6u);
  }
  std::vector<std::thread> writers;
  writers.reserve(4);
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) values.with_write([i](auto& v) { v.push_back(i); });
    });
  }
  for (auto& t : writers) t.join();
  // 3 initial elements + 4 * 1000 appended.
  EXPECT_EQ(values.with_read([](const auto& v) { return v.size(); }), 4003u);
  values.write()->clear();
  EXPECT_TRUE(values.read()->empty());
}

}  // namespace
}  // namespace mg
