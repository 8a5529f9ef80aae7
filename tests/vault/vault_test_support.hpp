#pragma once
// Helpers shared by the vault's test programs.

#include "core/json.hpp"

#include <cstddef>
#include <span>
#include <string_view>

#include "vault/saved_connections_access.hpp"
#include "vault/vault_file.hpp"

namespace mg::vault::test_support {

// Key derivation cheap enough for tests.
inline constexpr KdfParams kFast{64, 1, 1};

// Saved connections held in memory, for the vault's own tests.
class ListAccess final : public SavedConnectionsAccess {
 public:
  mg::Json list = mg::Json::array();
  Result<mg::Json> saved_connections_json() override { return list; }
  bool valid_saved_connections(const mg::Json& v) override { return v.is_array(); }
  Result<std::size_t> merge_saved_connections_json(const mg::Json& records) override {
    for (const auto& r : records) list.push_back(r);
    return records.size();
  }
};

inline std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace mg::vault::test_support
