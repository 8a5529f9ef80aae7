/*
 * Lists, saves, deletes and looks up saved connections, and completes a connection string with its
 * stored password. The handlers at the end fetch the store and the vault from the invocation and
 * pass them to the plain functions above, which need no invocation. Where both are used under
 * lock, the vault's lock is taken first and the store takes its own mutex inside it; keep that
 * order, since the reverse could deadlock.
 */
#include "connections/saved_commands.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "core/json.hpp"

#include "connections/handlers.hpp"
#include "core/uuid.hpp"
#include "ipc/record.hpp"
#include "mongo/connection_string.hpp"

namespace mg::connections {
namespace {

// Decodes one code point at a time, because white space outside ASCII takes several bytes. Empty
// text gives false. U8_NEXT sets c below zero for malformed UTF-8, which counts as visible, so
// such a name is kept.
bool has_visible_character(std::string_view text) {
  int32_t i = 0;
  auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): inside ICU's own macro
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

}  // namespace

const ipc::ReplySpec<SavedUri>& reply_spec(std::type_identity<SavedUri>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<SavedUri> spec{
      "SavedUri", {field("uri", &SavedUri::uri), field("hasPassword", &SavedUri::has_password)}};
  return spec;
}

SavedUri json_sample(std::type_identity<SavedUri>) { return {"mongodb://ann@db1:27017/", true}; }

Result<SavedConnection> save_connection(SavedStore& app, vault::VaultState& state, SaveConnectionInput input) {
  std::optional<std::int64_t> last_used;
  if (input.id) {
    // A store that cannot be read here is reported by the write below.
    if (auto list = app.load(); list) {
      // The input has no field for the last use, so it is carried over from the stored record;
      // otherwise each edit would turn the connection into a never-used one.
      if (const auto* found = find_saved_connection(*list, *input.id)) last_used = found->last_used;
    }
  }
  // Must come before input.uri is moved into the record below, as the default name is read from
  // it.
  std::string name = has_visible_character(input.name) ? input.name : default_connection_name(input.uri);
  // Held until the store has both settled the password and written the file, so the two steps act
  // on one state of the vault.
  auto vault = state.lock();
  SavedConnection record;
  record.id = input.id ? *input.id : uuid_v4();
  record.name = std::move(name);
  record.uri = std::move(input.uri);
  record.color = std::move(input.color);
  record.favorite = input.favorite;
  record.last_used = last_used;
  return app.save_connection_record(*vault, std::move(record), input.keep_password);
}

Result<mg::Json> delete_saved_connection(SavedStore& app, vault::VaultState& state, std::string_view id) {
  auto vault = state.lock();
  TRY(app.delete_saved_connection_record(*vault, id));
  return mg::Json(nullptr);
}

Result<std::vector<SavedConnection>> list_saved_connections(SavedStore& app) {
  auto list = TRY(app.load());
  // Each rule decides only when the two records differ in it, and equal records give false both
  // ways, as the sort requires. A favourite used at 100, a favourite never used and another record
  // used at 900 come out in just that order. The stable sort leaves ties in store order.
  std::stable_sort(list.begin(), list.end(), [](const SavedConnection& a, const SavedConnection& b) {
    if (a.favorite != b.favorite) return a.favorite;
    if (a.last_used.has_value() != b.last_used.has_value()) return a.last_used.has_value();
    if (a.last_used && b.last_used) return *a.last_used > *b.last_used;
    return false;
  });
  return list;
}

// The string is returned as stored, and the flag only says whether the vault has a secret for it.
// The vault is not locked for a string without a user, since no password could be put into it.
Result<SavedUri> get_saved_connection_uri(SavedStore& app, vault::VaultState& state, std::string_view id) {
  auto list = TRY(app.load());
  const auto* found = find_saved_connection(list, id);
  if (found == nullptr) return fail("conn.savedNotFound");
  SavedUri out{found->uri, false};
  if (has_user(found->uri) && vault::is_connection_secret_name(id)) {
    auto vault = state.lock();
    out.has_password = vault->has_secret(id);
  }
  return out;
}

std::string default_connection_name(std::string_view uri) {
  // The password is cut out first, so that it cannot end up in a name that is shown and stored.
  const std::string stripped = split_password(uri).first;
  return std::string(mongo::ConnectionString(stripped).host_list());
}

Result<std::string> resolve_connection_uri(vault::VaultState& state, std::string uri,
                                           const std::optional<std::string>& saved_id) {
  if (!saved_id) return uri;
  // A password typed into the string wins over the stored one, and the vault is not asked at all.
  if (split_password(uri).second) return uri;
  if (!has_user(uri)) return uri;
  auto vault = state.lock();
  // A vault error ends the call here, rather than letting the connection go ahead without its
  // password. The id is checked before the secret is used, so an id that names an API key never
  // puts that key into a connection string.
  auto secret = TRY(vault->get_secret(*saved_id));
  if (!secret || !vault::is_connection_secret_name(*saved_id)) return uri;
  return insert_password(uri, secret->view());
}

// Command handlers (rows in connections/commands.cpp) and their argument
// records.

namespace decode = ipc::decode;
namespace record = ipc::record;

namespace {

// Either flag may be left out; null is no boolean and is refused.
const record::RecordSpec<SaveConnectionInput>& save_input_spec() {
  static const record::RecordSpec<SaveConnectionInput> spec{
      "SaveConnectionInput",
      {
          record::optional("id", &SaveConnectionInput::id, decode::text),
          record::required("name", &SaveConnectionInput::name, decode::text),
          record::required("uri", &SaveConnectionInput::uri, decode::text),
          record::optional("color", &SaveConnectionInput::color, decode::text),
          record::defaulted("favorite", &SaveConnectionInput::favorite, decode::boolean),
          record::defaulted("keepPassword", &SaveConnectionInput::keep_password, decode::boolean),
      }};
  return spec;
}

}  // namespace

const record::RecordSpec<SavedIdArgs>& record_spec(std::type_identity<SavedIdArgs>) {
  static const record::RecordSpec<SavedIdArgs> spec{"SavedIdArgs",
                                                    {record::required("id", &SavedIdArgs::id, decode::text)}};
  return spec;
}

const record::RecordSpec<SaveConnectionArgs>& record_spec(std::type_identity<SaveConnectionArgs>) {
  static const record::RecordSpec<SaveConnectionArgs> spec{
      "SaveConnectionArgs",
      {record::required("input", &SaveConnectionArgs::input, record::decoder(save_input_spec()))}};
  return spec;
}

using ipc::Answer;
using ipc::Invocation;

Answer<std::vector<SavedConnection>> list_saved_connections_command(Invocation& in) {
  auto app = ARG(in.state<SavedStore>("app"));
  return list_saved_connections(*app);
}

Answer<SavedUri> get_saved_connection_uri_command(Invocation& in, const SavedIdArgs& args) {
  auto app = ARG(in.state<SavedStore>("app"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  return get_saved_connection_uri(*app, *vault, args.id);
}

Answer<SavedConnection> save_connection_command(Invocation& in, SaveConnectionArgs args) {
  auto app = ARG(in.state<SavedStore>("app"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  return save_connection(*app, *vault, std::move(args.input));
}

Answer<void> delete_saved_connection_command(Invocation& in, const SavedIdArgs& args) {
  auto app = ARG(in.state<SavedStore>("app"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  // The null on success carries nothing, so only a failure is passed on.
  TRY(delete_saved_connection(*app, *vault, args.id));
  return {};
}

}  // namespace mg::connections
