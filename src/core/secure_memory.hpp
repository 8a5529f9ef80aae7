#pragma once
// Containers for secret material (keys, decrypted vault bodies, passwords)
// that overwrite their memory with zeros before releasing it.
//
// SecureAllocator zeroes every block over its whole size when the block is
// freed, so a container reallocating behind our back leaves no copy. The two
// wrappers add what the allocator cannot see: SecretBytes and SecretString
// also zero on clear(), on shrinking, and in the object a value was moved
// out of (a short string lives inside the object, not in an allocated block).
//
// Not thread-safe; a secret is owned by one holder at a time.

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mg {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
inline void secure_zero(void* data, std::size_t size) {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

template <class T>
class SecureAllocator {
 public:
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  SecureAllocator() noexcept = default;
  template <class U>
  SecureAllocator(const SecureAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    ::operator delete(p);
  }

  template <class U>
  friend bool operator==(const SecureAllocator&, const SecureAllocator<U>&) noexcept {
    return true;
  }
};

// Bytes that are zeroed over their whole capacity when released, cleared,
// shrunk, reallocated or moved from.
class SecretBytes {
 public:
  using Storage = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;

  SecretBytes() = default;
  // `size` zero bytes.
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::string_view text) { append(text); }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.wipe();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::size_t capacity() const { return bytes_.capacity(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  std::uint8_t* begin() { return bytes_.data(); }
  std::uint8_t* end() { return bytes_.data() + bytes_.size(); }
  const std::uint8_t* begin() const { return bytes_.data(); }
  const std::uint8_t* end() const { return bytes_.data() + bytes_.size(); }

  std::span<const std::uint8_t> view() const { return {bytes_.data(), bytes_.size()}; }
  std::span<std::uint8_t> span() { return {bytes_.data(), bytes_.size()}; }
  std::string_view as_string_view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  void reserve(std::size_t n) { bytes_.reserve(n); }
  // Growing adds zero bytes; shrinking zeroes the bytes given up.
  void resize(std::size_t n) {
    if (n < bytes_.size()) secure_zero(bytes_.data() + n, bytes_.size() - n);
    bytes_.resize(n);
  }
  void push_back(std::uint8_t b) { bytes_.push_back(b); }
  void append(std::span<const std::uint8_t> more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void append(std::string_view more) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(more.data());
    bytes_.insert(bytes_.end(), p, p + more.size());
  }
  void assign(std::span<const std::uint8_t> bytes) {
    clear();
    append(bytes);
  }
  // Zeroes the whole capacity and empties; the allocation is kept.
  void clear() {
    secure_zero(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }

  // Constant-time comparison of the contents.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
  }

 private:
  void wipe() {
    secure_zero(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  Storage bytes_;
};

// Text that is zeroed over its whole capacity, the short-string buffer inside
// the object included, when released, cleared, reallocated or moved from.
class SecretString {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;

  SecretString() = default;
  explicit SecretString(std::string_view text) { append(text); }
  explicit SecretString(const char* text) : SecretString(std::string_view(text)) {}
  SecretString(const SecretString& other) : SecretString(other.view()) {}
  SecretString(SecretString&& other) noexcept {
    // Moving a short string copies the inline buffer and leaves the source's
    // bytes in place; zero them.
    text_ = std::move(other.text_);
    other.wipe();
  }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  const char* data() const { return text_.data(); }
  char* data() { return text_.data(); }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  std::size_t capacity() const { return text_.capacity(); }
  bool empty() const { return text_.empty(); }
  std::string_view view() const { return text_; }
  char operator[](std::size_t i) const { return text_[i]; }

  void reserve(std::size_t n) {
    if (n > text_.capacity()) regrow(n);
  }
  // Growing adds NUL characters; shrinking zeroes the characters given up.
  void resize(std::size_t n) {
    if (n > text_.capacity()) regrow(n);
    if (n < text_.size()) secure_zero(text_.data() + n, text_.size() - n);
    text_.resize(n);
  }
  void append(std::string_view more) {
    std::size_t needed = text_.size() + more.size();
    if (needed > text_.capacity()) regrow(std::max(needed, 2 * text_.capacity()));
    text_.append(more);
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  void assign(std::string_view text) {
    clear();
    append(text);
  }
  // Zeroes the whole capacity and empties; the allocation is kept.
  void clear() { wipe(); }

  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
  }
  friend bool operator==(const SecretString& a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
  }

 private:
  // The buffer holds capacity() characters plus the terminator.
  void wipe() {
    secure_zero(text_.data(), text_.capacity() + 1);
    text_.clear();
  }
  // Moves the text into a fresh block of at least `n` characters and zeroes
  // the old one, inline buffer included; the string's own growth would leave
  // the inline characters behind.
  void regrow(std::size_t n) {
    Storage bigger;
    bigger.reserve(n);
    bigger.assign(text_.data(), text_.size());
    wipe();
    text_.swap(bigger);
    // `bigger` now holds the old, zeroed buffer; its block is zeroed again on release.
  }
  Storage text_;
};

}  // namespace mg
