#pragma once
// What the user is looking at, as the interface reports it (`ai_set_view`),
// and the texts the model gets from it.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace mg::ai {

struct AiState;

// A copy of the stored view (null before the first `ai_set_view`).
mg::Json user_view_snapshot(const AiState& ai);
void set_user_view(AiState& ai, mg::Json view);

// "The user is looking at …" or none.
std::optional<std::string> view_context_text(const mg::Json& view);

// The copilot's system instruction for the current view and the interface
// language `lang`.
std::string system_prompt(const AiState& ai, std::string_view lang);
std::string system_prompt_for_view(const mg::Json& view, std::string_view lang);

}  // namespace mg::ai
