#include "core/siphash.hpp"

#include <bit>
#include <cstring>

namespace mg {

namespace {

std::uint64_t load_le(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
}

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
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
};

}  // namespace

template <int C, int D>
std::uint64_t siphash(const SipKey& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> tail) {
  const std::uint64_t k0 = load_le(key.data());
  const std::uint64_t k1 = load_le(key.data() + 8);
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  auto compress = [&s](std::uint64_t m) {
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  };
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) compress(load_le(message.data() + i));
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
    compress(load_le(rest));
    done = 8;
  }
  std::uint64_t last = static_cast<std::uint64_t>((message.size() + tail_size) & 0xff) << 56;
  for (std::size_t i = done; i < rest_size; ++i) last |= static_cast<std::uint64_t>(rest[i]) << (8 * (i - done));
  compress(last);
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template std::uint64_t siphash<1, 3>(const SipKey&, std::span<const std::uint8_t>, std::span<const std::uint8_t>);
template std::uint64_t siphash<2, 4>(const SipKey&, std::span<const std::uint8_t>, std::span<const std::uint8_t>);

}  // namespace mg
