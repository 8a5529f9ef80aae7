#pragma once
// CommandTable: every command the interface can call, declared once by name,
// mode, argument names and handler.
//
// Each subsystem lists its rows, and nothing else, in its own commands.cpp;
// the handlers live beside the code of their topic:
//
//   void register_vault_commands(ipc::CommandTable& table) {
//     table.add({"vault_status", Mode::sync, {}, vault_status_command});
//     table.add({"vault_unlock", Mode::task, {"password", "remember"}, vault_unlock_command});
//     ...
//   }
//
// and app/command_registry.cpp calls every register_<sub>_commands once at
// start-up. The table is filled before the first call and only read after.
//
// The argument names are the keys the page passes (managed states are not
// arguments). They are binding: a handler that reads a key its row does not
// declare is refused at the call, so the declared surface (printed by
// `mossgate --print-surface`) is what the handlers read.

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
  // The payload keys the handler reads, in the order it reads them.
  std::vector<std::string> args;
  Handler handler;
};

class CommandTable {
 public:
  // Adds a command. A name added twice, or an argument named twice, is a
  // programming error: throws std::logic_error at start-up.
  void add(Command command);
  // The command of exactly this name (byte for byte, case-sensitive), or null.
  const Command* find(std::string_view name) const;
  // Every name, in byte order.
  std::vector<std::string> names() const;
  // Every command, in byte order of the names.
  std::vector<const Command*> commands() const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace mg::ipc
