#pragma once
// One terminal session: mongosh started on a pseudo terminal, and the three
// threads that move bytes between the terminal and the interface for as long
// as it lives.
//
// Threads, started in the ThreadSet the caller gives (the session map's:
// it knows when they have ended), named as below (cut to the 15 characters
// Linux keeps):
// - "mongosh-pty-read": reads the terminal's output, types the connection's
//   password when mongosh asks for it, and hands every read as one "output"
//   event to the session's callback; at the end it sends "closed".
// - "mongosh-pty-write": writes the input buffers queued by shell_write (and
//   the typed password) to the terminal, then zeroes each buffer.
// - "mongosh-pty-wait": waits for mongosh's end, stores the exit code, and
//   200 ms later ends the terminal's output, which ends the reader.
//
// The password is typed only while the terminal does not echo input, so it
// never shows in the output the interface receives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"
#include "core/secure_memory.hpp"
#include "core/thread_set.hpp"
#include "platform/pty.hpp"
#include "terminal/launch_args.hpp"

namespace mg::terminal {

// A message of a session's "onEvent" channel:
// {"kind":"output","data":TEXT} or {"kind":"closed","code":N|null}.
struct ShellEvent {
  enum class Kind { output, closed };
  Kind kind = Kind::output;
  std::string data;                   // output
  std::optional<std::uint32_t> code;  // closed: the exit code, if known
};

// Delivers one event; true when it reached the interface. Runs on the
// reader thread.
using ShellEventCallback = std::function<bool(ShellEvent&&)>;

// The input waiting for the terminal: a queue of byte buffers with many
// senders and the writer thread as its one receiver, holding at most
// kMaxQueuedInput bytes (a buffer that does not fit is dropped: a terminal
// that stopped reading gets no more). Buffers are zeroed when released.
// Thread-safe.
class InputQueue {
 public:
  static constexpr std::size_t kMaxQueuedInput = std::size_t{16} * 1024 * 1024;
  struct Buffer {
    SecretBytes bytes;
    // Written only once the terminal has stopped echoing (a password).
    bool silent = false;
  };
  class Sender {
   public:
    explicit Sender(std::shared_ptr<InputQueue> queue);
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // False (and the buffer zeroed) when the receiver has ended or the
    // buffer does not fit.
    bool send(Buffer buffer) const;

   private:
    std::shared_ptr<InputQueue> queue_;
  };

  // The next buffer; none once every sender is gone and nothing is left.
  std::optional<Buffer> receive();
  // The receiver has ended; queued and later buffers are dropped.
  void close_receiver();

 private:
  Mutex mutex_;
  CondVar wake_;
  std::deque<Buffer> buffers_ MG_GUARDED_BY(mutex_);
  std::size_t held_ MG_GUARDED_BY(mutex_) = 0;
  int senders_ MG_GUARDED_BY(mutex_) = 0;
  bool receiver_gone_ MG_GUARDED_BY(mutex_) = false;
};

// The pseudo terminal while it is present: resize reaches it through here;
// the waiter thread takes it away after mongosh has ended.
struct MasterHolder {
  explicit MasterHolder(std::shared_ptr<platform::PtySession> opened) : pty(std::move(opened)) {}

  Mutex mutex;
  std::shared_ptr<platform::PtySession> pty MG_GUARDED_BY(mutex);
};

// Opened once the session is registered (or given up), so that the reader's
// "closed" can never come before the registration it removes.
class Gate {
 public:
  void open();
  void wait();

 private:
  Mutex mutex_;
  CondVar wake_;
  bool open_ MG_GUARDED_BY(mutex_) = false;
};

// One session, as the session map holds it. Destroying it kills mongosh
// (the threads then end on their own, in their ThreadSet) and releases the
// input sender.
class ShellSession {
 public:
  ShellSession(InputQueue::Sender sender, std::shared_ptr<MasterHolder> master,
               std::shared_ptr<std::atomic<bool>> password_armed, std::shared_ptr<platform::PtySession> killer,
               std::shared_ptr<Gate> registered);
  ~ShellSession();
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  // Queues input for mongosh. A carriage return in it stops the password
  // from being typed for the user: they answered (or skipped) it themselves.
  void write(std::string_view data);
  // Resizes the terminal while it is present (sizes clamped to 1..1000).
  void resize(std::uint32_t cols, std::uint32_t rows);
  // The session is in the map; its "closed" may now be delivered.
  void mark_registered();

 private:
  // Declared in the reverse of the order of release.
  std::shared_ptr<std::atomic<bool>> password_armed_;
  Mutex killer_mutex_;
  std::shared_ptr<platform::PtySession> killer_ MG_GUARDED_BY(killer_mutex_);
  std::shared_ptr<MasterHolder> master_;
  InputQueue::Sender input_sender_;
  std::shared_ptr<Gate> registered_;
};

// 0 becomes 1; 1000 and more become 1000.
std::uint16_t clamp_terminal_size(std::uint32_t n);

struct SpawnOptions {
  // How long after mongosh's end its output is closed.
  std::chrono::milliseconds close_delay{200};
  // How long the typed password waits for the terminal to stop echoing.
  std::chrono::milliseconds silence_wait{3000};
  // The working folder; none: the caller's.
  std::optional<std::filesystem::path> cwd;
  // What both waits run on (the application Env's); a session is refused
  // ("other") without one.
  std::shared_ptr<const Clock> clock;
};

// The environment mongosh starts with, as changes over the inherited
// `variables` ("NAME=value" entries): the user's own variables stay, the
// program's private settings (every MOSSGATE_ variable) and the desktop's
// one-use start-up tokens go, and TERM names what the interface's terminal
// speaks.
std::vector<std::pair<std::string, std::optional<std::string>>> shell_environment(
    const std::vector<std::string>& variables);
// This process's environment as "NAME=value" entries.
std::vector<std::string> environ_entries();

// $HOME when it names a folder.
std::optional<std::filesystem::path> home_folder();

// Starts `path` with the launch's uri and "--quiet" on a new terminal of
// cols x rows, and the session's three threads in `threads`. Errors:
// "shell.pty" (the terminal), "shell.spawn" {path} (the program), "io" (a
// thread, or `threads` refuses new ones). Whatever it fails, the password is
// zeroed and nothing keeps running.
Result<std::unique_ptr<ShellSession>> spawn_pty_session(platform::PtySpawner& spawner, ThreadSet& threads,
                                                        const std::filesystem::path& path, MongoshLaunch launch,
                                                        std::uint32_t cols, std::uint32_t rows,
                                                        ShellEventCallback callback, const SpawnOptions& options = {});

}  // namespace mg::terminal
