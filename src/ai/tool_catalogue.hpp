#pragma once
// The seam between the copilot and the database tools: the catalogue that a
// turn offers the model, argument validation, execution on a connection and
// the one-line summary of a call. The tools subsystem registers its
// catalogue as a managed state; until it does, a built-in catalogue offers
// the two tools that need no database (get_user_view, list_connections),
// which run_tool_call answers itself.
//
// Also the pure rules every caller shares: the approval class of a tool and
// the cut of a tool's output for the model.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "ai/agent/agent.hpp"
#include "ai/settings.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "ipc/app_handle.hpp"

namespace mg::mongo {
class Client;
}

namespace mg::ai {

struct ToolDefinition {
  std::string name;
  std::string description;
  mg::Json input_schema;
};

// What a tool call works on.
struct ToolTarget {
  std::string connection_id;
  std::optional<std::string> database;
  std::optional<std::string> collection;
};

class ToolCatalogue {
 public:
  virtual ~ToolCatalogue() = default;
  // The tools in catalogue order.
  virtual std::vector<ToolDefinition> definitions() const = 0;
  // Refuses arguments that must never run (writing stages, commands that
  // are not read-only); the same call always gives the same answer. A
  // cancelled `cancel` ends the checks between their steps (a huge
  // argument takes a while to read), refused with the stop text.
  virtual Status validate(std::string_view name, const mg::Json& arguments, const CancelToken& cancel) const = 0;
  // Runs a tool on the target connection; the output text or the error.
  virtual Result<std::string> execute(std::string_view name, const mg::Json& arguments,
                                      const std::shared_ptr<mongo::Client>& client, const ToolTarget& target,
                                      const ipc::AppHandle& app, const CancelToken& cancel) const = 0;
  // What a call needs that is known before it runs (a database, a
  // collection, arguments that parse), refused as the run would refuse it,
  // so that nobody is asked to approve a call that can only fail. `cancel`
  // as for validate.
  virtual Status check_before_run(std::string_view name, const mg::Json& arguments, const ToolTarget& target,
                                  const CancelToken& cancel) const;
  // The one-line summary of a call for the chat.
  virtual std::string summary(std::string_view name, const mg::Json& arguments, const mg::Json& view) const = 0;
  // What a call would run, for the user who approves it: one row
  // {"name", "value"} per argument except the target's three, each value in
  // full (texts as sent, anything else as indented JSON). A tool may add
  // what an absent argument means or shorten a long list with a "count".
  virtual mg::Json call_details(std::string_view name, const mg::Json& arguments) const;
  // A text of a call (a name, a value) as the user who approves it sees it:
  // the database tools write invisible and control characters as visible
  // escapes; the base shows it as it is.
  virtual std::string shown(std::string_view text) const { return std::string(text); }
  // Whether `name` is one of definitions(), compared byte for byte.
  virtual bool has_tool(std::string_view name) const;
};

// The registered catalogue, or the built-in one.
std::shared_ptr<const ToolCatalogue> tool_catalogue(const ipc::AppHandle& app);
std::shared_ptr<const ToolCatalogue> builtin_tool_catalogue();

// 0: never asks; 1: reads data; 2: writes. Names outside the lists are 1.
int tool_class(std::string_view name);
// Whether a call of `name` waits for the user's approval under `mode`.
bool asks_approval(std::string_view name, ApprovalMode mode);
// More than 16000 characters: the first 4000, a marker, the last 12000.
std::string truncate_tool_output(std::string_view text);
// Two-space indentation; the empty text when the value cannot be written.
std::string to_pretty_json(const mg::Json& value);
// Unicode white space runs collapsed, cut to 140 characters plus "…".
std::string one_line(std::string_view text);

using agent::json_depth;
using agent::kMaxArgumentDepth;

}  // namespace mg::ai
