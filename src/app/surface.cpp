/*
 * Turns the command table and the declared events into a JSON listing of what the pages can call
 * and receive, and finds record names used for more than one shape. Both jobs walk the types of
 * command arguments, replies and event payloads. The listing gathers records by name, so it has
 * room for one shape per name; the conflict check keeps every distinct shape it meets. Nothing is
 * kept between calls.
 */
#include "app/surface.hpp"

#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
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

namespace {

// Adds the shapes of the records `type` reaches to `met`, by name; a record
// whose name and shape are met already is not followed again (a record may
// hold itself).
void collect_shapes(const ipc::shape::Type& type, std::map<std::string, std::set<std::string>>& met) {
  // Containers and unions are followed before the kind is tested, so a record inside a list or an
  // alternative is reached although the outer type is no record.
  if (type.element) collect_shapes(*type.element, met);
  for (const ipc::shape::Type& t : type.alternatives) collect_shapes(t, met);
  if (type.kind != ipc::shape::Kind::record) return;
  const ipc::shape::RecordShape shape = type.record->shape();
  mg::Json written = ipc::shape::to_json(shape);
  // The name is already the key in `met`; what is compared is the rest of the shape, as text.
  written.erase("name");
  // This ends the recursion: a record that holds itself adds its shape on the first visit, and the
  // second insert fails and returns. A different shape under the same name is still inserted and
  // followed.
  if (!met[type.record->name].insert(written.dump()).second) return;
  for (const ipc::shape::Member& m : shape.members) collect_shapes(m.type, met);
}

}  // namespace

std::vector<std::string> record_conflicts(const ipc::CommandTable& table) {
  std::map<std::string, std::set<std::string>> met;
  for (const ipc::Command* command : table.commands()) {
    if (command->arguments) collect_shapes(*command->arguments, met);
    if (command->reply) collect_shapes(*command->reply, met);
  }
  for (const ipc::Event* event : declared_events().events()) collect_shapes(event->payload, met);
  std::vector<std::string> out;
  for (const auto& [name, shapes] : met) {
    if (shapes.size() < 2) continue;
    auto first = shapes.begin();
    // The set is sorted, so `first` is the lowest text, not the first declared. Shapes A, B and C
    // under one name give two lines, B against A and C against A.
    for (auto other = std::next(first); other != shapes.end(); ++other) {
      out.push_back(name + ": " + *other + " differs from " + *first);
    }
  }
  return out;
}

mg::Json record_samples(const ipc::CommandTable& table) {
  using Json = mg::Json;
  Json out = Json::object();
  // The reply records the rows name, each with the sample beside its shape
  // (the parts a record holds already written, as text).
  for (const auto& [name, info] : declared_records(table)) {
    // A record without a sample gets no entry here, though the listing still gives its shape.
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
    // The key is left out when the command declares no argument type, and likewise for the reply
    // below.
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
    // Unions inside records are gathered here, so `unions` is complete only after this loop.
    for (const ipc::shape::Member& m : record.members) ipc::shape::collect_unions(m.type, unions);
    Json shape = ipc::shape::to_json(record);
    shape.erase("name");
    shapes[name] = std::move(shape);
  }
  out["shapes"] = std::move(shapes);
  Json named = Json::object();
  for (auto& [name, type] : unions) {
    // The key keeps the name, and only the copy in this local map is changed.
    type.name.clear();
    named[name] = type.text();
  }
  out["unions"] = std::move(named);
  return out;
}

std::string surface_text(const ipc::CommandTable& table) { return surface_listing(table).dump(2) + "\n"; }

}  // namespace mg::app
