#pragma once
// CommandTable: every command the interface can call, declared once by name,
// mode and handler.
//
// Each subsystem adds its rows in its own commands.cpp:
//
//   void register_vault_commands(ipc::CommandTable& table) {
//     table.add("vault_status", ipc::Mode::sync, vault_status_command);
//     ...
//   }
//
// and app/command_registry.cpp calls every register_<sub>_commands once at
// start-up. The table is filled before the first call and only read after.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::ipc {

// sync: runs to completion on the thread that delivers the call (the window's
// main thread, or an HTTP worker). task: runs as one job on the shared
// executor; arguments are extracted inside the job.
enum class Mode { sync, task };

using Handler = std::function<Reply(Invocation&)>;

struct Command {
  std::string name;
  Mode mode;
  Handler handler;
};

class CommandTable {
 public:
  // Adds a command. A name added twice is a programming error: throws
  // std::logic_error at start-up.
  void add(std::string name, Mode mode, Handler handler);
  // The command of exactly this name (byte for byte, case-sensitive), or null.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace mg::ipc
