#pragma once
// What the user is looking at, as each page of the interface reports it
// (`ai_set_view`), and the texts the model gets from it.
//
// Every page has its own screen. A copilot turn reads the screen of the page
// that sent it; the MCP endpoint, which has no page, reads the screen of the
// page the user used last. A page counts as used when it sends a message to
// the copilot, when it reports its screen after an action of the user (a key
// or a click there: the page says so), and on its first report (the page was
// just opened). A report made only because live data on screen changed (a
// monitor's tick) is no use of the page.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace mg::ipc {
class Page;
}

namespace mg::ai {

struct AiState;

// The screen of the page the user used last (null before any report).
mg::Json user_view_snapshot(const AiState& ai);
// The screen `page` reported last (null when it reported none). A null
// page is the one of calls made without a page.
mg::Json page_view_snapshot(const AiState& ai, const ipc::Page* page);
// Stores `page`'s screen; `used`: the user acted on the page.
void set_page_view(AiState& ai, const std::shared_ptr<ipc::Page>& page, mg::Json view, bool used);
// The user used `page` (sent a message from it).
void note_page_used(AiState& ai, const std::shared_ptr<ipc::Page>& page);
// The screen of calls made without a page, counted as used.
void set_user_view(AiState& ai, mg::Json view);

// The text member `key` of a screen's report, or none.
std::optional<std::string> view_text(const mg::Json& view, const char* key);

// "The user is looking at …" or none.
std::optional<std::string> view_context_text(const mg::Json& view);

// The copilot's system instruction for `view` and the interface language
// `lang`.
std::string system_prompt_for_view(const mg::Json& view, std::string_view lang);

}  // namespace mg::ai
