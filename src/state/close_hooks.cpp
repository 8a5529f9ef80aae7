/*
 * Keeps, for each connection id, a list of named callbacks and hands the whole list over once,
 * ordered for running. Registration goes through add_close_hook, which ties it to the connection
 * still being open; run_close_hooks then empties the list and calls the hooks without the table's
 * lock.
 */
#include "state/close_hooks.hpp"

#include <algorithm>
#include <utility>

#include "state/app_state.hpp"

namespace mg::state {

std::uint64_t CloseHooks::add(std::string_view conn_id, std::string name, CloseStage stage, CloseHook hook) {
  return table_.with([&](Table& table) {
    auto& list = table.hooks[std::string(conn_id)];
    // The replacement gets a new id and goes to the end of the list, so a later remove() with the
    // old id leaves it alone.
    std::erase_if(list, [&](const Entry& entry) { return entry.name == name; });
    const std::uint64_t id = table.next++;
    list.push_back(Entry{id, std::move(name), stage, std::move(hook)});
    return id;
  });
}

void CloseHooks::remove(std::string_view conn_id, std::uint64_t id) {
  table_.with([&](Table& table) {
    auto it = table.hooks.find(std::string(conn_id));
    if (it == table.hooks.end()) return;
    std::erase_if(it->second, [&](const Entry& entry) { return entry.id == id; });
    if (it->second.empty()) table.hooks.erase(it);
  });
}

std::vector<CloseHook> CloseHooks::take(std::string_view conn_id) {
  std::vector<Entry> taken = table_.with([&](Table& table) {
    std::vector<Entry> out;
    auto it = table.hooks.find(std::string(conn_id));
    if (it == table.hooks.end()) return out;
    out = std::move(it->second);
    table.hooks.erase(it);
    return out;
  });
  // Stable, so hooks of one stage keep their order of registration: monitor 1, capture 2, capture
  // 3 run as 2, 3, 1.
  std::ranges::stable_sort(taken, [](const Entry& a, const Entry& b) { return a.stage < b.stage; });
  std::vector<CloseHook> hooks;
  hooks.reserve(taken.size());
  for (Entry& entry : taken) hooks.push_back(std::move(entry.hook));
  return hooks;
}

std::optional<std::uint64_t> add_close_hook(AppState& state, std::string_view conn_id, std::string name,
                                            CloseStage stage, CloseHook hook) {
  // Added under the registry's read lock: the close removes the connection
  // under its write lock before it takes the hooks, so a hook added here is
  // either taken by it or refused.
  return state.connections.with_read([&](const auto& map) -> std::optional<std::uint64_t> {
    // The hooks' lock is taken inside the connections lock here, so code holding the hooks' lock
    // must not wait for the connections lock.
    if (!map.contains(std::string(conn_id))) return std::nullopt;
    return state.close_hooks.add(conn_id, std::move(name), stage, std::move(hook));
  });
}

void run_close_hooks(AppState& state, std::string_view conn_id) {
  for (const CloseHook& hook : state.close_hooks.take(conn_id)) hook();
}

}  // namespace mg::state
