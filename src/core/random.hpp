#pragma once
// Bytes from the operating system's secure random source, for ids and keys.

#include <cstdint>
#include <span>

namespace mg {

// Fills `out` with secure random bytes; safe from any thread. Aborts when
// the random source cannot be initialised: without it no key or id can be
// made.
void fill_random(std::span<std::uint8_t> out);

}  // namespace mg
