/*
 * Runs a program in a pseudo-terminal and serves it with three threads. The reader passes output
 * to the callback and answers password prompts; the writer types what the input queue holds; the
 * waiter collects the exit code and then shuts the terminal. The session and the reader each hold
 * a sender of the queue, and the writer's loop ends when both are gone and the queue is empty, or
 * when a write fails. The closed event comes last and waits for the session to be registered.
 */
#include "terminal/session.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/json.hpp"

#include "core/utf8.hpp"
#include "terminal/prompt_detector.hpp"
#include "terminal/utf8_stream.hpp"

namespace mg::terminal {
namespace {

constexpr std::size_t kReadBuffer = 16384;

// The exit code, written once by the waiter and read by the reader.
class ExitSlot {
 public:
  void store(std::optional<std::uint32_t> code) {
    MutexLock lock(mutex_);
    code_ = code;
    done_ = true;
    wake_.notify_all();
  }
  std::optional<std::uint32_t> code() {
    MutexLock lock(mutex_);
    return code_;
  }
  // Until the waiter has stored what it learnt. A terminal can report the
  // end of its output before the program's end has been collected.
  void wait_done() {
    MutexLock lock(mutex_);
    wake_.wait(mutex_, [this]() MG_REQUIRES(mutex_) { return done_; });
  }

 private:
  Mutex mutex_;
  CondVar wake_;
  // Separate from code_, which stays none even after store() when the status held neither a code
  // nor a signal.
  bool done_ MG_GUARDED_BY(mutex_) = false;
  std::optional<std::uint32_t> code_ MG_GUARDED_BY(mutex_);
};

// A program killed by a signal reports 128 + the signal, as shells do.
std::optional<std::uint32_t> exit_code_of(const platform::ExitStatus& status) {
  if (status.code) return static_cast<std::uint32_t>(*status.code);
  // Signal 9, for example, becomes 137.
  if (status.signal) return static_cast<std::uint32_t>(128 + *status.signal);
  return std::nullopt;
}

struct ReaderParts {
  std::shared_ptr<platform::PtySession> pty;
  InputQueue::Sender sender;
  std::optional<SecretString> password;
  std::optional<SecretString> key_file_password;
  std::shared_ptr<std::atomic<bool>> armed;
  ShellEventCallback callback;
  std::shared_ptr<ExitSlot> exit;
  std::shared_ptr<Gate> registered;
};

void reader_main(ReaderParts parts) {
  std::vector<char> buffer(kReadBuffer, 0);
  PromptDetector detector;
  // Stays empty: what a prompt with no answer of its own is matched to.
  std::optional<SecretString> no_answer;
  std::string pending;
  // Stays true when the output ended or a read failed, and turns false only when the callback
  // refuses an event.
  bool output_ended = true;
  for (;;) {
    auto n = parts.pty->read(buffer);
    if (!n || *n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    if (parts.password || parts.key_file_password) {
      // Once the user has pressed Enter, the secrets are dropped and no later prompt is looked
      // for.
      if (!parts.armed->load(std::memory_order_relaxed)) {
        parts.password.reset();
        parts.key_file_password.reset();
      } else {
        const ShellPrompt prompt = detect_prompt(detector, chunk);
        std::optional<SecretString>& answer = prompt == ShellPrompt::password            ? parts.password
                                              : prompt == ShellPrompt::key_file_password ? parts.key_file_password
                                                                                         : no_answer;
        if (answer) {
          InputQueue::Buffer typed;
          // Room for the whole answer and its Enter up front: a password of 8 bytes takes 9, and
          // appending need not move the secret to a larger buffer.
          typed.bytes.reserve(answer->size() + 1);
          typed.bytes.append(answer->view());
          typed.bytes.push_back('\r');
          typed.silent = true;
          // Emptied at its first use: if the program asks again after a refused password, the user
          // answers.
          answer.reset();
          // Each answer is typed once; the user's own Enter ends them all.
          if (!parts.password && !parts.key_file_password) parts.armed->store(false, std::memory_order_relaxed);
          parts.sender.send(std::move(typed));
        }
      }
    }
    std::string text;
    decode_utf8_stream(pending, chunk, text);
    if (text.empty()) continue;
    if (!parts.callback(ShellEvent{ShellEvent::Kind::output, std::move(text), std::nullopt})) {
      output_ended = false;
      break;
    }
  }
  parts.password.reset();
  parts.key_file_password.reset();
  // After a refused event the program may still be running, so there is no wait and the code may
  // be none.
  if (output_ended) parts.exit->wait_done();
  auto code = parts.exit->code();
  // The closed event is held until mark_registered(), the session's destructor or a failed spawn
  // opens the gate; output events are not held.
  parts.registered->wait();
  parts.callback(ShellEvent{ShellEvent::Kind::closed, {}, code});
}

// Waits until the terminal stops echoing input; false when it still echoes
// after `limit`.
bool wait_for_silence(platform::PtySession& pty, std::chrono::milliseconds limit, const Clock& clock) {
  auto until = clock.now() + limit;
  // Echo is looked at before the deadline, so a limit of 0 still gives one look; later looks are 5
  // ms apart.
  while (pty.echoes_input()) {
    if (clock.now() >= until) return false;
    (void)clock.sleep_for(std::chrono::milliseconds(5), CancelToken());
  }
  return true;
}

void writer_main(const std::shared_ptr<InputQueue>& queue, const std::shared_ptr<platform::PtySession>& pty,
                 std::chrono::milliseconds silence_wait, const std::shared_ptr<const Clock>& clock) {
  while (auto buffer = queue->receive()) {
    // A password that would be echoed is not typed: the user types it.
    if (buffer->silent && !wait_for_silence(*pty, silence_wait, *clock)) continue;
    if (!pty->write(buffer->bytes.as_string_view())) break;
  }
  queue->close_receiver();
}

void waiter_main(const std::shared_ptr<platform::PtySession>& pty, const std::shared_ptr<ExitSlot>& exit,
                 const std::shared_ptr<MasterHolder>& master, std::chrono::milliseconds close_delay,
                 const std::shared_ptr<const Clock>& clock) {
  // Stored first, because the reader may be waiting for it. The delay then leaves the reader time
  // to take the last output before the terminal is shut.
  exit->store(exit_code_of(pty->wait()));
  (void)clock->sleep_for(close_delay, CancelToken());
  MutexLock lock(master->mutex);
  // Both steps run under the lock resize() takes, so a resize either comes before the shutdown or
  // finds no terminal.
  master->pty.reset();
  pty->shutdown();
}

}  // namespace

InputQueue::Sender::Sender(std::shared_ptr<InputQueue> queue) : queue_(std::move(queue)) {
  MutexLock lock(queue_->mutex_);
  ++queue_->senders_;
}

InputQueue::Sender::~Sender() {
  if (!queue_) return;
  MutexLock lock(queue_->mutex_);
  // The last sender wakes the receiver, which would otherwise wait for a buffer that can no longer
  // come.
  if (--queue_->senders_ == 0) queue_->wake_.notify_all();
}

bool InputQueue::Sender::send(Buffer buffer) const {
  MutexLock lock(queue_->mutex_);
  if (queue_->receiver_gone_) return false;
  // A terminal that stopped reading must not make us hold all it is sent.
  const std::size_t size = buffer.bytes.size();
  // Written as a subtraction so that a huge size cannot overflow a sum; the min keeps the
  // difference from going below 0. Were the limit 100 with 90 held, 10 bytes would fit and 11 be
  // refused as a whole.
  if (size > kMaxQueuedInput - std::min(queue_->held_, kMaxQueuedInput)) return false;
  queue_->held_ += size;
  queue_->buffers_.push_back(std::move(buffer));
  queue_->wake_.notify_one();
  return true;
}

std::optional<InputQueue::Buffer> InputQueue::receive() {
  MutexLock lock(mutex_);
  wake_.wait(mutex_, [this]() MG_REQUIRES(mutex_) { return !buffers_.empty() || senders_ == 0; });
  // Reached with no buffer only when no sender is left: input queued before the last sender went
  // is still delivered.
  if (buffers_.empty()) return std::nullopt;
  Buffer buffer = std::move(buffers_.front());
  buffers_.pop_front();
  held_ -= buffer.bytes.size();
  return buffer;
}

// With the receiver gone nothing would empty the queue, so its content is dropped and send()
// refuses more.
void InputQueue::close_receiver() {
  MutexLock lock(mutex_);
  receiver_gone_ = true;
  buffers_.clear();
  held_ = 0;
}

void Gate::open() {
  MutexLock lock(mutex_);
  // wait() leaves this set, so a wait() that comes after open() returns at once.
  open_ = true;
  wake_.notify_all();
}

void Gate::wait() {
  MutexLock lock(mutex_);
  wake_.wait(mutex_, [this]() MG_REQUIRES(mutex_) { return open_; });
}

ShellSession::ShellSession(InputQueue::Sender sender, std::shared_ptr<MasterHolder> master,
                           std::shared_ptr<std::atomic<bool>> password_armed,
                           std::shared_ptr<platform::PtySession> killer, std::shared_ptr<Gate> registered)
    : password_armed_(std::move(password_armed)),
      killer_(std::move(killer)),
      master_(std::move(master)),
      input_sender_(std::move(sender)),
      registered_(std::move(registered)) {}

ShellSession::~ShellSession() {
  {
    MutexLock lock(killer_mutex_);
    // Ends the program, which lets the waiter collect it and shut the terminal; the threads are
    // not joined here.
    killer_->kill();
  }
  // A session dropped before registration must not hold its reader back.
  registered_->open();
}

void ShellSession::write(std::string_view data) {
  // A carriage return anywhere in the data counts as Enter, also within pasted text, and tells the
  // reader to drop its secrets.
  if (data.find('\r') != std::string_view::npos) password_armed_->store(false, std::memory_order_relaxed);
  input_sender_.send(InputQueue::Buffer{SecretBytes(data), false});
}

void ShellSession::resize(std::uint32_t cols, std::uint32_t rows) {
  MutexLock lock(master_->mutex);
  // The pointer is empty once the waiter has shut the terminal; a late resize then does nothing.
  if (master_->pty) master_->pty->resize({clamp_terminal_size(cols), clamp_terminal_size(rows)});
}

void ShellSession::mark_registered() { registered_->open(); }

std::uint16_t clamp_terminal_size(std::uint32_t n) {
  // 0 becomes 1, 80 stays 80 and 5000 becomes 1000, so the result always fits 16 bits.
  if (n == 0) return 1;
  return static_cast<std::uint16_t>(n >= 1000 ? 1000 : n);
}

// Lists changes to the inherited environment, not the whole of it: a name paired with none is to
// be removed, one with a value set.
std::vector<std::pair<std::string, std::optional<std::string>>> shell_environment(
    const std::vector<std::string>& variables) {
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (const auto& entry : variables) {
    // An entry without "=" is taken whole as the name, since find then gives npos.
    const std::string name = entry.substr(0, entry.find('='));
    if (name.starts_with("MOSSGATE_") || name == "DESKTOP_STARTUP_ID" || name == "XDG_ACTIVATION_TOKEN") {
      changes.emplace_back(name, std::nullopt);
    }
  }
  // What a terminal emulator announces; the interface's terminal speaks it.
  changes.emplace_back("TERM", std::string("xterm-256color"));
  return changes;
}

std::vector<std::string> environ_entries() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(home, ec)) return std::nullopt;
  return std::filesystem::path(home);
}

Result<std::unique_ptr<ShellSession>> spawn_pty_session(platform::PtySpawner& spawner, ThreadSet& threads,
                                                        const std::filesystem::path& path, MongoshLaunch launch,
                                                        std::uint32_t cols, std::uint32_t rows,
                                                        ShellEventCallback callback, const SpawnOptions& options) {
  if (!options.clock) return fail(other_error("the shell session was given no clock"));
  platform::ProcessSpec spec;
  spec.program = path;
  spec.args = {launch.uri, "--quiet"};
  spec.cwd = options.cwd;
  spec.env = shell_environment(environ_entries());
  // Added last: the zeroing below finds the secrets by their place at the end of the list.
  for (const auto& [name, value] : launch.environment) spec.env.emplace_back(name, std::string(value.view()));
  auto opened = spawner.open(spec, {clamp_terminal_size(cols), clamp_terminal_size(rows)});
  // The secrets handed over, zeroed as soon as the program has them.
  for (std::size_t i = spec.env.size() - launch.environment.size(); i < spec.env.size(); ++i) {
    // With 3 other changes and 2 secrets the loop covers indexes 3 and 4. It runs before opened is
    // checked, so a failed start clears them too.
    if (auto& value = spec.env[i].second) secure_zero(value->data(), value->capacity());
  }
  launch.environment.clear();
  if (!opened) {
    if (opened.error().kind == platform::PtyFailure::pty) {
      return fail(AppError("shell.pty").with_detail(opened.error().message));
    }
    return fail(
        AppError("shell.spawn").with_param("path", repaired_utf8(path.string())).with_detail(opened.error().message));
  }
  std::shared_ptr<platform::PtySession> pty = std::move(*opened);

  auto master = std::make_shared<MasterHolder>(pty);
  auto exit = std::make_shared<ExitSlot>();
  auto armed = std::make_shared<std::atomic<bool>>(launch.password.has_value() || launch.key_file_password.has_value());
  auto queue = std::make_shared<InputQueue>();
  auto registered = std::make_shared<Gate>();
  // This sender and the reader's both exist before the writer starts; with no sender and nothing
  // queued, receive() would end it at once.
  InputQueue::Sender session_sender(queue);

  // Shared only to pass through the set's copyable task; the reader takes it.
  auto parts = std::make_shared<ReaderParts>(ReaderParts{pty, InputQueue::Sender(queue), std::move(launch.password),
                                                         std::move(launch.key_file_password), armed,
                                                         std::move(callback), exit, registered});
  // Moves the content out, so the secrets go with reader_main and not with the task held by the
  // set.
  Status started = threads.start("mongosh-pty-read", [parts] { reader_main(std::move(*parts)); });
  if (started) {
    started = threads.start("mongosh-pty-write", [queue, pty, wait = options.silence_wait, clock = options.clock] {
      writer_main(queue, pty, wait, clock);
    });
  }
  if (started) {
    started =
        threads.start("mongosh-pty-wait", [pty, exit, master, delay = options.close_delay, clock = options.clock] {
          waiter_main(pty, exit, master, delay, clock);
        });
  }
  if (!started) {
    // The threads already running end once the program is gone and the
    // terminal shut: nothing waits for a waiter that never started.
    launch.password.reset();
    launch.key_file_password.reset();
    pty->kill();
    // Does the waiter's work in its place: a reader already running needs the stored code and the
    // open gate to finish, and its callback still gets the closed event.
    exit->store(exit_code_of(pty->wait()));
    pty->shutdown();
    registered->open();
    return fail(std::move(started).error());
  }
  // The caller must call mark_registered() on the session, or the closed event is held until the
  // session is destroyed.
  return std::make_unique<ShellSession>(std::move(session_sender), std::move(master), std::move(armed), std::move(pty),
                                        std::move(registered));
}

}  // namespace mg::terminal
