#pragma once
// StateRegistry: the managed states of the application, one per type.
//
// Start-up (app/run.cpp) registers the application's context (AppContext)
// and AppState; the door its host::DesktopShell (the window's, or the test
// host's); the setup hook (app/setup.cpp) first the Env (platform::Env: the
// clock, files, HTTP, programs and terminals every caller reaches the
// machine through), then AppPaths, the saved-connection
// store (SavedStore, and the vault's SavedConnectionsAccess onto it),
// VaultState, the shell's ShellState, the copilot's AiState and the
// ToolCatalogue it offers its model, the pattern capture's journal
// (mongo::ProfilerJournal) and the pattern report's server identities
// (analysis::ServerIdentities, held by the application's runtime). Command handlers take them by type through
// Invocation::state<T>("key"). A type is registered once; nothing is ever
// removed, so a state lives as long as the registry.
//
// Thread-safe: registration may happen on the main thread while tasks look
// states up on worker threads.

#include <memory>
#include <typeindex>
#include <unordered_map>

#include "core/mutex.hpp"

namespace mg::ipc {

class StateRegistry {
 public:
  // Registers `state` under its type. Returns false (and keeps the first)
  // when a state of that type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    WriteLock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // The registered state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    ReadLock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable SharedMutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_ MG_GUARDED_BY(mutex_);
};

}  // namespace mg::ipc
