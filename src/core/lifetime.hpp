#pragma once
// The owners of the program's work, and how the program's end ends them.
//
// Every owner of threads or of work on a server (the jobs, the shared
// pool's calls, copilot turns, tool work, the monitors' samplers and looks,
// the capture journal, terminal sessions, the keeper of left work)
// registers once, with a name, the stage of the exit that ends it and its
// hooks; the registration is undone when the owner goes (OwnerRegistration
// is RAII). Most register where they are created: the work of one
// application (the tool work, the pool of its own work) by its runtime
// (app/runtime.hpp). The page's and the window's calls, the MCP
// endpoint and the open connections' monitors are still registered by
// start-up on their behalf, for the whole of run() (app/run.cpp):
//
//   registration_ = register_owner({.name = "jobs",
//                                   .stage = EndStage::jobs,
//                                   .cancel = [this] { cancel_all(); },
//                                   .stop = [this](Deadline d) { return wait_ended(d); },
//                                   .bound = 2s,
//                                   .in_driver = [this] { return running(); }});
//
// The program's exit, and the end of every test program and benchmark that
// starts such work, calls end_owners() and then
// end_process_if_driver_busy(): every owner is asked to end (cancel, in
// stage order, so that all of them end side by side), then each is stopped
// and waited for in stage order within its bound and the exit's deadline,
// then the exit waits until no registered thread may be inside the
// database driver. A thread still inside it when the deadline comes would
// meet the process's exit clean-up (the driver library's destructor tears
// its globals down, the crypto library's exit handler frees its state), so
// the process then ends without that clean-up.
//
// Thread-safety: every function may be called from any thread. A hook is
// never called after its registration has been undone: undoing waits for a
// hook of that owner under way, so a hook must not undo its own owner's
// registration.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"

namespace mg {

class Executor;

// The stages of the exit, in the order in which it ends them.
enum class EndStage {
  // The doors and the calls they let in, and the program's own work.
  calls,
  // Copilot turns and the tool work of agents.
  agents,
  // Transfer jobs and downloads.
  jobs,
  // The monitors' samplers and looks, pattern captures and their journal.
  looks,
  // Terminal sessions.
  shells,
  // Work a job let go of on its way (batches wholly sent).
  left_work,
};

// One owner, as it registers.
struct Owner {
  std::string name;
  EndStage stage = EndStage::calls;
  // Asks the work to end; returns at once. Empty: nothing to ask.
  std::function<void()> cancel;
  // Ends the work (cancel included) and waits for it until the deadline;
  // true when it has ended. Empty: the work ends by itself once cancelled.
  std::function<bool(Deadline)> stop;
  // The longest that `stop` is given.
  std::chrono::milliseconds bound{1000};
  // How many of its threads may be inside the database driver now (a
  // thread that only may be counts). Empty: none ever is.
  std::function<std::size_t()> in_driver;
};

class OwnerRegistration {
 public:
  OwnerRegistration() = default;
  OwnerRegistration(OwnerRegistration&& other) noexcept = default;
  OwnerRegistration& operator=(OwnerRegistration&& other) noexcept;
  OwnerRegistration(const OwnerRegistration&) = delete;
  OwnerRegistration& operator=(const OwnerRegistration&) = delete;
  // Undoes the registration, waiting for a hook of it under way.
  ~OwnerRegistration();

  struct Entry;

 private:
  friend OwnerRegistration register_owner(Owner owner);
  explicit OwnerRegistration(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  void reset();

  std::shared_ptr<Entry> entry_;
};

// Registers `owner` until the registration is destroyed.
[[nodiscard]] OwnerRegistration register_owner(Owner owner);

// The owner of a pool's running tasks (their count may be inside the
// driver); a task has no stop of its own, so the exit waits for it.
Owner pool_owner(std::string name, EndStage stage, const Executor& pool);

// Ends every registered owner as described above, by `deadline` at the
// latest. Returns how many threads may still be inside the driver.
std::size_t end_owners(Deadline deadline);

// The threads of every registered owner that may be inside the driver.
std::size_t threads_in_driver();

// The owners that count threads inside the driver now, by name (for a
// report of what held the exit).
std::vector<std::string> owners_in_driver();

// Returns when no registered thread may be inside the driver; otherwise
// ends the process here with `status`, its standard streams flushed,
// without the libraries' exit clean-up.
void end_process_if_driver_busy(int status);

}  // namespace mg
