#pragma once
// SipHash with 64-bit output, in the 1-3 and 2-4 round variants, and
// SipHash-1-3 inline for names.
//
// Every keyed table of names and the slow-query reader's line keys use
// SipHash-1-3 under random keys (core/name_hash.hpp); 2-4 is here because
// the published test vectors are for it, and both share one implementation.
// `siphash13` gives the same values as siphash<1, 3> for a text alone.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace mg {

using SipKey = std::array<std::uint8_t, 16>;

// The hash of `message` followed by `tail` (at most 8 bytes), without
// copying them into one buffer.
template <int C, int D>
std::uint64_t siphash(const SipKey& key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> tail = {});

extern template std::uint64_t siphash<1, 3>(const SipKey&, std::span<const std::uint8_t>,
                                            std::span<const std::uint8_t>);
extern template std::uint64_t siphash<2, 4>(const SipKey&, std::span<const std::uint8_t>,
                                            std::span<const std::uint8_t>);

// The 64-bit words of a key, as SipHash reads them (little-endian).
struct SipWords {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

namespace sip_detail {

inline std::uint64_t load_le(const void* p, std::size_t n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v) >> (64 - 8 * n);
  return v;
}

[[gnu::always_inline]] inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                                             std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace sip_detail

inline SipWords sip_words(const SipKey& key) {
  return {sip_detail::load_le(key.data(), 8), sip_detail::load_le(key.data() + 8, 8)};
}

// SipHash-1-3 of `text` under `key`: the same value as siphash<1, 3>,
// written out inline for the short texts that names are. The last partial
// word is read with at most three loads, whatever its length, rather than
// byte by byte.
[[gnu::always_inline]] inline std::uint64_t siphash13(const SipWords& key, std::string_view text) {
  using sip_detail::load_le;
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
  const char* p = text.data();
  const std::size_t n = text.size();
  const char* const whole_end = p + (n & ~std::size_t{7});
  for (; p != whole_end; p += 8) {
    const std::uint64_t m = load_le(p, 8);
    v3 ^= m;
    sip_detail::sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  const std::size_t rest = n & 7;
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  if (rest >= 4) {
    // Two loads of four that overlap: the bytes they share are the same.
    last |= load_le(p, 4) | (load_le(p + rest - 4, 4) << (8 * (rest - 4)));
  } else if (rest > 0) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
            (static_cast<std::uint64_t>(static_cast<unsigned char>(p[rest / 2])) << (8 * (rest / 2))) |
            (static_cast<std::uint64_t>(static_cast<unsigned char>(p[rest - 1])) << (8 * (rest - 1)));
  }
  v3 ^= last;
  sip_detail::sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_detail::sip_round(v0, v1, v2, v3);
  sip_detail::sip_round(v0, v1, v2, v3);
  sip_detail::sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace mg
