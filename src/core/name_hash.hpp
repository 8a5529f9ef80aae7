#pragma once
// The hash of a JSON object's member names, keyed so that nobody outside
// the process can pick names that collide: SipHash-1-3 under a key drawn
// from the secure random source. A fixed, well-known hash would let a
// request, a peer's reply or a file be written with names that all land in
// one place of an index, turning each lookup into a walk.

#include <cstdint>
#include <string_view>

#include "core/siphash.hpp"

namespace mg {

// The key every new index starts with: drawn once per process.
const SipKey& process_name_key();

// A key of its own for an index whose names happened to collide under the
// one it had.
SipKey fresh_name_key();

// A key for one hash table: SipHash-1-3 of a per-thread count under a
// per-thread secret drawn from the secure random source, so that making a
// table costs two short hashes rather than a call to the random source,
// and no table's key tells anything of another's.
SipKey table_name_key();

// The hash of `name` under `key`.
std::uint64_t name_hash(const SipKey& key, std::string_view name);

}  // namespace mg
