#include "connections/commands.hpp"

#include <nlohmann/json.hpp>

#include "connections/saved_commands.hpp"
#include "ipc/command_table.hpp"
#include "ipc/invocation.hpp"

namespace mg::connections {
namespace {

using ipc::Invocation;
using ipc::Reply;
namespace decode = ipc::decode;

// A boolean member that may be left out (then `fallback`); null is not a
// boolean and is refused like any other wrong type.
decode::Decoded<bool> defaulted_boolean(const decode::Json& object, std::string_view name, bool fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  return decode::boolean(*it);
}

decode::Decoded<SaveConnectionInput> decode_input(const decode::Json& value) {
  auto is_object = decode::object(value, "SaveConnectionInput");
  if (!is_object) return std::unexpected(is_object.error());
  const decode::Decoder<std::string> text = decode::text;
  SaveConnectionInput in;
  auto id = decode::optional_field(value, "id", text);
  if (!id) return std::unexpected(id.error());
  auto name = decode::field(value, "name", text);
  if (!name) return std::unexpected(name.error());
  auto uri = decode::field(value, "uri", text);
  if (!uri) return std::unexpected(uri.error());
  auto color = decode::optional_field(value, "color", text);
  if (!color) return std::unexpected(color.error());
  auto favorite = defaulted_boolean(value, "favorite", false);
  if (!favorite) return std::unexpected(favorite.error());
  auto keep = defaulted_boolean(value, "keepPassword", false);
  if (!keep) return std::unexpected(keep.error());
  in.id = std::move(*id);
  in.name = std::move(*name);
  in.uri = std::move(*uri);
  in.color = std::move(*color);
  in.favorite = *favorite;
  in.keep_password = *keep;
  return in;
}

Reply list_command(Invocation& in) {
  auto app = ARG(in.state<SavedStore>("app"));
  return to_json(TRY(list_saved_connections(*app)));
}

Reply get_uri_command(Invocation& in) {
  auto app = ARG(in.state<SavedStore>("app"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  auto id = ARG(in.text("id"));
  return TRY(get_saved_connection_uri(*app, *vault, id)).to_json();
}

Reply save_command(Invocation& in) {
  auto app = ARG(in.state<SavedStore>("app"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  auto input = ARG(in.record<SaveConnectionInput>("input", decode_input));
  return TRY(save_connection(*app, *vault, std::move(input))).to_json();
}

Reply delete_command(Invocation& in) {
  auto app = ARG(in.state<SavedStore>("app"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  auto id = ARG(in.text("id"));
  return TRY(delete_saved_connection(*app, *vault, id));
}

}  // namespace

void register_saved_connection_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add("list_saved_connections", Mode::sync, list_command);
  table.add("get_saved_connection_uri", Mode::sync, get_uri_command);
  table.add("save_connection", Mode::sync, save_command);
  table.add("delete_saved_connection", Mode::sync, delete_command);
}

}  // namespace mg::connections
