#pragma once
// What the vault needs of the saved-connection store: backups carry the
// saved connections, restores merge them back, and the legacy migration
// looks up their ids. The store (src/connections) implements it, which
// keeps the vault free of a dependency on the store.

#include <cstddef>

#include "core/json_fwd.hpp"

#include "core/error.hpp"

namespace mg::vault {

class SavedConnectionsAccess {
 public:
  virtual ~SavedConnectionsAccess() = default;
  // The stored list as its JSON array, in store order. Errors: "io", "json".
  virtual Result<mg::Json> saved_connections_json() = 0;
  // True when `value` is an array of valid saved-connection records.
  virtual bool valid_saved_connections(const mg::Json& value) = 0;
  // Merges validated records into the store by id; returns their count.
  // Errors: those of reading and writing the store.
  virtual Result<std::size_t> merge_saved_connections_json(const mg::Json& records) = 0;
};

}  // namespace mg::vault
