#pragma once
// The program's one JSON value type, `mg::Json`: nlohmann's basic_json over
// an object that keeps its members in insertion order, as nlohmann's own
// ordered_map does, but finds a key through a hash index once the object
// has more than a few dozen members. With a plain walk per key, building an
// object of n members from outside text (a request, a stored file, a
// server's reply) costs n² comparisons: a single object of a few hundred
// thousand members held a thread for minutes.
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

namespace mg {

template <class Key, class T, class IgnoredLess, class Allocator>
class JsonObjectMap : public std::vector<std::pair<const Key, T>, Allocator> {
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

  // Up to this many members a walk costs less than hashing the key.
  static constexpr size_type kIndexFrom = 32;

  JsonObjectMap() noexcept(noexcept(Container())) = default;
  explicit JsonObjectMap(const Allocator& alloc) : Container(alloc) {}
  template <class It>
  JsonObjectMap(It first, It last, const Allocator& alloc = Allocator()) : Container(first, last, alloc) {
    catch_up();
  }
  JsonObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container(init, alloc) {
    catch_up();
  }
  JsonObjectMap(const JsonObjectMap& other)
      : Container(other), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}
  JsonObjectMap(JsonObjectMap&& other) noexcept = default;
  JsonObjectMap& operator=(const JsonObjectMap& other) {
    if (this != &other) {
      Container::operator=(other);
      index_ = other.index_ ? std::make_unique<Index>(*other.index_) : nullptr;
    }
    return *this;
  }
  JsonObjectMap& operator=(JsonObjectMap&& other) noexcept = default;
  ~JsonObjectMap() = default;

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

 private:
  static constexpr size_type kNotFound = static_cast<size_type>(-1);

  // Open addressing over member positions (plus one; zero is an empty slot).
  struct Index {
    std::vector<std::uint32_t> slots;
    size_type covered = 0;  // members [0, covered) are in the table
  };

  static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // The position of `key`, or kNotFound.
  size_type position(std::string_view key) const {
    if (index_ && index_->covered == this->size()) {
      const auto& slots = index_->slots;
      const std::size_t mask = slots.size() - 1;
      for (std::size_t at = hash_of(key) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots[at];
        if (slot == 0) return kNotFound;
        if (Container::operator[](slot - 1).first == key) return slot - 1;
      }
    }
    for (size_type i = 0; i < this->size(); ++i) {
      if (Container::operator[](i).first == key) return i;
    }
    return kNotFound;
  }

  void note_added() {
    if (index_ && index_->covered + 1 == this->size() && !needs_growth(this->size())) {
      place(*index_, this->size() - 1);
      index_->covered = this->size();
      return;
    }
    catch_up();
  }

  static bool needs_growth(const Index& index, size_type members) { return index.slots.size() < members * 2; }
  bool needs_growth(size_type members) const { return !index_ || needs_growth(*index_, members); }

  // Puts member `i` into the table; the first of equal keys keeps its slot.
  void place(Index& index, size_type i) const {
    const std::size_t mask = index.slots.size() - 1;
    const std::string_view key = Container::operator[](i).first;
    for (std::size_t at = hash_of(key) & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = index.slots[at];
      if (slot == 0) {
        index.slots[at] = static_cast<std::uint32_t>(i + 1);
        return;
      }
      if (Container::operator[](slot - 1).first == key) return;
    }
  }

  // Brings the index up to the members: none below the threshold, else a
  // table covering every member (rebuilt when it must grow or the members
  // were changed behind its back).
  void catch_up() {
    const size_type members = this->size();
    if (members < kIndexFrom) {
      index_.reset();
      return;
    }
    if (index_ && index_->covered <= members && !needs_growth(*index_, members)) {
      for (size_type i = index_->covered; i < members; ++i) place(*index_, i);
      index_->covered = members;
      return;
    }
    auto fresh = std::make_unique<Index>();
    std::size_t slots = 64;
    while (slots < members * 4) slots *= 2;
    fresh->slots.assign(slots, 0);
    for (size_type i = 0; i < members; ++i) place(*fresh, i);
    fresh->covered = members;
    index_ = std::move(fresh);
  }

  std::unique_ptr<Index> index_;
};

}  // namespace mg
