#pragma once
// The catalogue of database tools as the copilot (and the MCP endpoint)
// reaches it: registered by the setup hook as the application's
// ai::ToolCatalogue, so that ai::tool_catalogue(app) returns it.
//
// Stateless; any thread, calls in parallel.

#include <cstddef>
#include <memory>

#include "ai/tool_catalogue.hpp"

namespace mg::tools {

std::shared_ptr<ai::ToolCatalogue> make_database_tools();

// The tools of the copilot and of MCP agents run on threads of their own, at
// most this many at once, and so hold at most this many of a connection's
// pooled connections: the page's commands keep the rest.
inline constexpr std::size_t kToolWorkThreads = 16;

struct ToolWorkCounts {
  // Tool runs waiting for a thread or running.
  std::size_t in_flight = 0;
  // Threads of the tool work.
  std::size_t threads = 0;
};
// Right now (for tests and diagnostics; the values may change at once).
ToolWorkCounts tool_work_counts();

}  // namespace mg::tools
