#pragma once
// The setup hook: the second half of start-up, run once after the main
// window exists and before the first call is handled (on the main thread in
// the window; before the loopback host listens in --serve mode).
//
// It resolves and creates the application-data folder and registers the
// states that need it. A failure ends start-up.

#include "app/app_context.hpp"
#include "core/error.hpp"
#include "ipc/state_registry.hpp"

namespace mg::app {

Status setup_states(ipc::StateRegistry& states, const AppContext& context);

}  // namespace mg::app
