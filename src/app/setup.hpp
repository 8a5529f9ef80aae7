#pragma once
// The setup hook: the second half of start-up, run once after the main
// window exists and before the first call is handled (on the main thread in
// the window; before the loopback host listens in --serve mode).
//
// It creates the application-data folder it is given and registers the
// states that live in it. Start-up gives it the resolved per-user folder and
// the Secret Service; tests give it a temporary folder and an in-memory
// credential store, so the application they call is built the same way.
// A failure ends start-up.

#include <filesystem>
#include <memory>

#include "app/app_context.hpp"
#include "app/runtime.hpp"
#include "core/error.hpp"
#include "ipc/state_registry.hpp"
#include "platform/env.hpp"
#include "vault/credential_store.hpp"
#include "vault/vault_file.hpp"

namespace mg::app {

struct SetupInputs {
  std::filesystem::path data_dir;
  std::unique_ptr<vault::CredentialStore> credentials;
  // The key-derivation cost of new vaults; tests lower it.
  vault::KdfParams kdf = vault::kDefaultKdfParams;
  // The machine as the program reaches it; empty: platform::system_env().
  std::shared_ptr<platform::Env> env;
};

// Start-up's inputs: the folder resolve_data_dir gives for the application
// id, the Secret Service and the machine's Env. Sets the credential service name from the id.
// Errors: "io" when no data folder can be resolved.
Result<SetupInputs> startup_inputs(const AppContext& context);

// Creates `inputs.data_dir` (private to the user) and registers the Env
// (which every caller takes its clock, files, HTTP client, process runner and
// terminal spawner from), the program's TimerQueue on the Env's clock (the
// waits of long-lived work), the runtime's keeper of left work (the start
// fails without its thread), AppPaths,
// the saved-connection store (also as the vault's SavedConnectionsAccess)
// and the vault, unlocked at once when a remembered key is found; then the
// shell state and the AI state (with the MCP endpoint's restart hook), each
// given the folder, and the tool catalogue over the runtime's tool work.
// The runtime's first-event timers are registered for the provider
// resolution.
// Returns the application's runtime (app/runtime.hpp), made from the Env,
// which the caller keeps until after the program's end (Runtime::end).
// Start-up goes on with start_after_setup (app/after_setup.hpp), which starts
// the MCP endpoint among the rest.
// Errors: "io" when the folder cannot be had; nothing is registered then.
Result<std::unique_ptr<Runtime>> setup_states(ipc::StateRegistry& states, SetupInputs inputs);

}  // namespace mg::app
