#pragma once
// The one hash table for text keys: the standard unordered containers over
// a keyed hash of the text, for every map or set whose keys can come from
// outside the program (a page or MCP call, a file, a server's reply, a log
// line, a provider's answer).
//
// The standard library's string hash has a fixed seed, so names can be
// chosen offline to share one bucket, turning each insertion into a walk of
// everything inserted before: 150,000 such names cost minutes of a core. The
// hash here is SipHash-1-3 (core/name_hash.hpp) under a key of each table's
// own, made from a secret drawn from the secure random source, so nobody
// outside can know which names collide, not even one who learned the key of
// another table or the process's own.
//
// Lookups are transparent: a std::string_view finds a std::string key
// without building a string. Names built only by the program (ids it made,
// its own constants) may use any container; the check in
// scripts/check-keyed-tables keeps every other text-keyed table on these.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/name_hash.hpp"

namespace mg {

// The hash of a table's names: SipHash-1-3 under the table's own key, made
// when the table (and so its hasher) is. Copies of a table keep its key.
class NameHash {
 public:
  // NOLINTNEXTLINE(readability-identifier-naming): the standard's name
  using is_transparent = void;

  NameHash() : key_(table_name_key()) {}
  explicit NameHash(const SipKey& key) : key_(key) {}

  // Deliberately not noexcept: the standard containers then keep each
  // name's hash beside it instead of hashing names again while they walk a
  // bucket or grow.
  std::size_t operator()(std::string_view name) const { return static_cast<std::size_t>(name_hash(key_, name)); }

 private:
  SipKey key_;
};

// Equality of names, transparent like the hash.
struct NameEqual {
  // NOLINTNEXTLINE(readability-identifier-naming): the standard's name
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// A map and a set of names that own their text.
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, NameEqual>;
using NameSet = std::unordered_set<std::string, NameHash, NameEqual>;

// The same over views of text that outlives the table.
template <class T>
using NameViewMap = std::unordered_map<std::string_view, T, NameHash, NameEqual>;
using NameViewSet = std::unordered_set<std::string_view, NameHash, NameEqual>;

}  // namespace mg
