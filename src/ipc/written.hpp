#pragma once
// Written<T>: a value of type T already written as its JSON text, for a
// payload that is written once where it is made and then only passed on (a
// monitor tick's operations): the text goes into the event or reply as a raw
// part (ipc/json_text.hpp), copied as it stands, and its type is T's, so a
// payload holding it still says what it carries.
//
// Only written() makes one, from a T: through the text writer beside T
// (`void write_json_text(std::string& out, const T&)`, found by
// argument-dependent lookup) where it has one, else through T's to_json.
//
//   std::vector<ipc::Written<CurrentOp>> ops;
//   ops.push_back(ipc::written(op));

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "ipc/json_text.hpp"
#include "ipc/shape.hpp"

namespace mg::ipc {

template <class T>
class Written;

template <class T>
Written<T> written(const T& value);

template <class T>
class Written {
 public:
  // The bytes of the text.
  std::size_t size() const { return size_; }
  // The raw part that holds the text.
  const Json& json() const& { return raw_; }
  Json&& json() && { return std::move(raw_); }

 private:
  friend Written written<T>(const T& value);
  Written(Json raw, std::size_t size) : raw_(std::move(raw)), size_(size) {}

  Json raw_;
  std::size_t size_ = 0;
};

// The most a thread keeps of the buffer written() writes into.
inline constexpr std::size_t kWrittenBufferKept = std::size_t{64} * 1024;

namespace detail {

template <class T>
concept HasTextWriter = requires(std::string& out, const T& value) {
  write_json_text(out, value);
};

}  // namespace detail

template <class T>
Written<T> written(const T& value) {
  if constexpr (detail::HasTextWriter<T>) {
    // Written into a buffer the thread keeps, then copied once at its size:
    // a text grown from nothing moves several times on the way (a monitor
    // tick writes hundreds of these a cycle). A buffer grown large by one
    // big value is let go.
    thread_local std::string buffer;
    buffer.clear();
    write_json_text(buffer, value);
    const auto* first = reinterpret_cast<const std::uint8_t*>(buffer.data());
    Written<T> out(raw_json(std::vector<std::uint8_t>(first, first + buffer.size())), buffer.size());
    if (buffer.capacity() > kWrittenBufferKept) std::string().swap(buffer);
    return out;
  } else {
    std::string text = json_text(Json(value));
    const std::size_t size = text.size();
    return Written<T>(raw_json(std::move(text)), size);
  }
}

// The type of the value written.
template <class T>
shape::Type json_type(std::type_identity<Written<T>>) {
  return shape::of<T>();
}
template <class T>
void to_json(Json& out, const Written<T>& value) {
  out = value.json();
}
template <class T>
void to_json(Json& out, Written<T>&& value) {
  out = std::move(value).json();
}

}  // namespace mg::ipc
