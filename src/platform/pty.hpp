#pragma once
// Pseudo terminals: a program started on the slave side of a new pseudo
// terminal (forkpty), talked to through the master side.
//
// The program is started directly, never through a shell: its arguments
// reach it exactly as given. The child gets the terminal as its controlling
// terminal in a session of its own, default signal handling, an empty signal
// mask and no descriptor of ours beyond 0, 1 and 2.
//
// Threads: one thread may read, another write, while others resize, kill or
// wait; every member is safe to call concurrently. shutdown() ends a blocked
// read() or write() at once, so that threads blocked in them can finish even
// while some process still holds the terminal open.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace mg::platform {

struct PtySize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

class PtySession {
 public:
  virtual ~PtySession() = default;

  // The program's process id.
  virtual int pid() const = 0;

  // Reads what the program wrote into `buffer`, blocking until some output
  // is there. 0 means the end: every process on the terminal has closed it,
  // or shutdown() was called and what was written before it (up to 1 MiB)
  // has been read. A failed read is the system's message.
  virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;

  // Writes all of `data` to the program's input, blocking while the
  // terminal's buffer is full. False when it failed or shutdown() was called.
  virtual bool write(std::string_view data) = 0;

  // Sets the terminal's size (TIOCSWINSZ; the program receives SIGWINCH).
  // False when it failed or after shutdown().
  virtual bool resize(PtySize size) = 0;

  // Blocks until the program has ended and returns how; later calls return
  // the same at once.
  virtual ExitStatus wait() = 0;

  // Kills the program (through its pidfd, so a reused process id is never
  // hit) and its process group (SIGKILL). Does nothing once the program has
  // been waited for.
  virtual void kill() = 0;

  // Whether the terminal echoes what is written to it (the program has not
  // switched echo off, as it does while reading a password). False after
  // shutdown() or when it cannot be told.
  virtual bool echoes_input() = 0;

  // Ends writes and waits for output, present and future (output already
  // written is still read); the master side stays open until the session is
  // destroyed. Idempotent.
  virtual void shutdown() = 0;
};

enum class PtyFailure {
  pty,    // the pseudo terminal could not be opened
  spawn,  // the program could not be started
};

struct PtyError {
  PtyFailure kind;
  std::string message;
};

class PtySpawner {
 public:
  virtual ~PtySpawner() = default;
  // Opens a terminal of `size` and starts `spec` on it. Destroying the
  // returned session kills a program still running and reaps it.
  virtual std::expected<std::unique_ptr<PtySession>, PtyError> open(const ProcessSpec& spec, PtySize size) = 0;
};

// The spawner over forkpty.
std::unique_ptr<PtySpawner> make_pty_spawner();

}  // namespace mg::platform
