#pragma once
// The hash of names that come from outside (a JSON object's members, the
// keys of a table), keyed so that nobody outside the process can pick names
// that collide: SipHash-1-3 under keys made from a secret drawn once per
// process from the secure random source. A fixed, well-known hash would let
// a request, a peer's reply or a file be written with names that all land
// in one place of an index, turning each lookup into a walk.

#include <cstdint>
#include <string_view>

#include "core/siphash.hpp"

namespace mg {

// The key every new JSON object index starts with: drawn once per process.
const SipKey& process_name_key();

// A key of its own for an index whose names happened to collide under the
// one it had: drawn from the secure random source.
SipKey fresh_name_key();

// A key for one hash table: a secret drawn once per process (not the one
// above) with its first word advanced by a count no other table of the
// process takes. Making one costs an increment, not a hash nor a call to
// the random source; SipHash under a different key gives unrelated values,
// so names that collide in one table say nothing of another.
SipWords table_name_key();

// The hash of `name` under `key`.
inline std::uint64_t name_hash(const SipWords& key, std::string_view name) { return siphash13(key, name); }
inline std::uint64_t name_hash(const SipKey& key, std::string_view name) { return siphash13(sip_words(key), name); }

}  // namespace mg
