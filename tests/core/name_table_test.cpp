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

}  // namespace
}  // namespace mg
