#pragma once
// The program's one JSON value type, `mg::Json`: nlohmann's basic_json over
// an object that keeps its members in insertion order, as nlohmann's own
// ordered_map does, but finds a key through a hash index once the object
// has more than a few dozen members. With a plain walk per key, building an
// object of n members from outside text (a request, a stored file, a
// server's reply) costs n² comparisons: a single object of a few hundred
// thousand members held a thread for minutes.
//
// The index hashes names with a key drawn at random per process
// (core/name_hash.hpp), so names cannot be chosen offline to collide, and
// no name is placed more than kLongestProbe slots from where its hash puts
// it: a table where one would be is built again under a key of its own
// (and, should that fail too, with more room). A lookup looks no further
// than the farthest any name was placed, so every lookup and insertion
// costs a bounded number of comparisons whatever the names are.
//
// The members live in a vector of (key, value) pairs, as in ordered_map, so
// iteration, equality and order are unchanged: a repeated key keeps its
// first position, and assigning through operator[] leaves the last value.
// The index stores positions, not addresses, so it survives the vector
// moving its storage; erasing a member rebuilds it. Code that changes the
// member vector directly (through the base class) is caught up with on the
// next change made through the map; a lookup on a map whose index lags
// behind walks the members instead, so const lookups never write and stay
// safe from several threads, as for any standard container.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_fwd.hpp"
#include "core/name_hash.hpp"

namespace mg {

template <class Key, class T, class IgnoredLess, class Allocator, std::size_t IndexFrom>
class BasicJsonObjectMap : public std::vector<std::pair<const Key, T>, Allocator> {
 public:
  // The member names nlohmann and the standard containers use.
  // NOLINTBEGIN(readability-identifier-naming)
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  // nlohmann reads the comparison of keys from here.
  using key_compare = std::equal_to<>;
  // NOLINTEND(readability-identifier-naming)

  // Below this many members a walk costs less than hashing the key.
  static constexpr size_type kIndexFrom = IndexFrom;
  // No member is placed farther than this from the slot its hash names.
  // Under a random key the farthest is about 10 at a quarter full and 40 in
  // a half-full table of a million members; reaching the bound by chance
  // costs one rebuild.
  static constexpr size_type kLongestProbe = 64;

  BasicJsonObjectMap() noexcept(noexcept(Container())) = default;
  explicit BasicJsonObjectMap(const Allocator& alloc) : Container(alloc) {}
  template <class It>
  BasicJsonObjectMap(It first, It last, const Allocator& alloc = Allocator()) : Container(first, last, alloc) {
    catch_up();
  }
  BasicJsonObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : Container(init, alloc) {
    catch_up();
  }
  BasicJsonObjectMap(const BasicJsonObjectMap& other)
      : Container(other), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}
  BasicJsonObjectMap(BasicJsonObjectMap&& other) noexcept = default;
  BasicJsonObjectMap& operator=(const BasicJsonObjectMap& other) {
    if (this != &other) {
      Container::operator=(other);
      index_ = other.index_ ? std::make_unique<Index>(*other.index_) : nullptr;
    }
    return *this;
  }
  BasicJsonObjectMap& operator=(BasicJsonObjectMap&& other) noexcept = default;
  ~BasicJsonObjectMap() = default;

  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    catch_up();
    const std::string_view wanted(key);
    if (const size_type at = position(wanted); at != kNotFound) return {this->begin() + at, false};
    if constexpr (std::is_constructible_v<Key, K&&>) {
      Container::emplace_back(std::forward<K>(key), std::forward<V>(value));
    } else {
      Container::emplace_back(Key(wanted), std::forward<V>(value));
    }
    note_added();
    return {std::prev(this->end()), true};
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  const T& operator[](std::string_view key) const { return at(key); }

  T& at(std::string_view key) {
    const size_type found = position(key);
    if (found == kNotFound) throw std::out_of_range("key not found");
    return Container::operator[](found).second;
  }
  const T& at(std::string_view key) const {
    const size_type found = position(key);
    if (found == kNotFound) throw std::out_of_range("key not found");
    return Container::operator[](found).second;
  }

  size_type count(std::string_view key) const { return position(key) == kNotFound ? 0 : 1; }

  iterator find(std::string_view key) {
    const size_type found = position(key);
    return found == kNotFound ? this->end() : this->begin() + found;
  }
  const_iterator find(std::string_view key) const {
    const size_type found = position(key);
    return found == kNotFound ? this->end() : this->begin() + found;
  }

  size_type erase(std::string_view key) {
    const size_type found = position(key);
    if (found == kNotFound) return 0;
    erase(this->begin() + found);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto removed = std::distance(first, last);
    const auto offset = std::distance(this->begin(), first);
    // The keys are const, so members are moved down by rebuilding each in
    // place, as nlohmann's ordered_map does.
    for (auto it = first; std::next(it, removed) != this->end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, removed))};
    }
    Container::resize(this->size() - static_cast<size_type>(removed));
    index_.reset();
    catch_up();
    return this->begin() + offset;
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, value.second); }
  template <class InputIt, class = std::enable_if_t<std::is_convertible_v<
                               typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

  // The farthest any member sits from the slot its hash names, which is
  // the most slots a lookup reads; zero while the object has no index.
  size_type longest_probe() const noexcept { return index_ ? index_->longest : 0; }

 private:
  static constexpr size_type kNotFound = static_cast<size_type>(-1);

  // Open addressing over member positions (plus one; zero is an empty slot).
  struct Index {
    std::vector<std::uint32_t> slots;
    size_type covered = 0;  // members [0, covered) are in the table
    size_type longest = 0;  // the farthest a member sits from its slot
    SipKey key = process_name_key();
  };

  static std::size_t home(const Index& index, std::string_view key) {
    return static_cast<std::size_t>(name_hash(index.key, key)) & (index.slots.size() - 1);
  }

  // The position of `key`, or kNotFound.
  size_type position(std::string_view key) const {
    if (index_ && index_->covered == this->size()) {
      const auto& slots = index_->slots;
      const std::size_t mask = slots.size() - 1;
      std::size_t at = home(*index_, key);
      for (size_type probe = 0; probe <= index_->longest; ++probe, at = (at + 1) & mask) {
        const std::uint32_t slot = slots[at];
        if (slot == 0) return kNotFound;
        if (Container::operator[](slot - 1).first == key) return slot - 1;
      }
      return kNotFound;
    }
    for (size_type i = 0; i < this->size(); ++i) {
      if (Container::operator[](i).first == key) return i;
    }
    return kNotFound;
  }

  void note_added() {
    if (index_ && index_->covered + 1 == this->size() && !needs_growth(this->size()) &&
        place(*index_, this->size() - 1, kLongestProbe)) {
      index_->covered = this->size();
      return;
    }
    catch_up();
  }

  static bool needs_growth(const Index& index, size_type members) { return index.slots.size() < members * 2; }
  bool needs_growth(size_type members) const { return !index_ || needs_growth(*index_, members); }

  // Puts member `i` into the table; the first of equal keys keeps its slot.
  // False, leaving the table as it was, when every slot within `limit` of
  // the member's own is taken by another name.
  bool place(Index& index, size_type i, size_type limit) const {
    const std::size_t mask = index.slots.size() - 1;
    const std::string_view key = Container::operator[](i).first;
    std::size_t at = home(index, key);
    for (size_type probe = 0; probe <= limit; ++probe, at = (at + 1) & mask) {
      const std::uint32_t slot = index.slots[at];
      if (slot == 0) {
        index.slots[at] = static_cast<std::uint32_t>(i + 1);
        index.longest = std::max(index.longest, probe);
        return true;
      }
      if (Container::operator[](slot - 1).first == key) return true;
    }
    return false;
  }

  // Brings the index up to the members: none below the threshold, else a
  // table covering every member (rebuilt when it must grow, when the
  // members were changed behind its back, or when a member would sit too
  // far from its slot).
  void catch_up() {
    const size_type members = this->size();
    if (members < kIndexFrom) {
      index_.reset();
      return;
    }
    if (index_ && index_->covered <= members && !needs_growth(*index_, members)) {
      size_type i = index_->covered;
      while (i < members && place(*index_, i, kLongestProbe)) ++i;
      if (i == members) {
        index_->covered = members;
        return;
      }
      rebuild(members, index_->slots.size(), Rekey::yes);
      return;
    }
    std::size_t slots = 64;
    while (slots < members * 4) slots *= 2;
    rebuild(members, slots, index_ ? Rekey::keep : Rekey::no);
  }

  enum class Rekey { no, keep, yes };

  // A fresh table of at least `slots` slots over every member. `rekey`
  // says whose key it starts with: the process's (no), the old table's
  // (keep) or one of its own (yes). Each time a member would sit too far
  // from its slot it starts again under a key of its own, with twice the
  // slots every second time; once the table is many times the members, the
  // bound is dropped rather than the table grown further.
  void rebuild(size_type members, std::size_t slots, Rekey rekey) {
    auto fresh = std::make_unique<Index>();
    if (rekey == Rekey::keep) fresh->key = index_->key;
    if (rekey == Rekey::yes) fresh->key = fresh_name_key();
    for (int attempt = 1;; ++attempt) {
      const size_type limit = slots >= members * 64 ? slots : kLongestProbe;
      fresh->slots.assign(slots, 0);
      fresh->longest = 0;
      size_type i = 0;
      while (i < members && place(*fresh, i, limit)) ++i;
      if (i == members) break;
      fresh->key = fresh_name_key();
      if (attempt % 2 == 0) slots *= 2;
    }
    fresh->covered = members;
    index_ = std::move(fresh);
  }

  std::unique_ptr<Index> index_;
};

}  // namespace mg
