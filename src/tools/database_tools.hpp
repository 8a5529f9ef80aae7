#pragma once
// The catalogue of database tools as the copilot (and the MCP endpoint)
// reaches it: registered by the setup hook as the application's
// ai::ToolCatalogue, so that ai::tool_catalogue(app) returns it; and the
// tool work, the threads its calls run on.
//
// Any thread, calls in parallel.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ai/tool_catalogue.hpp"
#include "core/executor.hpp"

namespace mg::tools {

class ToolWork;

// The catalogue, running every call on `work` (which it keeps).
std::shared_ptr<ai::ToolCatalogue> make_database_tools(std::shared_ptr<ToolWork> work);

// The tools of the copilot and of MCP agents run on threads of their own,
// in a share for each: at most this many of each at once, so agents never
// keep the copilot's calls waiting, and together they hold at most twice
// this many of a connection's pooled connections: the page's commands keep
// the rest. At most kToolWorkQueue more of each wait for their turn.
inline constexpr std::size_t kToolWorkThreads = 16;
inline constexpr std::size_t kToolWorkQueue = 256;

struct ToolWorkCounts {
  // Tool runs waiting for a thread or running.
  std::size_t in_flight = 0;
  // Threads of the tool work.
  std::size_t threads = 0;
  // In flight for the copilot's turns, and for the agents.
  std::size_t copilot = 0;
  std::size_t agents = 0;
};
// The work of the tools, on threads of its own, in two shares: the
// copilot's and the agents' (the MCP endpoint's, told by the caller of the
// thread that asks, core/executor.hpp). In each at most kToolWorkThreads
// run at once and further calls wait their turn, so agents never keep the
// user's copilot waiting; a call whose caller went before its turn never
// runs. The calls are grouped by connection: a connection with no call
// running always gets a place of its own, so tools waiting on a server
// that stopped answering never keep another server's tools waiting.
//
// One per application: the runtime (app/runtime.hpp) makes it, registers
// it as an owner of the program's life and shuts it down after the end; the
// catalogue holds a reference. Any thread; shutdown() never from one of its
// own tasks.
class ToolWork {
 public:
  ToolWork();
  ToolWork(const ToolWork&) = delete;
  ToolWork& operator=(const ToolWork&) = delete;
  ~ToolWork() = default;

  // Runs `task` for connection `connection` in the share of the calling
  // thread's caller, with `work` bound to its thread, unless `work` is
  // cancelled before its turn; why the share refused it, when it did.
  std::optional<Refusal> run(const CancelToken& work, std::string connection, std::move_only_function<void()> task);

  // For the program's end: refuses new tool runs, drops those waiting,
  // cancels those running (their server calls end) and waits up to `bound`
  // for them to end. True when none runs any more.
  bool stop(std::chrono::milliseconds bound);

  // Stops with no wait and joins the threads, waiting for the tasks still
  // running; after the program's end, from a thread of its own.
  void shutdown();

  // Right now (for tests and diagnostics; the values may change at once).
  ToolWorkCounts counts() const;

 private:
  Executor pool_;
  Share copilot_;
  Share agents_;
};

}  // namespace mg::tools
