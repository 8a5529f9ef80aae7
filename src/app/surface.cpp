#include "app/surface.hpp"

#include "core/json.hpp"

#include "ipc/events.hpp"

namespace mg::app {

mg::Json surface_listing(const ipc::CommandTable& table) {
  using Json = mg::Json;
  Json commands = Json::array();
  // The table keeps its rows in byte order of their names.
  for (const ipc::Command* command : table.commands()) {
    Json row = Json::object();
    row["name"] = command->name;
    row["mode"] = command->mode == ipc::Mode::sync ? "sync" : "task";
    row["args"] = command->args;
    commands.push_back(std::move(row));
  }
  Json events = Json::array();
  for (std::string_view name : ipc::declared_events()) {
    Json row = Json::object();
    row["name"] = name;
    events.push_back(std::move(row));
  }
  Json out = Json::object();
  out["commands"] = std::move(commands);
  out["events"] = std::move(events);
  return out;
}

std::string surface_text(const ipc::CommandTable& table) { return surface_listing(table).dump(2) + "\n"; }

}  // namespace mg::app
