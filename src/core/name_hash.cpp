#include "core/name_hash.hpp"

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

std::uint64_t name_hash(const SipKey& key, std::string_view name) {
  return siphash<1, 3>(key, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

}  // namespace mg
