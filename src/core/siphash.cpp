#include "core/siphash.hpp"

#include <cstring>

namespace mg {

// The rounds, the key's words and the loads are the header's, which the
// inline SipHash-1-3 of names shares.
template <int C, int D>
std::uint64_t siphash(const SipKey& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> tail) {
  using sip_detail::load_le;
  const SipWords k = sip_words(key);
  std::uint64_t v0 = k.k0 ^ sip_detail::kInit0;
  std::uint64_t v1 = k.k1 ^ sip_detail::kInit1;
  std::uint64_t v2 = k.k0 ^ sip_detail::kInit2;
  std::uint64_t v3 = k.k1 ^ sip_detail::kInit3;
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int r = 0; r < C; ++r) sip_detail::sip_round(v0, v1, v2, v3);
    v0 ^= m;
  };
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) compress(load_le(message.data() + i, 8));
  // The message's last bytes and the tail: at most 15 bytes, one word and a
  // part.
  std::uint8_t rest[16] = {};
  const std::size_t partial = message.size() - whole;
  const std::size_t tail_size = tail.size() < 8 ? tail.size() : 8;
  if (partial > 0) std::memcpy(rest, message.data() + whole, partial);
  if (tail_size > 0) std::memcpy(rest + partial, tail.data(), tail_size);
  const std::size_t rest_size = partial + tail_size;
  std::size_t done = 0;
  if (rest_size >= 8) {
    compress(load_le(rest, 8));
    done = 8;
  }
  std::uint64_t last = static_cast<std::uint64_t>((message.size() + tail_size) & 0xff) << 56;
  for (std::size_t i = done; i < rest_size; ++i) last |= static_cast<std::uint64_t>(rest[i]) << (8 * (i - done));
  compress(last);
  v2 ^= 0xff;
  for (int r = 0; r < D; ++r) sip_detail::sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

template std::uint64_t siphash<1, 3>(const SipKey&, std::span<const std::uint8_t>, std::span<const std::uint8_t>);
template std::uint64_t siphash<2, 4>(const SipKey&, std::span<const std::uint8_t>, std::span<const std::uint8_t>);

}  // namespace mg
