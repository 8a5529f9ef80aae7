#pragma once
// The catalogue of the twenty database tools: each tool's name, the
// description written for the model and the JSON Schema of its arguments.
// The only place where these texts and schemas exist; the executor and the
// guards know the tools by these names.
//
// Pure functions without shared state; any thread.

#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "ai/tool_catalogue.hpp"

namespace mg::tools {

using ToolSpec = ai::ToolDefinition;

// The twenty tools in catalogue order; a new list at every call.
std::vector<ToolSpec> tool_catalogue();

// {"connection_id", "database", "collection"} property definitions.
mg::Json common_tool_properties();

// {"type": "object", "properties": common then own, "required": [...],
// "additionalProperties": false}. An own property named like a common one
// replaces it in place; own properties that are not an object add nothing.
mg::Json tool_schema(const mg::Json& own_properties, std::initializer_list<std::string_view> required);

// True when `name` is a catalogue name, compared byte for byte.
bool tool_exists(std::string_view name);

}  // namespace mg::tools
