#pragma once
// The saved-connection store: the file "connections.json" in the
// application-data folder, and the rules that keep passwords out of it.
//
// A saved connection's password is cut out of its connection string when it
// is saved and kept in the vault under the connection's id; it is put back
// only to open or test the connection. The store keeps nothing in memory:
// every operation reads the file afresh and every change rewrites it whole.
//
// Locking: operations that touch the vault take a VaultContents, so their
// caller holds the vault's lock. Each load-change-write cycle also holds the
// store's own mutex (taken inside the vault's lock where both are held), so
// touch_last_used, which runs without the vault's lock, never interleaves
// with another writer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/mutex.hpp"
#include "ipc/reply_spec.hpp"
#include "ipc/stored_spec.hpp"
#include "vault/saved_connections_access.hpp"
#include "vault/vault_state.hpp"

namespace mg::connections {

struct SavedConnection {
  std::string id;
  std::string name;
  std::string uri;  // without its password
  std::optional<std::string> color;
  bool favorite = false;
  std::optional<std::int64_t> last_used;  // epoch milliseconds

  // An object (keys in any order, unknown keys ignored) or an array of the
  // values in field order, of which the last three may be left out. None
  // when a rule is broken.
  static std::optional<SavedConnection> from_json(const mg::Json& value);
  friend bool operator==(const SavedConnection&, const SavedConnection&) = default;
};

// {id, name, uri, color, favorite, lastUsed}, null for absent values: the
// reply's form and each record of the file, written and read by one table.
// Read back, the last three may be absent (and the color and the last use
// null); the array form holds the values in that order.
const ipc::StoredSpec<SavedConnection>& stored_spec(std::type_identity<SavedConnection>);
inline const ipc::ReplySpec<SavedConnection>& reply_spec(std::type_identity<SavedConnection>) {
  return stored_spec(std::type_identity<SavedConnection>{}).writer();
}
SavedConnection json_sample(std::type_identity<SavedConnection>);
using ipc::replies::to_json;
// Parses the file's text: exactly one array of records; a known key given
// twice in a record rejects it. Errors: "json".
Result<std::vector<SavedConnection>> parse_saved_connections(std::string_view text);
// The written form: pretty-printed with two spaces, "[]" when empty, no
// final line break.
std::string format_saved_connections(const std::vector<SavedConnection>& list);

// Byte positions [start, end) of the user information, as
// mongo::ConnectionString reads it: from right after the first "://" to the
// last '@' before the first '/' that follows ("?" and "#" may stand in a
// password).
std::optional<std::pair<std::size_t, std::size_t>> find_userinfo(std::string_view uri);
// The connection string without its password, and the password (none when
// absent or empty). The ':' before a password is removed with it.
std::pair<std::string, std::optional<std::string>> split_password(std::string_view uri);
// Refuses a connection string whose password no rule here could find: one
// with no user information before its first "/" but an "@" after it in the
// database name or an option's name (a password holding "/"); an "@" in an
// option's value is the option's. Saving and connecting both apply it, so
// that a string is read the same way by both. Error:
// "mongo.invalidArgument", telling the user to percent-encode the password.
Status check_userinfo_encoded(std::string_view uri);
// Puts `password` after the user when the user information holds no ':';
// any other string comes back unchanged.
std::string insert_password(std::string_view uri, std::string_view password);
// True when the user information exists and is not empty.
bool has_user(std::string_view uri);

const SavedConnection* find_saved_connection(const std::vector<SavedConnection>& list, std::string_view id);

class SavedStore final : public vault::SavedConnectionsAccess {
 public:
  // The largest connections.json the store reads; a list of saved
  // connections is far smaller.
  static constexpr std::size_t kMaxFileBytes = 16 << 20;

  // `data_folder`: the application-data folder that holds "connections.json".
  // `files` must outlive the store (tests pass fault-injecting calls).
  SavedStore(std::filesystem::path data_folder, FileOps& files);

  // Creates the folder when needed. Errors: "io".
  Result<std::filesystem::path> connections_path() const;
  // A missing file is an empty list and is not created.
  // Errors: "io" (unreadable, not a regular file, over kMaxFileBytes, not
  // UTF-8), "json".
  Result<std::vector<SavedConnection>> load() const;
  // Replaces the file through "connections.json.tmp". Errors: "io".
  Status save(const std::vector<SavedConnection>& list);

  // Stores a record and settles its password in the vault; returns the
  // record as stored. Errors: "mongo.invalidArgument" from
  // check_userinfo_encoded (nothing is stored), "vault.locked",
  // "vault.missing", vault save errors (the store is then untouched), store
  // errors.
  Result<SavedConnection> save_connection_record(vault::VaultContents& vault, SavedConnection record,
                                                 bool keep_password);
  // Removes every record with the id, its vault secret and its legacy
  // credential entry.
  Status delete_saved_connection_record(vault::VaultContents& vault, std::string_view id);
  // The record with its password put back into `uri` where one is stored.
  // Errors: "conn.savedNotFound", "vault.locked", "vault.missing".
  Result<SavedConnection> saved_connection_with_password(vault::VaultContents& vault, std::string_view id);
  // Sets lastUsed of the record to now on `clock`'s time of day (the
  // Env's); an unknown id writes nothing.
  Status touch_last_used(std::string_view id, const Clock& clock);
  // Replaces records by id in place or appends them; returns their count.
  Result<std::size_t> merge_saved_connections(const std::vector<SavedConnection>& records);

  // What the vault needs for backups, restores and the legacy migration.
  Result<mg::Json> saved_connections_json() override;
  bool valid_saved_connections(const mg::Json& value) override;
  Result<std::size_t> merge_saved_connections_json(const mg::Json& records) override;

 private:
  // Reads need no lock: the file is only ever replaced whole.
  Result<std::vector<SavedConnection>> load_unlocked() const;
  Status save_unlocked(const std::vector<SavedConnection>& list) MG_REQUIRES(mutex_);

  std::filesystem::path folder_;
  FileOps& files_;
  // One load-change-write cycle at a time. It guards the file, not a
  // member, so only save_unlocked's rule is checked.
  Mutex mutex_;
};

}  // namespace mg::connections
