#pragma once
// SipHash with 64-bit output, in the 1-3 and 2-4 round variants, and
// SipHash-1-3 inline for names.
//
// Every keyed table of names and the slow-query reader's line keys use
// SipHash-1-3 under random keys (core/name_hash.hpp); 2-4 is here because
// the published test vectors are for it, and both share one implementation.
// `siphash13` gives the same values as siphash<1, 3> for a text alone, and
// Sip13Stream for a message given in pieces.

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

// The words a key is mixed with to make the first state ("somepseudorandomly
// generatedbytes").
inline constexpr std::uint64_t kInit0 = 0x736f6d6570736575ULL;
inline constexpr std::uint64_t kInit1 = 0x646f72616e646f6dULL;
inline constexpr std::uint64_t kInit2 = 0x6c7967656e657261ULL;
inline constexpr std::uint64_t kInit3 = 0x7465646279746573ULL;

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

// The first `n` (below 8) bytes at `p`, little-endian, read with at most
// three loads whatever `n` is, rather than byte by byte: two loads of four
// that overlap (the bytes they share are the same), or the first, middle
// and last bytes.
[[gnu::always_inline]] inline std::uint64_t load_partial(const char* p, std::size_t n) {
  if (n >= 4) return load_le(p, 4) | (load_le(p + n - 4, 4) << (8 * (n - 4)));
  if (n == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2))) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1)));
}

// SipHash-1-3's last word (the last bytes and the length's low byte) and
// its finishing rounds.
[[gnu::always_inline]] inline std::uint64_t finish13(std::uint64_t v0, std::uint64_t v1, std::uint64_t v2,
                                                     std::uint64_t v3, std::uint64_t last) {
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace sip_detail

inline SipWords sip_words(const SipKey& key) {
  return {sip_detail::load_le(key.data(), 8), sip_detail::load_le(key.data() + 8, 8)};
}

// SipHash-1-3 of `text` under `key`: the same value as siphash<1, 3>,
// written out inline for the short texts that names are.
[[gnu::always_inline]] inline std::uint64_t siphash13(const SipWords& key, std::string_view text) {
  using sip_detail::load_le;
  std::uint64_t v0 = key.k0 ^ sip_detail::kInit0;
  std::uint64_t v1 = key.k1 ^ sip_detail::kInit1;
  std::uint64_t v2 = key.k0 ^ sip_detail::kInit2;
  std::uint64_t v3 = key.k1 ^ sip_detail::kInit3;
  const char* p = text.data();
  const std::size_t n = text.size();
  const char* const whole_end = p + (n & ~std::size_t{7});
  for (; p != whole_end; p += 8) {
    const std::uint64_t m = load_le(p, 8);
    v3 ^= m;
    sip_detail::sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  const std::uint64_t last = (static_cast<std::uint64_t>(n & 0xff) << 56) | sip_detail::load_partial(p, n & 7);
  return sip_detail::finish13(v0, v1, v2, v3, last);
}

// SipHash-1-3 of a message given in pieces, byte by byte, word by word or as
// texts: the same value as siphash<1, 3> of the pieces written one after
// the other, with no buffer for the whole. For a hash of a walk of many
// small parts (a command's structure), where a hash per part would pay the
// finishing rounds again and again.
class Sip13Stream {
 public:
  explicit Sip13Stream(const SipWords& key)
      : v0_(key.k0 ^ sip_detail::kInit0),
        v1_(key.k1 ^ sip_detail::kInit1),
        v2_(key.k0 ^ sip_detail::kInit2),
        v3_(key.k1 ^ sip_detail::kInit3) {}

  void byte(std::uint8_t value) {
    pending_ |= static_cast<std::uint64_t>(value) << (8 * (length_ & 7));
    if ((++length_ & 7) == 0) take_pending();
  }

  // Eight bytes, least significant first.
  void word(std::uint64_t value) {
    const unsigned shift = 8 * (length_ & 7);
    length_ += 8;
    if (shift == 0) {
      compress(value);
      return;
    }
    compress(pending_ | (value << shift));
    pending_ = value >> (64 - shift);
  }

  // A length or a count, in as few bytes as it needs: seven bits a byte,
  // the high bit set on every byte but the last.
  void count(std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) byte(static_cast<std::uint8_t>(value | 0x80));
    byte(static_cast<std::uint8_t>(value));
  }

  void bytes(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    const std::size_t have = length_ & 7;
    if (have != 0) {
      // Fill the word begun before.
      const std::size_t need = 8 - have;
      if (n < need) {
        pending_ |= sip_detail::load_partial(p, n) << (8 * have);
        length_ += n;
        return;
      }
      compress(pending_ | (sip_detail::load_partial(p, need) << (8 * have)));
      pending_ = 0;
      length_ += need;
      p += need;
      n -= need;
    }
    length_ += n;
    for (; n >= 8; p += 8, n -= 8) compress(sip_detail::load_le(p, 8));
    pending_ = sip_detail::load_partial(p, n);
  }

  // The hash of everything given so far; more may be given after.
  std::uint64_t value() const {
    return sip_detail::finish13(v0_, v1_, v2_, v3_, pending_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56));
  }

 private:
  void compress(std::uint64_t m) {
    v3_ ^= m;
    sip_detail::sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
  }

  void take_pending() {
    compress(pending_);
    pending_ = 0;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t pending_ = 0;  // the bytes of the word begun, not yet compressed
  std::uint64_t length_ = 0;   // bytes given in all
};

}  // namespace mg
