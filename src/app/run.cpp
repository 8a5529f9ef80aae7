#include "app/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/after_setup.hpp"
#include "app/app_context.hpp"
#include "app/command_registry.hpp"
#include "app/data_dir.hpp"
#include "app/memory_settings.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "app/surface.hpp"
#include "app/update_check.hpp"
#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/lifetime.hpp"
#include "core/mutex.hpp"
#include "core/owned_thread.hpp"
#include "core/system_text.hpp"
#include "host/bridge.hpp"
#include "host/desktop_shell.hpp"
#include "host/http_door.hpp"
#include "host/start_failure.hpp"
#include "host/window_door.hpp"
#include "ipc/dispatcher.hpp"
#include "mongo/client.hpp"
#include "platform/env.hpp"
#include "state/app_state.hpp"

namespace mg::app {
namespace {

constexpr std::size_t kContextStack = 8u << 20;
// How long a signalled exit waits for the host to finish what it is doing.
constexpr std::chrono::seconds kExitGrace{3};
// How long the exit waits for the page's and the window's calls once they
// are cancelled, and for the tool work of agents and the copilot.
constexpr std::chrono::milliseconds kCallsStopWait{1000};
// The exit's own waits end this long before its grace does, so that it
// finishes by itself rather than by the watchdog.
constexpr std::chrono::milliseconds kExitMargin{250};

// Ends the process if an orderly exit takes longer than its grace (a
// command may run up to its time limit, a server may not answer). Its
// thread is made at start and waits to be armed, so that the exit never
// needs a new thread; it does nothing else, and when the exit finishes in
// time (the watchdog is destroyed last) it is told so and joined. Without
// its thread (the system made none) the exit still ends within its bound:
// each of its waits has its own.
class ExitWatchdog {
 public:
  ExitWatchdog() = default;
  ~ExitWatchdog() { finish(); }
  ExitWatchdog(const ExitWatchdog&) = delete;
  ExitWatchdog& operator=(const ExitWatchdog&) = delete;

  // Makes the watchdog's thread; false when the system made none.
  bool start() {
    auto started = OwnedThread::start("mg-exit-watch", [this] { watch(); });
    if (!started) return false;
    thread_ = std::move(*started);
    thread_.set_stop([this] { finish(); });
    return true;
  }

  // Ends the process with `status` (what the exit would have returned)
  // when it is not finished within `grace`.
  void arm(std::chrono::milliseconds grace, int status) {
    {
      MutexLock lock(mutex_);
      armed_ = Armed{grace, status};
    }
    changed_.notify_all();
  }

 private:
  struct Armed {
    std::chrono::milliseconds grace;
    int status;
  };

  void finish() {
    {
      MutexLock lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  void watch() {
    MutexLock lock(mutex_);
    changed_.wait(mutex_, [this]() MG_REQUIRES(mutex_) { return finished_ || armed_.has_value(); });
    if (finished_) return;
    const Armed armed = *armed_;
    if (!changed_.wait_for(mutex_, armed.grace, [this]() MG_REQUIRES(mutex_) { return finished_; })) {
      std::_Exit(armed.status);
    }
  }

  Mutex mutex_;
  CondVar changed_;
  bool finished_ MG_GUARDED_BY(mutex_) = false;
  std::optional<Armed> armed_ MG_GUARDED_BY(mutex_);
  // Last: joined before the rest goes.
  OwnedThread thread_;
};

// The status of every start that cannot go on.
constexpr int kStartFailed = host::kStartFailedStatus;

// Runs `start` with the exit's signals blocked on the calling thread, so
// that the threads it makes inherit that mask: the signals go to whoever
// waits for them (the loopback host's sigwait, the window's handler),
// never to a thread made at start to serve the exit.
template <class Start>
auto with_exit_signals_blocked(Start start) {
  sigset_t signals;
  sigset_t previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  auto result = start();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

struct Arguments {
  bool serve = false;
  bool smoke_test = false;
  bool print_surface = false;
  bool automation = false;
  int port = 0;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve") {
      args.serve = true;
    } else if (arg == "--smoke-test") {
      args.smoke_test = true;
    } else if (arg == "--print-surface") {
      args.print_surface = true;
    } else if (arg == "--automation") {
      args.automation = true;
    } else if (arg == "--port" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), args.port);
      if (ec != std::errc() || end != value.data() + value.size() || args.port < 0 || args.port > 65535) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  // --automation says that a test drives the program: the window or, with
  // --serve, the loopback host. It goes with no other mode.
  if (static_cast<int>(args.serve) + static_cast<int>(args.smoke_test) + static_cast<int>(args.print_surface) > 1 ||
      (args.automation && (args.smoke_test || args.print_surface))) {
    return std::nullopt;
  }
  return args;
}

// Builds the context on a thread of its own with an 8 MiB stack. None when
// the system makes no such thread: said on standard error.
std::optional<AppContext> build_context_on_thread(const host::AssetTable& assets) {
  struct Job {
    const host::AssetTable* assets;
    std::optional<AppContext> context;
  } job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "mg-context");
        try {
          j->context = build_context(*j->assets);
        } catch (...) {
          std::_Exit(host::report_start_failure(host::StartFailure::context));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    (void)host::report_start_failure(host::StartFailure::no_thread,
                                     "noThread: unable to create thread with 8MiB stack: " + system_text(rc));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// The page's and the window's calls: at exit those still running are
// cancelled (no one will read their replies, and their driver calls end)
// and waited for. Registered for the whole of run(), as the pools are.
OwnerRegistration register_calls_owner(const std::shared_ptr<const ipc::Dispatcher>& dispatcher) {
  return register_owner(Owner{.name = "page and window calls",
                              .stage = EndStage::calls,
                              .cancel = {},
                              .stop = [dispatcher](Deadline deadline) { return dispatcher->stop(remaining(deadline)); },
                              .bound = kCallsStopWait,
                              .in_driver = [dispatcher] { return dispatcher->running(); }});
}

// The program's end (Runtime::end): when the setup hook made no runtime,
// the owners registered so far are ended all the same.
std::size_t end_program(Runtime* runtime, Deadline deadline) {
  return runtime ? runtime->end(deadline) : end_owners(deadline);
}

// What a start's failure was: a thread the system refused, wherever, or
// `otherwise`.
host::StartFailure start_failure_of(const AppError& error, host::StartFailure otherwise = host::StartFailure::setup) {
  return error.code() == "noThread" ? host::StartFailure::no_thread : otherwise;
}

// Arms the watchdog for an exit that begins now; the end of the exit's own
// waits.
Deadline begin_exit(ExitWatchdog& watchdog, int status) {
  watchdog.arm(kExitGrace, status);
  return deadline_after(kExitGrace - kExitMargin);
}

int serve(const Arguments& args, std::shared_ptr<const host::Bridge> bridge, const AppContext& context,
          ipc::StateRegistry& states, ExitWatchdog& watchdog, std::unique_ptr<Runtime>& runtime) {
  // Signals are taken by this thread alone (sigwait below); every thread
  // started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  states.manage<host::DesktopShell>(std::make_shared<host::TestDesktopShell>(args.automation));
  auto inputs = startup_inputs(context);
  auto ready = inputs ? setup_states(states, std::move(*inputs))
                      : Result<std::unique_ptr<Runtime>>(std::unexpected(inputs.error()));
  if (!ready) return host::report_start_failure(start_failure_of(ready.error()), ready.error().to_text());
  runtime = std::move(*ready);
  const AfterSetup started = start_after_setup(bridge->dispatcher().app(), *runtime, McpStart::in_background);
  const host::HttpDoor::Options door_options{args.port, {}};
  auto door =
      host::HttpDoor::start(door_options, states.get<platform::Env>()->clock, std::move(bridge), *context.assets);
  if (!door) {
    const int status =
        host::report_start_failure(start_failure_of(door.error(), host::StartFailure::host), door.error().to_text());
    (void)runtime->end(begin_exit(watchdog, status));
    return status;
  }
  std::printf("%s\n", (*door)->address().c_str());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  // Commands still running (a find may run up to its time limit) are not
  // waited for beyond a short grace: the exit is bounded in time.
  (void)runtime->end(begin_exit(watchdog, 0));
  (*door)->stop();
  return 0;
}

int run_until_exit(int argc, char** argv, std::optional<OwnerRegistration>& calls, std::unique_ptr<Runtime>& runtime) {
  // Destroyed last: it bounds the exit up to the end of this function.
  ExitWatchdog watchdog;
  configure_allocator();
  // The driver starts before any thread may use it, and its counters' file
  // loses its name at once (see mongo::init), however the process ends.
  mongo::init();
  auto args = parse_arguments(argc, argv);
  if (!args) {
    std::fprintf(
        stderr,
        "usage: mossgate [--serve [--port N] [--automation] | --automation | --smoke-test | --print-surface]\n");
    return 2;
  }

  // The threads that the exit needs are made now, while the system still
  // gives them; a refusal at the exit's hour could only abort it. (The
  // keeper of left work is made with the runtime, by the setup hook.)
  (void)with_exit_signals_blocked([&] { return watchdog.start(); });

  auto built = with_exit_signals_blocked([] { return build_context_on_thread(host::embedded_assets()); });
  if (!built) return kStartFailed;
  AppContext context = std::move(*built);

  auto states = std::make_shared<ipc::StateRegistry>();
  auto events = std::make_shared<ipc::EventSink>();
  states->manage(std::make_shared<AppContext>(context));
  states->manage(std::make_shared<state::AppState>());

  auto table = std::make_shared<ipc::CommandTable>();
  register_all_commands(*table, context);
  // The declared surface, printed before any state, door or window exists.
  if (args->print_surface) {
    std::fputs(surface_text(*table).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  auto dispatcher = std::make_shared<ipc::Dispatcher>(table, ipc::AppHandle(states, events));
  calls = register_calls_owner(dispatcher);
  auto bridge = std::make_shared<host::Bridge>(dispatcher, *context.access);

  if (args->serve) return serve(*args, std::move(bridge), context, *states, watchdog, runtime);

  const auto& window = context.config.main_window;
  host::WindowOptions options;
  options.label = window.label;
  options.title = window.title;
  options.width = window.width;
  options.height = window.height;
  options.min_width = window.min_width;
  options.min_height = window.min_height;
  options.smoke_test = args->smoke_test;
  options.automation = args->automation;
  options.expected_version = context.identity.version.text();
  // Made once the runtime is, whose fences it watches.
  std::optional<AfterSetup> started;
  int status = host::run_window(options, std::move(bridge), *context.assets, *states, [&]() -> Status {
    SetupInputs inputs = TRY(startup_inputs(context));
    // The runtime's threads (the keeper of left work's among them) leave
    // the exit's signals to the window.
    runtime = TRY(with_exit_signals_blocked([&] { return setup_states(*states, std::move(inputs)); }));
    started = start_after_setup(dispatcher->app(), *runtime, McpStart::in_background);
    return {};
  });
  (void)end_program(runtime.get(), begin_exit(watchdog, status));
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  std::optional<OwnerRegistration> calls;
  // Kept to the end: its owners count until the check below, and its
  // threads are joined only once none may be inside the driver.
  std::unique_ptr<Runtime> runtime;
  const int status = run_until_exit(argc, argv, calls, runtime);
  // What the exit could not end (a command running to its time limit, a
  // server clean-up that has nothing to close) may still be inside the
  // driver: the libraries' exit clean-up must not run under it.
  end_process_if_driver_busy(status);
  return status;
}

}  // namespace mg::app
