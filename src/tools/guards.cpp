#include "tools/guards.hpp"

#include <string>

#include "ai/text.hpp"
#include "bson/elements.hpp"
#include "core/ascii.hpp"
#include "query/shell_syntax.hpp"
#include "tools/arguments.hpp"
#include "tools/tool_error.hpp"

namespace mg::tools {
namespace {

Status check_pipeline(const mg::Json& arguments) {
  auto text = tool_arg_text(arguments, "pipeline");
  if (!text || ai::is_blank(*text)) return {};
  auto stages = TRY(query::parse_shell_pipeline(*text));
  return reject_write_stages(stages);
}

Status check_read_command(const mg::Json& arguments) {
  auto command = TRY(query::parse_shell_object(tool_arg_text(arguments, "command").value_or("")));
  std::string name = command.empty() ? std::string() : command[0].first;
  if (is_read_only_command(name)) return {};
  std::string names;
  for (auto allowed : kReadOnlyCommands) {
    if (!names.empty()) names += ", ";
    names += allowed;
  }
  return fail(tool_message("Command '" + name + "' is not allowed: read-only commands only (" + names + ")."));
}

// The fields a tool builds from its own arguments; options that set one
// would run something other than what the call shows.
Status check_options(const mg::Json& arguments, std::string_view field, std::string_view source) {
  auto options = TRY(tool_arg_document(arguments, "options"));
  if (!options || !bson::find(options->view(), field)) return {};
  return fail(
      tool_message("'options' may not set '" + std::string(field) + "'; pass it as '" + std::string(source) + "'."));
}

// What the user approves is what runs: a key that typed text repeats shows
// twice on the approval card while only its last value would run. Text that
// does not parse is left to the tool, which reports the parser's error.
Status check_repeated_keys(const mg::Json& arguments, const CancelToken& cancel) {
  for (std::string_view name : kTypedTextArguments) {
    if (cancel.is_cancelled()) return fail(tool_message(std::string(kStoppedText)));
    const mg::Json* member = tool_arg(arguments, name);
    if (member == nullptr || !member->is_string()) continue;
    auto repeated = query::first_repeated_key(member->get_ref<const std::string&>());
    if (repeated && *repeated) {
      return fail(tool_message("'" + std::string(name) + "' repeats the key '" + **repeated +
                               "'; only its last value would run. Send each key once."));
    }
  }
  return {};
}

}  // namespace

bool is_read_only_command(std::string_view name) {
  for (auto allowed : kReadOnlyCommands) {
    if (equals_ascii_nocase(name, allowed)) return true;
  }
  return false;
}

Status reject_write_stages(std::span<const query::Document> stages) {
  for (const auto& stage : stages) {
    if (stage.find("$out") != nullptr || stage.find("$merge") != nullptr) {
      return fail(tool_message(std::string(kWriteStageRefusal)));
    }
  }
  return {};
}

Status validate_tool_call(std::string_view name, const mg::Json& arguments, const CancelToken& cancel) {
  TRY(check_repeated_keys(arguments, cancel));
  if (cancel.is_cancelled()) return fail(tool_message(std::string(kStoppedText)));
  if (name == "aggregate" || name == "explain") return check_pipeline(arguments);
  if (name == "run_read_command") return check_read_command(arguments);
  if (name == "create_index") return check_options(arguments, "key", "keys");
  if (name == "create_collection") return check_options(arguments, "create", "collection");
  return {};
}

}  // namespace mg::tools
