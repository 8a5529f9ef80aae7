#pragma once
// The saved-connection commands, and the two routines the connection
// commands use: the default display name of a connection string and the
// resolution of a saved password for connect and test.
//
// All run synchronously on the calling thread. Those that touch the vault
// take its lock only around the vault step and the store write that follows.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "connections/saved_store.hpp"
#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "vault/vault_state.hpp"

namespace mg::connections {

// The argument "input" of save_connection.
struct SaveConnectionInput {
  std::optional<std::string> id;  // null for a new connection
  std::string name;               // blank: derived from the connection string
  std::string uri;                // with or without a password
  std::optional<std::string> color;
  bool favorite = false;
  bool keep_password = false;  // a user without a password keeps the stored one
};

// {"uri", "hasPassword"}
struct SavedUri {
  std::string uri;
  bool has_password = false;
};
const ipc::ReplySpec<SavedUri>& reply_spec(std::type_identity<SavedUri>);
SavedUri json_sample(std::type_identity<SavedUri>);
using ipc::replies::to_json;

Result<SavedConnection> save_connection(SavedStore& app, vault::VaultState& vault, SaveConnectionInput input);
// Replies null.
Result<mg::Json> delete_saved_connection(SavedStore& app, vault::VaultState& vault, std::string_view id);
// Favourites first, then the most recently used, never-used last; otherwise
// in store order.
Result<std::vector<SavedConnection>> list_saved_connections(SavedStore& app);
// Errors: "conn.savedNotFound", store errors.
Result<SavedUri> get_saved_connection_uri(SavedStore& app, vault::VaultState& vault, std::string_view id);

// The host list of a connection string (possibly empty).
std::string default_connection_name(std::string_view uri);
// The connection string to connect with: a saved password is put back when
// `saved_id` is given and the string has a user but no password.
// Errors: "vault.locked", "vault.missing".
Result<std::string> resolve_connection_uri(vault::VaultState& vault, std::string uri,
                                           const std::optional<std::string>& saved_id);

}  // namespace mg::connections
