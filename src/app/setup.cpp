#include "app/setup.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "ai/agent/provider.hpp"
#include "ai/ai_state.hpp"
#include "analysis/patterns_report.hpp"
#include "app/data_dir.hpp"
#include "connections/saved_store.hpp"
#include "core/lifetime.hpp"
#include "core/timer_queue.hpp"
#include "mcp/activity_batch.hpp"
#include "mcp/server.hpp"
#include "mongo/client.hpp"
#include "monitor/capture_journal.hpp"
#include "state/unfinished_writes.hpp"
#include "terminal/shell_state.hpp"
#include "tools/database_tools.hpp"
#include "transfer/left_work_keeper.hpp"
#include "vault/secret_service_store.hpp"
#include "vault/vault_state.hpp"

namespace mg::app {
namespace {

// How long the exit waits for the terminal sessions' threads once their
// programs were killed (a terminal is closed 200 ms after its program ends).
constexpr std::chrono::milliseconds kShellStopWait{1000};
// How long the exit waits for the capture journal's tries to end.
constexpr std::chrono::milliseconds kJournalStopWait{300};

// The registrations of the states set up here as owners of the program's
// life (core/lifetime.hpp), undone with the states.
struct SetUpOwners {
  std::vector<OwnerRegistration> registrations;
};

SetUpOwners owners_of(const std::shared_ptr<terminal::ShellState>& shells, const std::shared_ptr<ai::AiState>& ai,
                      const std::shared_ptr<monitor::CaptureJournal>& journal) {
  SetUpOwners owners;
  // A copilot turn ends at its next wake-up once its stop is signalled.
  owners.registrations.push_back(register_owner(Owner{.name = "copilot turns",
                                                      .stage = EndStage::agents,
                                                      .cancel =
                                                          [ai] {
                                                            ai->running.with([](const auto& turns) {
                                                              for (const auto& turn : turns) {
                                                                if (turn.second.stop) turn.second.stop->signal();
                                                              }
                                                            });
                                                          },
                                                      .stop = {},
                                                      .bound = std::chrono::milliseconds(0),
                                                      .in_driver = {}}));
  // Then the journal's tries of open connections end, and are waited for
  // briefly: what is left stays in its file for the next run.
  owners.registrations.push_back(
      register_owner(Owner{.name = "capture journal",
                           .stage = EndStage::looks,
                           .cancel = {},
                           .stop = [journal](Deadline d) { return journal->stop(remaining(d)); },
                           .bound = kJournalStopWait,
                           .in_driver = {}}));
  owners.registrations.push_back(
      register_owner(Owner{.name = "terminal sessions",
                           .stage = EndStage::shells,
                           .cancel = {},
                           .stop = [shells](Deadline d) { return shells->stop(remaining(d)); },
                           .bound = kShellStopWait,
                           .in_driver = {}}));
  return owners;
}

}  // namespace

Result<SetupInputs> startup_inputs(const AppContext& context) {
  // The credential store's service name comes from the application id.
  vault::init_credential_service(context.config.identifier);
  SetupInputs inputs;
  inputs.data_dir = TRY(resolve_data_dir(context.config.identifier));
  inputs.credentials = std::make_unique<vault::SecretServiceStore>();
  inputs.env = platform::system_env();
  return inputs;
}

Result<std::unique_ptr<Runtime>> setup_states(ipc::StateRegistry& states, SetupInputs inputs) {
  const std::filesystem::path data_dir = inputs.data_dir;
  // The first Env registered is the one every caller uses (a test may have
  // registered its own before).
  states.manage(inputs.env ? std::move(inputs.env) : platform::system_env());
  const auto env = states.get<platform::Env>();
  TRY(ensure_private_dir(data_dir, *env->files));
  auto runtime = std::make_unique<Runtime>(env, data_dir);
  // The program's timer queue, on the Env's clock: the waits of long-lived
  // work (the monitors' samplers between their cycles, query-pattern
  // captures for their length, a stop waiting for its capture's end) run on
  // it and hold no thread. What waits on it must not own the states.
  states.manage(std::make_shared<TimerQueue>(env->clock, "mg-timers"));
  // The keeper of the work that jobs leave behind, which the transfer
  // commands hand their jobs; without its thread the program does not
  // start, as the exit would need one.
  TRY(runtime->left_work_started());
  states.manage(runtime->left_work());
  states.manage(std::make_shared<AppPaths>(AppPaths{data_dir}));
  // The saved connections, reached by the vault through its narrow access
  // interface, then the vault itself.
  auto saved = std::make_shared<connections::SavedStore>(data_dir, *env->files);
  states.manage(saved);
  states.manage<vault::SavedConnectionsAccess>(saved);
  states.manage(std::shared_ptr<vault::VaultState>(vault::vault_open_at_startup(
      data_dir / "vault.bin", *env->files, std::move(inputs.credentials), inputs.kdf, env->clock)));
  // The shell's settings and its mongosh download live in the data folder.
  auto shells = std::make_shared<terminal::ShellState>(data_dir);
  states.manage(shells);
  auto ai_state = ai::load_ai_state(data_dir, *env->files);
  // The settings commands restart the MCP endpoint through this.
  mcp::install_mcp_server(*ai_state);
  // The agents' calls on their way to the pages.
  states.manage(std::make_shared<mcp::ActivityBatch>());
  states.manage(ai_state);
  // What the servers of open connections say of themselves, for the
  // query-patterns report.
  states.manage(runtime->server_identities());
  // The time-outs on the first bytes of the model requests.
  states.manage(runtime->first_event_timers());
  // The options of the clients that connections open: their looks at lost
  // servers run on the runtime's threads, the work on their servers in its
  // work shares; their writes wait for and hold the application's fences,
  // which the handlers reach too.
  states.manage(std::make_shared<mongo::ClientOptions>(mongo::ClientOptions{
      .looks = runtime->looks(),
      .work = runtime->work(),
      .fences = runtime->fences(),
  }));
  states.manage(runtime->fences());
  // The program's own work that no client carries (the MCP endpoint's start).
  states.manage(runtime->work());
  // The database tools the copilot offers its model.
  states.manage<ai::ToolCatalogue>(tools::make_database_tools(runtime->tool_work()));
  // The profiler settings pattern captures replaced, until they are back.
  auto journal =
      std::make_shared<monitor::CaptureJournal>(data_dir / monitor::kCaptureJournalFile, *env->files, *env->clock);
  states.manage<mongo::ProfilerJournal>(journal);
  // What an earlier run's exit could not know, until the user has read it.
  states.manage(std::make_shared<state::UnfinishedWrites>(data_dir, *env->files, *env->clock));
  states.manage(std::make_shared<SetUpOwners>(owners_of(shells, ai_state, journal)));
  return runtime;
}

}  // namespace mg::app
