/*
 * Keeps the saved connections in one JSON file and moves their passwords between connection
 * strings and the vault. What is read passes a size limit, a UTF-8 check and the JSON parser, and
 * then the member table in stored_spec, which also describes the written form. Changes to single
 * records load the list, edit it and write it back under mutex_, so that no writer overwrites
 * another's change. split_password and insert_password are the two halves of one rule: the first
 * takes the password out before a record is stored, the second puts it back at the same place.
 */
#include "connections/saved_store.hpp"

#include <cerrno>

#include "core/json.hpp"

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "ipc/decode.hpp"
#include "ipc/record.hpp"
#include "mongo/connection_string.hpp"

namespace mg::connections {
namespace {

// Replaces the record of the same id in place, or appends it.
void upsert(std::vector<SavedConnection>& list, const SavedConnection& record) {
  // Replacing in place keeps the record's position, which decides ties when the list is sorted for
  // display.
  for (auto& c : list) {
    if (c.id == record.id) {
      c = record;
      return;
    }
  }
  list.push_back(record);
}

using OrderedJson = mg::Json;

constexpr std::string_view kFileName = "connections.json";

}  // namespace

const ipc::StoredSpec<SavedConnection>& stored_spec(std::type_identity<SavedConnection>) {
  using namespace ipc::stored;
  using C = SavedConnection;
  using P = ipc::Presence;
  // The order of the members is part of the file format, because the array form is read by
  // position: moving one would give stored arrays another meaning. Members that may be left out
  // therefore stand last.
  static const ipc::StoredSpec<C> spec{
      "SavedConnection",
      {member("id", &C::id), member("name", &C::name), member("uri", &C::uri), member("color", &C::color, P::omissible),
       member("favorite", &C::favorite, P::omissible), member("lastUsed", &C::last_used, P::omissible)},
      ipc::StoredSpec<C>::Form::objects_or_arrays};
  return spec;
}

SavedConnection json_sample(std::type_identity<SavedConnection>) {
  return {"c1", "Shop", "mongodb://db1:27017/", "#3b82f6", true, 1765700000000};
}

namespace {

namespace decode = ipc::decode;
namespace record = ipc::record;

const ipc::StoredSpec<SavedConnection>& saved_connection_spec() {
  return stored_spec(std::type_identity<SavedConnection>{});
}

// One record of the list, or why it is refused.
decode::Decoded<SavedConnection> read_saved_connection(const OrderedJson& value, std::size_t index) {
  auto c = record::read_record(saved_connection_spec().reader(), value);
  if (c) return std::move(*c);
  // An array has no keys that could name the faulty value, so the message gives the position in
  // the list and all the expected keys instead.
  if (value.is_array()) {
    std::string keys;
    for (std::string_view key : saved_connection_spec().keys()) keys.append(keys.empty() ? "" : ", ").append(key);
    return std::unexpected("index " + std::to_string(index) + ": invalid value: sequence, expected [" + keys + "]");
  }
  return std::unexpected(record::failure_at(index, c.error()));
}

}  // namespace

std::optional<SavedConnection> SavedConnection::from_json(const OrderedJson& value) {
  // The index only serves the error text, which is dropped here.
  auto c = read_saved_connection(value, 0);
  if (!c) return std::nullopt;
  return std::move(*c);
}

Result<std::vector<SavedConnection>> parse_saved_connections(std::string_view text) {
  // The JSON parser would skip a byte-order mark; the file never has one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(AppError("json").with_detail("the file starts with a byte-order mark"));
  }
  // Known keys given twice in one record are refused; the parser itself
  // would silently keep one of them. Other keys may repeat, as they always
  // could in the files users have.
  OrderedJson root = TRY(parse_json_unique_keys(text, UniqueKeys{.depth = 2, .keys = saved_connection_spec().keys()}));
  if (!root.is_array()) return fail(json_error("expected an array of saved connections"));
  std::vector<SavedConnection> list;
  list.reserve(root.size());
  for (std::size_t i = 0; i < root.size(); ++i) {
    auto c = read_saved_connection(root[i], i);
    // One bad record refuses the whole list. Skipping it would let the next save write the file
    // without it.
    if (!c) return fail(json_error(c.error()));
    list.push_back(std::move(*c));
  }
  return list;
}

std::string format_saved_connections(const std::vector<SavedConnection>& list) { return OrderedJson(list).dump(2); }

std::optional<std::pair<std::size_t, std::size_t>> find_userinfo(std::string_view uri) {
  const mongo::ConnectionString read(uri);
  if (!read.has_userinfo()) return std::nullopt;
  return std::pair{read.userinfo_begin(), read.userinfo_end()};
}

std::pair<std::string, std::optional<std::string>> split_password(std::string_view uri) {
  const mongo::ConnectionString read(uri);
  auto password = read.password();
  if (!password) return {std::string(uri), std::nullopt};
  std::string stripped;
  stripped.append(uri.substr(0, read.userinfo_begin()));
  stripped.append(read.user());
  stripped.append(uri.substr(read.userinfo_end()));
  // For "ann:@db1" the ':' is dropped all the same, but no password is reported.
  if (password->empty()) return {std::move(stripped), std::nullopt};
  return {std::move(stripped), std::string(*password)};
}

std::string insert_password(std::string_view uri, std::string_view password) {
  const mongo::ConnectionString read(uri);
  if (!read.has_userinfo() || read.password()) return std::string(uri);
  std::string out;
  out.append(uri.substr(0, read.userinfo_end()));
  out.push_back(':');
  out.append(password);
  out.append(uri.substr(read.userinfo_end()));
  return out;
}

Status check_userinfo_encoded(std::string_view uri) {
  auto unclear = mongo::ConnectionString(uri).unclear_userinfo();
  if (!unclear) return {};
  return fail(AppError("mongo.invalidArgument").with_detail(std::move(*unclear)));
}

bool has_user(std::string_view uri) { return !mongo::ConnectionString(uri).userinfo().empty(); }

// The result points into `list`, so it is valid only while that list lives and is not changed;
// null when no record has the id.
const SavedConnection* find_saved_connection(const std::vector<SavedConnection>& list, std::string_view id) {
  for (const auto& c : list) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

SavedStore::SavedStore(std::filesystem::path data_folder, FileOps& files)
    : folder_(std::move(data_folder)), files_(files) {}

Result<std::filesystem::path> SavedStore::connections_path() const {
  // Every missing folder on the way is made private to the user, as the
  // application-data folder is at start-up; existing folders are left as
  // they are.
  if (auto made = make_private_folders(folder_, files_); !made) return fail(made.error().io());
  return folder_ / kFileName;
}

Result<std::vector<SavedConnection>> SavedStore::load() const { return load_unlocked(); }

Result<std::vector<SavedConnection>> SavedStore::load_unlocked() const {
  auto path = TRY(connections_path());
  auto text = read_file_bytes(path, kMaxFileBytes, files_);
  if (!text) {
    // Only a file that does not exist is an empty list: any other failure
    // must not let the next save replace a file that could not be read.
    if (text.error().err == ENOENT) return std::vector<SavedConnection>{};
    return fail(text.error().io());
  }
  if (!is_valid_utf8(*text)) return fail(AppError("io").with_detail("stream did not contain valid UTF-8"));
  return parse_saved_connections(*text);
}

Status SavedStore::save(const std::vector<SavedConnection>& list) {
  MutexLock lock(mutex_);
  return save_unlocked(list);
}

Status SavedStore::save_unlocked(const std::vector<SavedConnection>& list) {
  auto path = TRY(connections_path());
  // The temporary file lies beside the target, because a rename replaces a file in one step only
  // within one file system. Its name is fixed, so two writers at once would share it; mutex_
  // prevents that.
  auto temp = path;
  temp += ".tmp";
  // Flushed before the rename, so that a crash cannot leave an empty list
  // where the user's connections were.
  auto written = write_file_atomically(path, format_saved_connections(list), temp, files_);
  if (!written) return fail(written.error().io());
  return {};
}

Result<SavedConnection> SavedStore::save_connection_record(vault::VaultContents& vault, SavedConnection record,
                                                           bool keep_password) {
  // Checked before anything is changed: a password that cannot be located would otherwise be
  // written to the file as part of the string.
  TRY(check_userinfo_encoded(record.uri));
  auto [stripped, password] = split_password(record.uri);
  record.uri = std::move(stripped);
  // Ids beginning "ai:" name the API keys in the vault; such a record never
  // reads, replaces or removes one of them.
  if (vault::is_connection_secret_name(record.id)) {
    // A password in the string replaces the stored one. Without one, "ann@db1" keeps the stored
    // secret if keep_password is set and loses it if not; a string with no user loses it in both
    // cases.
    if (password) {
      TRY(vault.put_secret(record.id, SecretString(*password)));
    } else if (!(keep_password && has_user(record.uri))) {
      TRY(vault.remove_secret(record.id));
    }
  }
  // Taken only after the vault step, so a vault error returns with the file untouched, and held
  // from load to save, so a touch_last_used on another thread cannot be lost in between.
  MutexLock lock(mutex_);
  auto list = TRY(load_unlocked());
  upsert(list, record);
  TRY(save_unlocked(list));
  return record;
}

Status SavedStore::delete_saved_connection_record(vault::VaultContents& vault, std::string_view id) {
  {
    // The block releases the mutex before the vault is changed. The record goes before its secret,
    // so a failed file write leaves the connection complete with its password.
    MutexLock lock(mutex_);
    auto list = TRY(load_unlocked());
    // An id that is not in the list is no error; the file is rewritten with the same records.
    std::erase_if(list, [&](const SavedConnection& c) { return c.id == id; });
    TRY(save_unlocked(list));
  }
  if (vault::is_connection_secret_name(id)) {
    TRY(vault.remove_secret(id));
    // The entry named kVaultKeyAccount is spared, so that deleting a connection with that very id
    // cannot remove it.
    if (id != vault::kVaultKeyAccount) vault::delete_legacy_credential(vault.credential_store(), id);
  }
  return {};
}

Result<SavedConnection> SavedStore::saved_connection_with_password(vault::VaultContents& vault, std::string_view id) {
  auto list = TRY(load());
  const SavedConnection* found = find_saved_connection(list, id);
  if (found == nullptr) return fail("conn.savedNotFound");
  // A copy, so the password is put only into the returned record and never into a list that might
  // be saved.
  SavedConnection record = *found;
  if (has_user(record.uri)) {
    auto secret = TRY(vault.get_secret(id));
    if (secret && vault::is_connection_secret_name(id)) record.uri = insert_password(record.uri, secret->view());
  }
  return record;
}

Status SavedStore::touch_last_used(std::string_view id, const Clock& clock) {
  MutexLock lock(mutex_);
  auto list = TRY(load_unlocked());
  for (auto& c : list) {
    if (c.id == id) {
      c.last_used = clock.epoch_ms();
      return save_unlocked(list);
    }
  }
  return {};
}

Result<std::size_t> SavedStore::merge_saved_connections(const std::vector<SavedConnection>& records) {
  MutexLock lock(mutex_);
  auto list = TRY(load_unlocked());
  // When two records share an id the later one wins, yet both are counted in the result.
  for (const auto& record : records) upsert(list, record);
  TRY(save_unlocked(list));
  return records.size();
}

Result<mg::Json> SavedStore::saved_connections_json() { return OrderedJson(TRY(load())); }

bool SavedStore::valid_saved_connections(const mg::Json& value) {
  if (!value.is_array()) return false;
  for (const auto& record : value) {
    if (!SavedConnection::from_json(record)) return false;
  }
  return true;
}

Result<std::size_t> SavedStore::merge_saved_connections_json(const mg::Json& records) {
  std::vector<SavedConnection> list;
  // Every record is decoded before the merge starts, so one invalid record leaves the file as it
  // was.
  for (const auto& record : records) {
    auto c = SavedConnection::from_json(record);
    if (!c) return fail(json_error("invalid saved connection"));
    list.push_back(std::move(*c));
  }
  return merge_saved_connections(list);
}

}  // namespace mg::connections
