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
// own, made from a secret drawn once per process from the secure random
// source, so nobody outside can know which names collide, nor learn from
// the order of one table's names anything of another's.
//
// Lookups are transparent: a std::string_view finds a std::string key
// without building a string. Names built only by the program (ids it made,
// its own constants) may use any container; the check in
// scripts/check-keyed-tables keeps every other text-keyed table on these.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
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
  explicit NameHash(const SipKey& key) : key_(sip_words(key)) {}

  // Deliberately not noexcept: the standard containers then keep each
  // name's hash beside it instead of hashing names again while they walk a
  // bucket or grow.
  std::size_t operator()(std::string_view name) const { return static_cast<std::size_t>(name_hash(key_, name)); }

 private:
  SipWords key_;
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
// read, in a vector), found by name: open addressing over pairs of 32 bits
// of a name's hash under the table's own key and its position, 8 bytes a
// name and no allocation per name. For an index that only grows, where a
// node per name would cost more than the name. Positions are below
// kMaxPositions. Copies keep the key. An index that is made but never given
// a name (a reader's, for an object that stays small) costs nothing: its
// key is taken with its first slots.
//
// The batch forms (add_all, find_all) hash a run of names first and ask
// the processor for each one's slot before looking at any of them, so that
// the waits for memory of a large index overlap instead of following one
// another.
class NamePositions {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kMaxPositions = 0xFFFFFFFFu;

  // The position whose name, as `name_at(position)` gives it, is `name`;
  // kNone when there is none.
  template <class NameAt>
  std::size_t find(std::string_view name, const NameAt& name_at) const {
    if (slots_.empty()) return kNone;
    return find_hashed(hash_of(name), name, name_at);
  }

  // Records `position` for `name`, which the caller found absent.
  void insert(std::string_view name, std::size_t position) {
    if (2 * (size_ + 1) > slots_.size()) grow(size_ + 1);
    const std::uint32_t hash = hash_of(name);
    std::size_t i = hash & mask_;
    while (slots_[i].position != kEmpty) i = (i + 1) & mask_;
    slots_[i] = {hash, narrow(position)};
    ++size_;
  }

  // The position of `name` when it is there; otherwise records `position`
  // for it and returns that. The name is hashed once.
  template <class NameAt>
  std::size_t find_or_add(std::string_view name, std::size_t position, const NameAt& name_at) {
    if (2 * (size_ + 1) > slots_.size()) grow(size_ + 1);
    return find_or_add_hashed(hash_of(name), name, position, name_at);
  }

  // find_or_add of `name_of(i)` for each i below `count`, in order: the
  // position offered is `position_for(i)`, asked when the name's turn
  // comes (after `added` has been told of every name before it), and
  // `added(i, position)` is told the position found or recorded.
  template <class NameOf, class NameAt, class PositionFor, class Added>
  void add_all(std::size_t count, const NameOf& name_of, const NameAt& name_at, const PositionFor& position_for,
               const Added& added) {
    if (2 * (size_ + count) > slots_.size()) grow(size_ + count);
    std::uint32_t hashes[kBatch];
    for (std::size_t first = 0; first < count; first += kBatch) {
      const std::size_t n = std::min(kBatch, count - first);
      hash_batch(first, n, name_of, hashes);
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = first + k;
        added(i, find_or_add_hashed(hashes[k], name_of(i), position_for(i), name_at));
      }
    }
  }

  // `found(i, position)` for each i below `count`, in order, with the
  // position of `name_of(i)` or kNone.
  template <class NameOf, class NameAt, class Found>
  void find_all(std::size_t count, const NameOf& name_of, const NameAt& name_at, const Found& found) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < count; ++i) found(i, kNone);
      return;
    }
    std::uint32_t hashes[kBatch];
    for (std::size_t first = 0; first < count; first += kBatch) {
      const std::size_t n = std::min(kBatch, count - first);
      hash_batch(first, n, name_of, hashes);
      for (std::size_t k = 0; k < n; ++k) found(first + k, find_hashed(hashes[k], name_of(first + k), name_at));
    }
  }

  // Room for `names` names in all without growing again.
  void reserve(std::size_t names) {
    if (2 * names > slots_.size()) grow(names);
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::size_t kBatch = 16;

  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = kEmpty;
  };

  // The high half of the keyed hash: its low bits place the name, all 32
  // tell most names apart before their text is compared.
  std::uint32_t hash_of(std::string_view name) const { return static_cast<std::uint32_t>(name_hash(key_, name) >> 32); }

  static std::uint32_t narrow(std::size_t position) {
    if (position >= kMaxPositions) throw std::length_error("too many names for one index");
    return static_cast<std::uint32_t>(position);
  }

  template <class NameOf>
  void hash_batch(std::size_t first, std::size_t n, const NameOf& name_of, std::uint32_t* hashes) const {
    for (std::size_t k = 0; k < n; ++k) {
      hashes[k] = hash_of(name_of(first + k));
      __builtin_prefetch(&slots_[hashes[k] & mask_]);
    }
  }

  template <class NameAt>
  std::size_t find_hashed(std::uint32_t hash, std::string_view name, const NameAt& name_at) const {
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kEmpty) return kNone;
      if (slot.hash == hash && std::string_view(name_at(slot.position)) == name) return slot.position;
    }
  }

  // With room for one more name made by the caller.
  template <class NameAt>
  std::size_t find_or_add_hashed(std::uint32_t hash, std::string_view name, std::size_t position,
                                 const NameAt& name_at) {
    std::size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kEmpty) break;
      if (slot.hash == hash && std::string_view(name_at(slot.position)) == name) return slot.position;
    }
    slots_[i] = {hash, narrow(position)};
    ++size_;
    return position;
  }

  // Room for `names` names (16 slots at least, twice as many as names),
  // every pair placed again by its kept hash: at most half the slots are
  // ever full.
  void grow(std::size_t names) {
    if (slots_.empty()) key_ = table_name_key();
    std::size_t want = std::max<std::size_t>(16, slots_.size());
    while (want < 2 * names) want *= 2;
    std::vector<Slot> old(want);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.position == kEmpty) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].position != kEmpty) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  SipWords key_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace mg
