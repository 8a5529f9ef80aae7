#pragma once
// What a connection's close runs: the subsystems that keep work on an open
// connection (the performance monitor, a query-pattern capture) register a
// hook under the connection's id, and the disconnect command
// (connections::disconnect) runs them once the connection has left the
// registry, so that it needs to know none of their work: it takes only the
// connection's monitor out of the application state with the connection,
// under one lock, so that no monitor of it starts afterwards, and the
// monitor's hook ends it.
//
// Hooks run on the closing thread, by stage (captures before the monitor
// that feeds them), each at most once; a hook registered for a connection
// that is no longer open is refused. A hook may make server calls on the
// closing connection's client, which is still usable while they run.
//
// Thread-safety: everything from any thread. The hooks' lock is held only
// for a map operation, never while a hook runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "core/name_table.hpp"

namespace mg::state {

struct AppState;

// The order in which a connection's hooks run: lower first.
enum class CloseStage { capture = 0, monitor = 1 };

using CloseHook = std::function<void()>;

class CloseHooks {
 public:
  // Registers `hook` for `conn_id` under `name`, replacing a hook of that
  // name. Returns its id, for remove().
  std::uint64_t add(std::string_view conn_id, std::string name, CloseStage stage, CloseHook hook);
  // Drops the hook `id` of `conn_id` if it is still registered.
  void remove(std::string_view conn_id, std::uint64_t id);
  // Takes every hook of `conn_id`, in the order they are to run.
  std::vector<CloseHook> take(std::string_view conn_id);

 private:
  struct Entry {
    std::uint64_t id = 0;
    std::string name;
    CloseStage stage = CloseStage::capture;
    CloseHook hook;
  };
  struct Table {
    std::uint64_t next = 1;
    NameMap<std::vector<Entry>> hooks;
  };
  Guarded<Table> table_;
};

// Registers `hook` (see CloseHooks::add) while `conn_id` is open; none when
// it is not (the hook is then never run).
std::optional<std::uint64_t> add_close_hook(AppState& state, std::string_view conn_id, std::string name,
                                            CloseStage stage, CloseHook hook);

// Runs the hooks of `conn_id`, in order; called by the close of the
// connection once it has left the registry.
void run_close_hooks(AppState& state, std::string_view conn_id);

}  // namespace mg::state
