#pragma once
// SipHash with 64-bit output, in the 1-3 and 2-4 round variants.
//
// The slow-query reader keys log lines with SipHash-1-3 under an all-zero
// key, and the index of a JSON object's member names hashes them with
// SipHash-1-3 under a random key; 2-4 is here because the published test
// vectors are for it, and both share one implementation.

#include <array>
#include <cstdint>
#include <span>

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

}  // namespace mg
