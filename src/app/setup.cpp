#include "app/setup.hpp"

#include <memory>

#include "app/data_dir.hpp"

namespace mg::app {

Status setup_states(ipc::StateRegistry& states, const AppContext& context) {
  // The application-data folder, private to the user; nothing is registered
  // when it cannot be had.
  std::filesystem::path data_dir = TRY(resolve_data_dir(context.config.identifier));
  TRY(ensure_private_dir(data_dir));
  states.manage(std::make_shared<AppPaths>(AppPaths{data_dir}));
  // The vault (data_dir / "vault.bin") and the AI state (data_dir) register
  // here, in this order, then the MCP endpoint's start-up task is spawned.
  return {};
}

}  // namespace mg::app
