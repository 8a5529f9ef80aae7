/*
 * Draws bytes from libsodium after a one-time sodium_init, which concurrent first callers wait
 * for.
 */
#include "core/random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace mg {

void fill_random(std::span<std::uint8_t> out) {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when already initialised, so only a negative result is failure.
    if (sodium_init() < 0) std::abort();
  });
  randombytes_buf(out.data(), out.size());
}

}  // namespace mg
