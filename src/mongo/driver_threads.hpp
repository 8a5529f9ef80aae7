#pragma once
// The driver's own threads (a client pool's monitors), when the system
// refuses one.
//
// The driver does not look at what making its monitor threads returns: a
// refused monitor is kept as if it ran (its server is never checked, so
// every call waits out its server-selection time), and destroying the pool
// joins the thread that never was, through a handle the system left
// dangling (a crash). So the program takes thread creation over for the
// process (pthread_create and pthread_join, defined here and found before
// the system's own): every thread passes on to the system unchanged, and
// only a refusal to the driver is noted. It is counted for the thread
// that asked (a pool's monitors are made by the first thread that borrows
// a connection of the pool: mongo::Client::start_monitors), and the handle
// the driver keeps is made one that a later join finds already ended, so
// the pool is destroyed as any other.
//
// Thread-safety: every function from any thread.

#include <cstdint>

namespace mg::mongo {

// How many threads the system refused to the driver on the calling thread,
// so far; and the system's reason for the last of them (an errno value).
struct DriverThreadRefusals {
  std::uint64_t count = 0;
  int last_error = 0;
};
DriverThreadRefusals driver_threads_refused_here();

}  // namespace mg::mongo
