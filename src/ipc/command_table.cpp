#include "ipc/command_table.hpp"

#include <stdexcept>

namespace mg::ipc {

void CommandTable::add(std::string name, Mode mode, Handler handler) {
  if (commands_.contains(name)) throw std::logic_error("command added twice: " + name);
  Command command{name, mode, std::move(handler)};
  commands_.emplace(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

}  // namespace mg::ipc
