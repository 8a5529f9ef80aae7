#pragma once
// The catalogue of database tools as the copilot (and the MCP endpoint)
// reaches it: registered by the setup hook as the application's
// ai::ToolCatalogue, so that ai::tool_catalogue(app) returns it.
//
// Stateless; any thread, calls in parallel.

#include <chrono>
#include <cstddef>
#include <memory>

#include "ai/tool_catalogue.hpp"

namespace mg::tools {

std::shared_ptr<ai::ToolCatalogue> make_database_tools();

// The tools of the copilot and of MCP agents run on threads of their own,
// in a share for each: at most this many of each at once, so agents never
// keep the copilot's calls waiting, and together they hold at most twice
// this many of a connection's pooled connections: the page's commands keep
// the rest. At most kToolWorkQueue more of each wait for their turn.
inline constexpr std::size_t kToolWorkThreads = 16;
inline constexpr std::size_t kToolWorkQueue = 256;

struct ToolWorkCounts {
  // Tool runs waiting for a thread or running.
  std::size_t in_flight = 0;
  // Threads of the tool work.
  std::size_t threads = 0;
  // In flight for the copilot's turns, and for the agents.
  std::size_t copilot = 0;
  std::size_t agents = 0;
};
// Right now (for tests and diagnostics; the values may change at once).
ToolWorkCounts tool_work_counts();

// For the program's exit: refuses new tool runs, drops those waiting,
// cancels those running (their server calls end) and waits up to `bound`
// for them to end. True when none runs any more.
bool stop_tool_work(std::chrono::milliseconds bound);

}  // namespace mg::tools
