#pragma once
// What a call's run would refuse that can be read before it runs: every
// document argument the tool reads, parsed as the tool parses it, with what
// a server refuses in its filters and pipelines at every depth
// (server_rules.hpp), and the database and collection names it would send,
// checked by the driver layer's naming rules. Called before a call is shown
// for approval, so that nobody is asked to approve a call that can only
// fail.
//
// Pure; any thread.

#include <string_view>

#include "core/json.hpp"

#include "ai/tool_catalogue.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace mg::tools {

// The refusal the run of `name` would give for its arguments or its
// target's names, in the run's order (arguments before names). A
// cancelled `cancel` ends the checks between arguments with the stop text.
Status check_arguments_before_run(std::string_view name, const mg::Json& arguments, const ai::ToolTarget& target,
                                  const CancelToken& cancel);

}  // namespace mg::tools
