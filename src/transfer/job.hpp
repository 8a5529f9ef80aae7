#pragma once
// What a running transfer job is given: its cancellation token, the
// function that reports its progress ("job-progress" in the application;
// a recorder in tests), the file calls its writers make (the Env's; a
// test's that injects failures) and the keeper of what it leaves on its
// way (its application's). The job bodies take a driver client directly,
// so that the commands only look up the connection and register the job.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/file_ops.hpp"

namespace mg::transfer {

class LeftWorkKeeper;

using ProgressFn =
    std::function<void(std::uint64_t processed, std::optional<std::uint64_t> total, std::uint64_t failed)>;

struct JobContext {
  CancelToken token;
  ProgressFn progress;
  // Whether the job's connection is still open (not disconnected by the
  // user); none means it always is.
  std::function<bool()> connected;
  // The file calls of the files the job writes; no default, so that no
  // runner forgets the Env's.
  FileOps& files;
  // The keeper of left work of the job's application (its runtime's), which
  // takes over what a cancel leaves on its way; no default either.
  LeftWorkKeeper& keeper;
  // Reports what the job waits for before it goes on ("fence"), with its
  // counts so far; none where nobody follows it.
  std::function<void(std::string_view reason, std::uint64_t processed, std::optional<std::uint64_t> total,
                     std::uint64_t failed)>
      waiting = {};

  bool disconnected() const { return connected && !connected(); }
  // A connection the user disconnected ends the job, with that reason.
  Status check_connected() const {
    if (disconnected()) return fail("conn.notConnected");
    return {};
  }

  void report(std::uint64_t processed, std::optional<std::uint64_t> total, std::uint64_t failed) const {
    if (progress) progress(processed, total, failed);
  }
  void report_waiting(std::string_view reason, std::uint64_t processed, std::optional<std::uint64_t> total,
                      std::uint64_t failed) const {
    if (waiting) waiting(reason, processed, total, failed);
  }
};

}  // namespace mg::transfer
