#include "core/name_hash.hpp"

#include <atomic>

#include "core/random.hpp"

namespace mg {

namespace {

// Tables take their counts in blocks, so that a thread goes to the shared
// counter once in 65,536 tables.
constexpr std::uint64_t kCountBlock = std::uint64_t{1} << 16;

const SipWords& table_secret() {
  static const SipWords secret = sip_words(fresh_name_key());
  return secret;
}

}  // namespace

const SipKey& process_name_key() {
  static const SipKey key = fresh_name_key();
  return key;
}

SipKey fresh_name_key() {
  SipKey key{};
  fill_random(key);
  return key;
}

SipWords table_name_key() {
  static std::atomic<std::uint64_t> blocks{0};
  // Constant-initialised, so that reading them needs no guard.
  thread_local std::uint64_t next = 0;
  thread_local std::uint64_t end = 0;
  if (next == end) {
    next = blocks.fetch_add(kCountBlock, std::memory_order_relaxed);
    end = next + kCountBlock;
  }
  const SipWords& secret = table_secret();
  return {secret.k0 + ++next, secret.k1};
}

}  // namespace mg
