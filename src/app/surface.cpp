#include "app/surface.hpp"

#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "app/command_registry.hpp"
#include "ipc/events.hpp"
#include "ipc/json_text.hpp"

namespace mg::app {

std::map<std::string, std::shared_ptr<const ipc::shape::RecordInfo>> declared_records(const ipc::CommandTable& table) {
  std::map<std::string, std::shared_ptr<const ipc::shape::RecordInfo>> out;
  for (const ipc::Command* command : table.commands()) {
    if (command->arguments) ipc::shape::collect_records(*command->arguments, out);
    if (command->reply) ipc::shape::collect_records(*command->reply, out);
  }
  for (const ipc::Event* event : declared_events().events()) ipc::shape::collect_records(event->payload, out);
  return out;
}

mg::Json record_samples(const ipc::CommandTable& table) {
  using Json = mg::Json;
  Json out = Json::object();
  // The reply records the rows name, each with the sample beside its shape
  // (the parts a record holds already written, as text).
  for (const auto& [name, info] : declared_records(table)) {
    if (info->sample) out[name] = ipc::materialize(info->sample());
  }
  return out;
}

mg::Json surface_listing(const ipc::CommandTable& table) {
  using Json = mg::Json;
  Json commands = Json::array();
  // The table keeps its rows in byte order of their names.
  for (const ipc::Command* command : table.commands()) {
    Json row = Json::object();
    row["name"] = command->name;
    row["mode"] = command->mode == ipc::Mode::sync ? "sync" : "task";
    row["args"] = command->args;
    if (command->arguments) row["arguments"] = command->arguments->text();
    if (command->reply) row["reply"] = command->reply->text();
    commands.push_back(std::move(row));
  }
  Json events = Json::array();
  // The table keeps its events in byte order of their names.
  for (const ipc::Event* event : declared_events().events()) {
    Json row = Json::object();
    row["name"] = event->name;
    row["payload"] = event->payload.text();
    events.push_back(std::move(row));
  }
  Json out = Json::object();
  out["commands"] = std::move(commands);
  out["events"] = std::move(events);
  out["records"] = record_samples(table);
  Json shapes = Json::object();
  std::map<std::string, ipc::shape::Type> unions;
  for (const ipc::Command* command : table.commands()) {
    if (command->reply) ipc::shape::collect_unions(*command->reply, unions);
  }
  for (const auto& [name, info] : declared_records(table)) {
    ipc::shape::RecordShape record = info->shape();
    for (const ipc::shape::Member& m : record.members) ipc::shape::collect_unions(m.type, unions);
    Json shape = ipc::shape::to_json(record);
    shape.erase("name");
    shapes[name] = std::move(shape);
  }
  out["shapes"] = std::move(shapes);
  Json named = Json::object();
  for (auto& [name, type] : unions) {
    type.name.clear();
    named[name] = type.text();
  }
  out["unions"] = std::move(named);
  return out;
}

std::string surface_text(const ipc::CommandTable& table) { return surface_listing(table).dump(2) + "\n"; }

}  // namespace mg::app
