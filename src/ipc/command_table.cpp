/*
 * Keeps the commands in a map sorted by name. add() checks a row completely before storing it, so
 * a refused one leaves the table unchanged; find() and commands() hand out pointers into the map,
 * which later additions do not move.
 */
#include "ipc/command_table.hpp"

#include <set>
#include <stdexcept>

namespace mg::ipc {

const record::RecordSpec<NoArgs>& record_spec(std::type_identity<NoArgs>) {
  static const record::RecordSpec<NoArgs> spec{"NoArgs", {}};
  return spec;
}

void CommandTable::add(Command command) {
  if (commands_.contains(command.name)) throw std::logic_error("command added twice: " + command.name);
  std::set<std::string_view> seen;
  for (const std::string& arg : command.args) {
    if (!seen.insert(arg).second) throw std::logic_error("argument `" + arg + "` declared twice: " + command.name);
  }
  // Copied first, because the row itself is moved in the same call and would take its name along.
  std::string name = command.name;
  commands_.emplace(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

std::vector<const Command*> CommandTable::commands() const {
  std::vector<const Command*> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(&command);
  return out;
}

}  // namespace mg::ipc
