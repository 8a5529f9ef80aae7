#include "app/command_registry.hpp"

#include "ai/commands.hpp"
#include "analysis/commands.hpp"
#include "app/commands.hpp"
#include "connections/commands.hpp"
#include "data/commands.hpp"
#include "host/platform_commands.hpp"
#include "mcp/mcp_events.hpp"
#include "monitor/commands.hpp"
#include "query/commands.hpp"
#include "terminal/commands.hpp"
#include "transfer/commands.hpp"
#include "transfer/fence_waits.hpp"
#include "vault/commands.hpp"

namespace mg::app {

// Each subsystem declares its commands in its own commands.cpp and is called
// once here, one line per subsystem.
void register_all_commands(ipc::CommandTable& table, const AppContext& context) {
  host::register_platform_commands(table, context.identity.version.text());
  register_app_commands(table);
  vault::register_vault_commands(table);
  query::register_query_commands(table);
  connections::register_connection_commands(table);
  data::register_data_commands(table);
  monitor::register_monitor_commands(table);
  transfer::register_transfer_commands(table);
  terminal::register_terminal_commands(table);
  ai::register_ai_commands(table);
  analysis::register_analysis_commands(table);
}

// Each subsystem that emits events declares them beside its commands, one
// line per subsystem here.
void register_all_events(ipc::EventTable& table) {
  ipc::register_shared_events(table);
  monitor::register_monitor_events(table);
  ai::register_ai_events(table);
  mcp::register_mcp_events(table);
  transfer::register_transfer_events(table);
}

const ipc::EventTable& declared_events() {
  static const ipc::EventTable table = [] {
    ipc::EventTable events;
    register_all_events(events);
    return events;
  }();
  return table;
}

}  // namespace mg::app
