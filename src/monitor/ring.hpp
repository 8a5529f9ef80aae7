#pragma once
// Ring<T>: a bounded list that drops its oldest entry to make room.
//
// Storage is one vector used circularly: once it holds `capacity` entries,
// an append overwrites the oldest in place, so a ring whose room was reserved
// up front never allocates again. Not thread-safe; the owner guards it.

#include <cstddef>
#include <vector>

namespace mg::monitor {

template <class T>
class Ring {
 public:
  enum class Reserve { none, full };

  explicit Ring(std::size_t capacity, Reserve reserve = Reserve::none) : capacity_(capacity) {
    if (reserve == Reserve::full) items_.reserve(capacity);
  }

  void push(T item) {
    if (capacity_ == 0) return;
    if (items_.size() < capacity_) {
      items_.push_back(std::move(item));
      return;
    }
    items_[head_] = std::move(item);
    head_ = (head_ + 1) % capacity_;
  }

  // The entries, oldest first.
  std::vector<T> copy() const {
    std::vector<T> out;
    out.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) out.push_back(items_[(head_ + i) % items_.size()]);
    return out;
  }

  // Empties the ring; its storage stays allocated.
  void clear() {
    items_.clear();
    head_ = 0;
  }

  std::size_t size() const { return items_.size(); }
  std::size_t capacity() const { return capacity_; }
  std::size_t reserved() const { return items_.capacity(); }

 private:
  std::size_t capacity_;
  std::vector<T> items_;
  std::size_t head_ = 0;  // index of the oldest entry once the ring is full
};

}  // namespace mg::monitor
