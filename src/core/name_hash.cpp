#include "core/name_hash.hpp"

#include <array>
#include <cstring>
#include <span>

#include "core/random.hpp"

namespace mg {

const SipKey& process_name_key() {
  static const SipKey key = fresh_name_key();
  return key;
}

SipKey fresh_name_key() {
  SipKey key{};
  fill_random(key);
  return key;
}

SipKey table_name_key() {
  thread_local const SipKey secret = fresh_name_key();
  thread_local std::uint64_t made = 0;
  const std::uint64_t count = ++made;
  std::array<std::uint8_t, sizeof count> bytes{};
  std::memcpy(bytes.data(), &count, sizeof count);
  static constexpr std::uint8_t kLow[] = {0};
  static constexpr std::uint8_t kHigh[] = {1};
  const std::uint64_t low = siphash<1, 3>(secret, bytes, kLow);
  const std::uint64_t high = siphash<1, 3>(secret, bytes, kHigh);
  SipKey key{};
  std::memcpy(key.data(), &low, sizeof low);
  std::memcpy(key.data() + sizeof low, &high, sizeof high);
  return key;
}

std::uint64_t name_hash(const SipKey& key, std::string_view name) {
  return siphash<1, 3>(key, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

}  // namespace mg
