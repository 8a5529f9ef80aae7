#pragma once
// The catalogue of database tools as the copilot (and the MCP endpoint)
// reaches it: registered by the setup hook as the application's
// ai::ToolCatalogue, so that ai::tool_catalogue(app) returns it.
//
// Stateless; any thread, calls in parallel.

#include <memory>

#include "ai/tool_catalogue.hpp"

namespace mg::tools {

std::shared_ptr<ai::ToolCatalogue> make_database_tools();

}  // namespace mg::tools
