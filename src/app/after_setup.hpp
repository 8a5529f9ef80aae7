#pragma once
// The start-up after the setup hook, written once: both doors of the
// program (the window and the loopback host) and the test harness call it,
// so that a test sees the application start as the program does.
//
// It registers the owners of the work the application's states start (the
// MCP endpoint, the monitors of open connections) for the program's end,
// tells the page of every writer's wait for the fence of writes whose caller
// stopped waiting ("fence-wait") and of the captures an earlier run left
// ("capture-left"), and starts the MCP endpoint when its settings say so.
// What it returns keeps the registrations and the announcement for as long
// as it lives: its holder keeps it until after the program's end, and drops
// it before the runtime (whose fences it watches).
//
// Thread-safety: called once per application, on the thread that set it up.

#include <vector>

#include "app/runtime.hpp"
#include "core/lifetime.hpp"
#include "ipc/app_handle.hpp"
#include "mongo/write_fence.hpp"

namespace mg::app {

// How the MCP endpoint is started: in the work shares, so that no door waits
// for its bind; or before start_after_setup returns, so that a harness's
// tests see only the events they cause.
enum class McpStart { in_background, before_return };

struct AfterSetup {
  std::vector<OwnerRegistration> owners;
  mongo::FenceWatch fence_waits;
};

// Never fails: the MCP endpoint's start says its own failure ("mcp-status").
[[nodiscard]] AfterSetup start_after_setup(const ipc::AppHandle& app, Runtime& runtime, McpStart mcp);

}  // namespace mg::app
