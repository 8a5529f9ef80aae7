#pragma once
// Names that all land in one bucket of a standard hash table under the
// standard library's string hash, as someone flooding a table would send
// them, for the tests and benchmarks of the tables that hold outside names.
//
// That hash has a fixed seed and the tables' sizes follow a fixed sequence,
// so the bucket a name takes in a table of a given size is known offline:
// the names here are found by trying "k0", "k1", ... and keeping those whose
// hash falls in bucket 0 of a table of `buckets` buckets (the size a table
// holding that many names grows to: buckets_for). Names of the same length
// taken without looking at the hash serve as the ordinary names beside
// them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/codec.hpp"

namespace mg::testing {

// The bucket count a standard table of text keys has once `count` names
// have been inserted one by one.
inline std::size_t buckets_for(std::size_t count) {
  std::unordered_set<std::size_t> table;
  for (std::size_t i = 0; i < count; ++i) table.insert(i);
  return table.bucket_count();
}

// "k" and the lower-case hexadecimal digits of `n`, at least `width`
// digits.
inline std::string hex_name(std::size_t n, std::size_t width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), codec::hex_digit(static_cast<unsigned>(n % 16)));
    n /= 16;
  } while (n > 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "k" + digits;
}

// The text a table keys by, made from a name (the name itself by default).
using NameKey = std::function<std::string(std::string_view name)>;

// `count` names whose keys share one bucket of a standard table of
// `buckets` buckets (by default the size it grows to holding `count`
// names, so that every insertion walks all the names before it).
inline std::vector<std::string> std_hash_colliding_names(std::size_t count, std::size_t buckets = 0,
                                                         const NameKey& key_of = {}) {
  if (buckets == 0) buckets = buckets_for(count);
  const std::hash<std::string_view> hash;
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t n = 0; names.size() < count; ++n) {
    std::string name = hex_name(n, 8);
    const bool collides = key_of ? hash(key_of(name)) % buckets == 0 : hash(name) % buckets == 0;
    if (collides) names.push_back(std::move(name));
  }
  return names;
}

// `count` names of the same length, taken without looking at any hash.
inline std::vector<std::string> ordinary_names(std::size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t n = 0; n < count; ++n) names.push_back(hex_name(n * 7919, 8));
  return names;
}

}  // namespace mg::testing
