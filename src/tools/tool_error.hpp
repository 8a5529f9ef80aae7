#pragma once
// How a tool's failure travels. The model reads every failure as one text:
// an AppError (parser, driver, "conn.notConnected", analysis) by its text
// form, and the tools' own refusals as English sentences. Both travel as an
// AppError through the copilot's catalogue seam; a refusal is an AppError
// whose code is the sentence itself, without parameters or detail, so its
// text form is exactly the sentence. Such errors never reach the interface
// as error records: the tool-call road turns them into the call's text.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mg::tools {

using ToolResult = Result<std::string>;

// A refusal of the tools themselves, read by the model as `sentence`.
inline AppError tool_message(std::string sentence) { return AppError(std::move(sentence)); }

// The text the model reads for a failure.
inline std::string tool_error_text(const AppError& error) { return error.to_text(); }

inline constexpr std::string_view kPassDatabase = "Pass 'database' (the user has no database open).";
inline constexpr std::string_view kPassCollection = "Pass 'collection' (the user has no collection open).";
// A call whose wait was abandoned (the turn stopped, the agent went away);
// what it already changed on the server stays.
inline constexpr std::string_view kStoppedText = "Stopped before the tool answered.";

}  // namespace mg::tools
