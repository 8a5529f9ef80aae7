#pragma once
// The MCP server's life cycle: started at start-up when the AI settings
// enable it, started again when its switch or port changes, stopped with the
// application. The outcome is kept in AiState's McpState and reported to the
// interface as "mcp-status" after every start, and when the server of the
// current start stops serving with an error ("mcp.serve").
//
// A change of the token needs no restart: the endpoint reads it for every
// request.

#include "ai/ai_state.hpp"
#include "ipc/app_handle.hpp"

namespace mg::mcp {

// Stops the running server (if any), clears the last error and counts the
// start; then, when the settings enable the endpoint, binds 127.0.0.1 at the
// configured port and serves. A port that cannot be bound is recorded as
// "mcp.bind" {port} with the system's text as detail. Emits "mcp-status" in
// every case; never fails. Blocks while the previous server winds down
// (about a second at most).
void start_mcp_server(const ipc::AppHandle& app);

// Stops the running server without starting another (the application is
// ending). No event.
void stop_mcp_server(const ipc::AppHandle& app);

// Makes `ai` restart the server through start_mcp_server when the settings
// commands change the switch or the port.
void install_mcp_server(ai::AiState& ai);

// Runs start_mcp_server once in the application's work shares (start-up).
void spawn_mcp_start(const ipc::AppHandle& app);

}  // namespace mg::mcp
