#include "core/name_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "colliding_names.hpp"

namespace mg {
namespace {

struct Flooded {
  std::size_t largest_bucket = 0;
  // The entries a lookup of every name passes, all told: a bucket of k
  // names costs 1 + 2 + ... + k.
  std::size_t lookup_steps = 0;
};

template <class Hash>
Flooded insert_all(const std::vector<std::string>& names) {
  Flooded out;
  std::unordered_set<std::string, Hash, NameEqual> table;
  for (const auto& name : names) table.insert(name);
  EXPECT_EQ(table.size(), names.size());
  for (std::size_t b = 0; b < table.bucket_count(); ++b) {
    const std::size_t k = table.bucket_size(b);
    out.largest_bucket = std::max(out.largest_bucket, k);
    out.lookup_steps += k * (k + 1) / 2;
  }
  return out;
}

// Names chosen to share one bucket under the standard string hash spread
// out in the keyed table: finding each of n names once costs about n steps,
// where the standard hash makes it n²/2.
TEST(NameTable, NamesThatCollideUnderTheStandardHashSpreadOut) {
  const std::vector<std::string> names = mg::testing::std_hash_colliding_names(2048);
  const Flooded standard = insert_all<std::hash<std::string_view>>(names);
  EXPECT_EQ(standard.largest_bucket, names.size()) << "the names do not collide under the standard hash";
  EXPECT_GT(standard.lookup_steps, names.size() * names.size() / 2);

  const Flooded keyed = insert_all<NameHash>(names);
  // Under a random key 2048 names in as many buckets put at most a handful
  // in one; 32 would take odds beyond any run's.
  EXPECT_LE(keyed.largest_bucket, 32u);
  EXPECT_LE(keyed.lookup_steps, 3 * names.size());
}

// Each table draws a key of its own, so names found to collide in one (or
// under the process's key) say nothing of another; a copy keeps its key, so
// it finds what it holds.
TEST(NameTable, EachTableHasItsOwnKeyAndCopiesKeepIt) {
  const NameSet first{"a"};
  const NameSet second{"a"};
  EXPECT_NE(first.hash_function()("name"), second.hash_function()("name"));
  EXPECT_NE(first.hash_function()("name"), name_hash(process_name_key(), "name"));

  NameMap<int> map;
  for (int i = 0; i < 1000; ++i) map.emplace("name" + std::to_string(i), i);
  const NameMap<int> copy = map;
  for (int i = 0; i < 1000; ++i) {
    const auto found = copy.find("name" + std::to_string(i));
    ASSERT_NE(found, copy.end()) << i;
    EXPECT_EQ(found->second, i);
  }
}

// A view finds an owned name without a string being built, and view tables
// hold views.
TEST(NameTable, LooksUpByView) {
  NameMap<int> map{{"alpha", 1}, {"beta", 2}};
  const std::string_view wanted = "beta";
  ASSERT_TRUE(map.contains(wanted));
  EXPECT_EQ(map.find(wanted)->second, 2);
  EXPECT_FALSE(map.contains(std::string_view("gamma")));

  const std::string text = "x,y,x";
  NameViewSet seen;
  std::vector<bool> added;
  for (std::string_view part : {std::string_view(text).substr(0, 1), std::string_view(text).substr(2, 1),
                                std::string_view(text).substr(4, 1)}) {
    added.push_back(seen.insert(part).second);
  }
  EXPECT_EQ(added, (std::vector<bool>{true, true, false}));
}

// Positions found by name through the names kept beside the index: every
// name at its position through each growth, none for a name not held,
// whether the names are ordinary or share one bucket under the standard
// hash; a copy finds the same.
TEST(NameTable, PositionsAreFoundByTheirNames) {
  const std::vector<std::vector<std::string>> sets = {mg::testing::ordinary_names(5000),
                                                      mg::testing::std_hash_colliding_names(2048)};
  for (const std::vector<std::string>& names : sets) {
    const auto name_at = [&names](std::size_t i) -> const std::string& { return names[i]; };
    NamePositions index;
    EXPECT_EQ(index.find(names[0], name_at), NamePositions::kNone);
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(index.find(names[i], name_at), NamePositions::kNone) << i;
      index.insert(names[i], i);
      ASSERT_EQ(index.find(names[i], name_at), i) << i;
    }
    EXPECT_EQ(index.size(), names.size());
    const NamePositions copy = index;
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(index.find(names[i], name_at), i) << i;
      ASSERT_EQ(copy.find(names[i], name_at), i) << i;
    }
    EXPECT_EQ(index.find(names[0] + "!", name_at), NamePositions::kNone);
    EXPECT_EQ(index.find("", name_at), NamePositions::kNone);
  }
}

// The batch forms agree with one name at a time: add_all gives each name
// the position of its first appearance (repeats inside one batch, across
// batches and across calls), and find_all finds every name added, by batches
// of any length, and none for names never added; find_or_add does the same
// one name at a time.
TEST(NameTable, BatchesAgreeWithOneNameAtATime) {
  std::vector<std::string> names = mg::testing::ordinary_names(3000);
  const std::unordered_set<std::string> ordinary(names.begin(), names.end());
  for (std::string& name : mg::testing::std_hash_colliding_names(1000)) {
    if (!ordinary.contains(name)) names.push_back(std::move(name));
  }
  // Every name again, in another order, and a run of one name repeated.
  std::vector<std::string> input = names;
  for (std::size_t i = 0; i < names.size(); i += 3) input.push_back(names[names.size() - 1 - i]);
  input.insert(input.end(), 40, names[7]);
  for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{17}, input.size() / 2}) {
    NamePositions index;
    std::vector<std::string> kept;  // the names in order of first appearance
    const auto kept_at = [&kept](std::size_t at) -> const std::string& { return kept[at]; };
    std::vector<std::size_t> got;
    const auto add = [&](std::size_t from, std::size_t to) {
      index.add_all(
          to - from, [&](std::size_t i) -> const std::string& { return input[from + i]; }, kept_at,
          [&](std::size_t) { return kept.size(); },
          [&](std::size_t i, std::size_t position) {
            if (position == kept.size()) kept.push_back(input[from + i]);
            got.push_back(position);
          });
    };
    add(0, split);
    add(split, input.size());
    ASSERT_EQ(kept, names) << split;
    ASSERT_EQ(index.size(), names.size());
    ASSERT_EQ(got.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(kept[got[i]], input[i]) << i;

    std::vector<std::string> probes = input;
    probes.push_back(names[0] + "!");
    probes.emplace_back();
    std::vector<std::size_t> found;
    index.find_all(
        probes.size(), [&](std::size_t i) -> const std::string& { return probes[i]; }, kept_at,
        [&](std::size_t i, std::size_t position) {
          ASSERT_EQ(i, found.size());
          found.push_back(position);
        });
    ASSERT_EQ(found.size(), probes.size());
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(found[i], got[i]) << i;
    EXPECT_EQ(found[input.size()], NamePositions::kNone);
    EXPECT_EQ(found[input.size() + 1], NamePositions::kNone);

    NamePositions single;
    for (std::size_t i = 0; i < input.size(); ++i) {
      ASSERT_EQ(single.find_or_add(input[i], got[i], kept_at), got[i]) << i;
      ASSERT_EQ(single.find(input[i], kept_at), got[i]) << i;
    }
    EXPECT_EQ(single.size(), names.size());
  }
  // An empty index finds nothing, by batch or not.
  const NamePositions empty;
  const auto none_at = [](std::size_t) { return std::string_view(); };
  std::size_t calls = 0;
  empty.find_all(
      3, [](std::size_t) { return std::string_view("a"); }, none_at,
      [&calls](std::size_t, std::size_t position) {
        EXPECT_EQ(position, NamePositions::kNone);
        ++calls;
      });
  EXPECT_EQ(calls, 3u);
}

}  // namespace
}  // namespace mg
