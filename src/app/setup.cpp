#include "app/setup.hpp"

#include <memory>

#include "ai/ai_state.hpp"
#include "app/data_dir.hpp"
#include "connections/saved_store.hpp"
#include "mcp/server.hpp"
#include "monitor/capture_journal.hpp"
#include "terminal/shell_state.hpp"
#include "tools/database_tools.hpp"
#include "vault/secret_service_store.hpp"
#include "vault/vault_state.hpp"

namespace mg::app {

Result<SetupInputs> startup_inputs(const AppContext& context) {
  // The credential store's service name comes from the application id.
  vault::init_credential_service(context.config.identifier);
  SetupInputs inputs;
  inputs.data_dir = TRY(resolve_data_dir(context.config.identifier));
  inputs.credentials = std::make_unique<vault::SecretServiceStore>();
  inputs.env = platform::system_env();
  return inputs;
}

Status setup_states(ipc::StateRegistry& states, SetupInputs inputs) {
  const std::filesystem::path data_dir = inputs.data_dir;
  // The first Env registered is the one every caller uses (a test may have
  // registered its own before).
  states.manage(inputs.env ? std::move(inputs.env) : platform::system_env());
  const auto env = states.get<platform::Env>();
  TRY(ensure_private_dir(data_dir, *env->files));
  states.manage(std::make_shared<AppPaths>(AppPaths{data_dir}));
  // The saved connections, reached by the vault through its narrow access
  // interface, then the vault itself.
  auto saved = std::make_shared<connections::SavedStore>(data_dir, *env->files);
  states.manage(saved);
  states.manage<vault::SavedConnectionsAccess>(saved);
  states.manage(std::shared_ptr<vault::VaultState>(vault::vault_open_at_startup(
      data_dir / "vault.bin", *env->files, std::move(inputs.credentials), inputs.kdf, env->clock)));
  // The shell's settings and its mongosh download live in the data folder.
  states.manage(std::make_shared<terminal::ShellState>(data_dir));
  auto ai_state = ai::load_ai_state(data_dir, *env->files);
  // The settings commands restart the MCP endpoint through this.
  mcp::install_mcp_server(*ai_state);
  states.manage(ai_state);
  // The database tools the copilot offers its model.
  states.manage<ai::ToolCatalogue>(tools::make_database_tools());
  // The profiler settings pattern captures replaced, until they are back.
  states.manage<mongo::ProfilerJournal>(
      std::make_shared<monitor::CaptureJournal>(data_dir / monitor::kCaptureJournalFile, *env->files));
  return {};
}

}  // namespace mg::app
