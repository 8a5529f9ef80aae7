/*
 * Keeps the last reported screen of each page in AiState's views and turns a screen into text for
 * the model. Writers go through page_entry, which drops entries of vanished pages and finds or
 * makes the right one; readers get a copy of the stored JSON. A counter in the same state, raised
 * on each use, orders the pages, so user_view_snapshot can pick the latest. From a view,
 * view_context_text builds one sentence and system_prompt_for_view sets it into the full
 * instruction.
 */
#include "ai/user_view.hpp"

#include "ai/ai_state.hpp"
#include "ai/handlers.hpp"
#include "ipc/page.hpp"

namespace mg::ai {
namespace {

using Json = mg::Json;

std::string_view language_name(std::string_view lang) {
  if (lang == "en") return "English";
  if (lang == "es") return "Spanish";
  if (lang == "zh") return "Simplified Chinese";
  // Any other code, the empty one included, falls through to this language.
  return "Brazilian Portuguese";
}

}  // namespace

// A view that is not an object, a missing key and a value that is not a string all give none, so
// callers need no checks of their own. An empty string is still returned as a value.
std::optional<std::string> view_text(const Json& view, const char* key) {
  if (!view.is_object()) return std::nullopt;
  auto it = view.find(key);
  if (it == view.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json user_view_snapshot(const AiState& ai) {
  return ai.views.with([](const PageViews& views) {
    const PageViews::Entry* last = nullptr;
    for (const auto& [key, entry] : views.pages) {
      // The entry under the null key has no page behind it, so its weak pointer always reads as
      // expired; the key test keeps it from being skipped. Entries of closed pages can linger
      // until the next write, hence the check here too.
      if (key != nullptr && entry.page.expired()) continue;
      if (last == nullptr || entry.used > last->used) last = &entry;
    }
    return last != nullptr ? last->view : Json(nullptr);
  });
}

// The pointer serves only as a map key and is not dereferenced.
Json page_view_snapshot(const AiState& ai, const ipc::Page* page) {
  return ai.views.with([&](const PageViews& views) {
    auto it = views.pages.find(page);
    return it != views.pages.end() ? it->second.view : Json(nullptr);
  });
}

namespace {

// The entry of `page`, made when it has none; the entries of pages that
// have gone are dropped first, so a new page at a freed address starts
// afresh. `made` tells whether the entry is new.
PageViews::Entry& page_entry(PageViews& views, const std::shared_ptr<ipc::Page>& page, bool& made) {
  // Must run before try_emplace: otherwise a new page at a reused address would find the old entry
  // and inherit its screen. The null entry is exempt, as in user_view_snapshot.
  std::erase_if(views.pages, [](const auto& item) { return item.first != nullptr && item.second.page.expired(); });
  auto [it, inserted] = views.pages.try_emplace(page.get());
  if (inserted) it->second.page = page;
  made = inserted;
  return it->second;
}

}  // namespace

void set_page_view(AiState& ai, const std::shared_ptr<ipc::Page>& page, Json view, bool used) {
  // Declared outside the callback so that the replaced screen, possibly a large JSON tree, is
  // destroyed only after with() has returned.
  Json old;
  ai.views.with([&](PageViews& views) {
    bool made = false;
    auto& entry = page_entry(views, page, made);
    old = std::exchange(entry.view, std::move(view));
    // The counter is raised before it is stored, so each use gets a higher number than the one
    // before. With pages at 4 and 5, a use of the first makes it 6 and the latest; a mere refresh
    // leaves the order alone.
    if (used || made) entry.used = ++views.clock;
  });
}

void note_page_used(AiState& ai, const std::shared_ptr<ipc::Page>& page) {
  ai.views.with([&](PageViews& views) {
    bool made = false;
    page_entry(views, page, made).used = ++views.clock;
  });
}

void set_user_view(AiState& ai, Json view) { set_page_view(ai, nullptr, std::move(view), true); }

std::optional<std::string> view_context_text(const Json& view) {
  auto name = view_text(view, "connectionName");
  // Without a connection name there is no sentence at all, even if a database is known;
  // system_prompt_for_view then puts in its own text.
  if (!name || name->empty()) return std::nullopt;
  auto db = view_text(view, "db");
  auto coll = view_text(view, "coll");
  if (coll && coll->empty()) coll.reset();
  std::string place;
  // A collection is named only together with its database; a collection alone falls through to the
  // plain connection. For db "shop", coll "orders" and connection "prod" without an id, the text
  // is: The user is looking at the collection shop.orders on connection "prod" (connection_id ?).
  if (db && !db->empty() && coll) {
    place = "the collection " + *db + "." + *coll + " on connection";
  } else if (db && !db->empty()) {
    place = "the database " + *db + " on connection";
  } else {
    place = "connection";
  }
  auto screen = view_text(view, "screen");
  std::string screen_part = screen && !screen->empty() ? ", screen \"" + *screen + "\"" : "";
  auto id = view_text(view, "connId");
  std::string conn_id = id && !id->empty() ? *id : "?";
  return "The user is looking at " + place + " \"" + *name + "\" (connection_id " + conn_id + ")" + screen_part + ".";
}

std::string system_prompt_for_view(const Json& view, std::string_view lang) {
  std::string sentence =
      view_context_text(view).value_or("No database screen is in focus; use list_connections when you need one.");
  std::string out =
      "You are the copilot built into Mossgate, a MongoDB client for DBAs and developers. You help explore data, "
      "write queries and aggregation pipelines, analyze execution plans, suggest indexes and diagnose performance.\n";
  out += sentence;
  out +=
      "\nGuidelines:\n"
      "- Call get_user_view to see exactly what is on screen (query, pipeline, documents, metrics) before answering "
      "about \"this\", \"this query\", etc.\n"
      "- You CANNOT delete anything (documents, collections, databases, indexes) nor use $out/$merge. If the user "
      "asks for a deletion, explain how to do it in the app's UI (which requires a typed confirmation) and, if "
      "useful, show the command for them to run.\n"
      "- Prefer explain, list_indexes and slow_operations to diagnose slowness; point out COLLSCAN, in-memory sorts "
      "and low selectivity.\n"
      "- Read and write actions may need the user's approval; if one is denied, don't retry it unless they ask.\n"
      "- When writing queries, use mongosh syntax in code blocks, ready to paste into the query bar.\n"
      "- Never expose passwords, tokens or connection strings.\n"
      "- Be concise. Use Markdown.\n"
      "- Answer in ";
  out += language_name(lang);
  out += ", the language of the user's interface.";
  return out;
}

// Command handlers (rows in ai/commands.cpp).

ipc::Answer<void> set_view_command(ipc::Invocation& in, SetViewArgs args) {
  auto ai = ARG(in.state<AiState>("ai"));
  // A report without the flag counts as no use, though a page's first report still does through
  // `made`.
  set_page_view(*ai, in.page(), std::move(args.view), args.used.value_or(false));
  return {};
}

}  // namespace mg::ai
