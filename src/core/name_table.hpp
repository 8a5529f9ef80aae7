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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// The positions of names held elsewhere (the members of an object being
// read, in a vector), found by name: open addressing over pairs of a name's
// hash under the table's own key and its position, 16 bytes a name and no
// allocation per name. For an index that only grows, where a node per name
// would cost more than the name. Copies keep the key.
class NamePositions {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The position whose name, as `name_at(position)` gives it, is `name`;
  // kNone when there is none.
  template <class NameAt>
  std::size_t find(std::string_view name, const NameAt& name_at) const {
    if (slots_.empty()) return kNone;
    const std::uint64_t hash = hash_(name);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kNone) return kNone;
      if (slot.hash == hash && std::string_view(name_at(slot.position)) == name) return slot.position;
    }
  }

  // Records `position` for `name`, which the caller found absent.
  void insert(std::string_view name, std::size_t position) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    place({hash_(name), position});
    ++size_;
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t position = kNone;
  };

  void place(Slot slot) {
    std::size_t i = slot.hash & mask_;
    while (slots_[i].position != kNone) i = (i + 1) & mask_;
    slots_[i] = slot;
  }

  // Twice the slots (16 at first), every pair placed again by its kept
  // hash: at most half the slots are ever full.
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.position != kNone) place(slot);
    }
  }

  NameHash hash_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace mg
