#pragma once
// The driver client of one open connection, and the leases through which
// every operation borrows a connection from it.
//
// A Client owns one libmongoc client pool. It is always held through a
// std::shared_ptr: the connection registry keeps one reference, and every
// command that works on the connection takes its own copy, so cloning the
// handle shares the same pool (and its sockets and monitoring threads).
// Every Lease keeps the Client alive too, so the pool is never destroyed
// under a borrowed connection.
//
// Threads: every member may be called from any thread. A Lease belongs to
// the thread that uses it (libmongoc clients are not thread-safe); leases on
// different threads run in parallel.
//
// Invariant: the mutex guards only the closed flag, the count of
// outstanding leases, the pool pointer and the idle connections of their
// own; it is never held while a connection is popped, pushed, made, used or
// destroyed, nor while the pool is destroyed.
//
// Connections of their own (lease_own) are for work that a job may walk
// away from while a call is in flight (a cancelled transfer): the thread
// that runs the call keeps the lease until the call returns and then
// discards it, so a connection whose reply was abandoned is destroyed, never
// handed to anyone else. The pool cannot lose a member (it would count it as
// out for good), hence connections outside it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/thread_set.hpp"
#include "mongo/connection_gate.hpp"
#include "mongo/write_fence.hpp"

namespace mg {
class WorkShares;
}

// The driver's own type names, declared as the driver declares them.
// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
struct _mongoc_client_pool_t;
struct _mongoc_client_t;
struct _mongoc_uri_t;
typedef struct _mongoc_client_pool_t mongoc_client_pool_t;
typedef struct _mongoc_client_t mongoc_client_t;
typedef struct _mongoc_uri_t mongoc_uri_t;
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)

namespace mg::mongo {

// Makes the driver ready (once per process) and silences its log: the back
// end writes no log. Safe to call from several threads and many times;
// Client::create calls it itself.
void init();

// The application name announced to servers when the connection string sets
// none.
inline constexpr std::string_view kDefaultAppName = "Mossgate";

struct ClientOptions {
  // Used when the connection string sets no serverSelectionTimeoutMS.
  int32_t server_selection_timeout_ms = 10000;
  // Used when the connection string sets no connectTimeoutMS.
  int32_t connect_timeout_ms = 10000;
  // The threads of the client's second looks at its servers
  // (monitor/quick_command): the application's, whose end stops them. A
  // client without them never asks for a look: the driver checks a server
  // it marked down at its own heartbeat.
  std::shared_ptr<ThreadSet> looks = nullptr;
  // The application's own work on its pool (core/executor.hpp's WorkShares):
  // the stage previews, the monitors' looks and cycles and the captures'
  // restores run there. A client without it has that work done on its
  // caller's thread (previews, looks, a capture's restore), except a
  // monitor's cycles, which it never runs.
  std::shared_ptr<WorkShares> work = nullptr;
  // The fences its writes wait for and hold (write_fence.hpp): the
  // application's, shared by every client it opens. A client made without
  // them gets fences of its own, so that no write of it ever passes
  // ungated: its writes then fence only each other.
  std::shared_ptr<WriteFences> fences = nullptr;
};

// Fills in what a parsed connection string leaves open: the application
// name and the two timeouts. Values the string sets, zero included, stay.
void complete_uri_options(mongoc_uri_t* uri, const ClientOptions& options);

class Lease;

class Client : public std::enable_shared_from_this<Client> {
  struct Token {};

 public:
  // Parses `uri`, completes it (application name, timeouts; values the
  // string sets, zero included, are kept) and creates the pool. No server is
  // contacted, except for the DNS lookups of a "mongodb+srv" string.
  // Errors: "mongo.invalidArgument" for a malformed string or a rejected
  // option (the parser's message as detail); "mongo.dns" when the SRV lookup
  // fails; "mongo" for anything else the driver refuses.
  static Result<std::shared_ptr<Client>> create(std::string_view uri, const ClientOptions& options = {});

  // Starts the pool's monitors of its servers (which the driver otherwise
  // starts at the first lease). "noThread" when the system refused a
  // thread they need: the pool then never reaches a server, and the caller
  // drops it.
  Status start_monitors();

  Client(Token, mongoc_client_pool_t* pool);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Destroys the pool (closing its sockets) unless shutdown() already did.
  // No lease can be outstanding here: each one holds a reference.
  ~Client();

  // Borrows one connection of the pool; it goes back when the Lease is
  // destroyed. Blocks while the pool is exhausted (maxPoolSize leases out).
  // Error: "conn.notConnected" once shutdown() has begun.
  Result<Lease> lease();

  // A connection outside the pool, made from the same connection string
  // (an idle one kept from an earlier lease when there is one). It goes
  // back to the idle ones when the Lease is destroyed, or is destroyed by
  // Lease::discard() (or when its gate was stopped or closed). Its sockets
  // pass through its gate (Lease::gate()), through which another thread
  // ends a call in flight. Neither shutdown() nor close() waits for it:
  // both stop its gate (ConnectionGate::stop_unsent), so a call not wholly
  // sent returns at once and a message wholly sent gets its reply.
  // Errors: "conn.notConnected" once the client is closed; the driver's
  // error when the connection cannot be made.
  Result<Lease> lease_own();

  // A connection of its own, made afresh, on which every wait for a reply
  // ends after `reply_wait` (at least 1 ms): the driver then fails the call
  // and closes the connection, abandoning the reply. For a command that must
  // stay bounded where the server will not bound it. Retryable reads and
  // writes are off on it: a call the bound ended is not sent again. Its calls
  // end when a token bound to the thread is cancelled (CancelScope). The
  // connection is destroyed when the Lease ends, never kept for another.
  // Errors: those of lease_own().
  Result<Lease> lease_own_bounded(std::chrono::milliseconds reply_wait);

  // Closes the client: new leases fail from now on, outstanding ones are
  // waited for, then the pool is destroyed. Returns when all of that is
  // done, also when another thread is doing it. Never call it while the
  // calling thread holds a lease of this client (it would wait for itself).
  void shutdown();

  // Closes the client without waiting: new leases fail from now on, and
  // the pool is destroyed by whichever comes last, this call or the return
  // of the last outstanding lease. Operations in flight on pooled
  // connections run to their end; those on connections of their own are
  // ended at once unless their message was wholly sent (their gates
  // stopped): a socket is never closed under a write the server may run.
  // Safe to call while the calling thread holds a lease, and more than once.
  void close();

  bool is_shut_down() const;

  // Set once close() or shutdown() has begun; readable from any thread
  // without a lock, and alive as long as whoever holds it.
  std::shared_ptr<const std::atomic<bool>> closed_flag() const;

  // Whether a server of this client was seen up (listed by the driver as
  // up, or a reply came from one). The driver lists only the servers it
  // knows to be up, so an empty list means "down" only for a client that
  // had one; a new client's list is empty until its first check.
  void mark_seen_up() { seen_up_.store(true, std::memory_order_relaxed); }
  bool seen_up() const { return seen_up_.load(std::memory_order_relaxed); }
  // Marks a second look at the servers (monitor/quick_command) as under
  // way, one at a time: false when one already is or no server was ever
  // seen up. end_look() marks it ended.
  bool begin_look() { return seen_up() && !looking_.exchange(true, std::memory_order_acq_rel); }
  void end_look() { looking_.store(false, std::memory_order_release); }
  // The threads its looks run on (ClientOptions::looks); may be null.
  const std::shared_ptr<ThreadSet>& looks() const { return looks_; }
  // The application's work shares (ClientOptions::work); may be null.
  WorkShares* work() const { return work_.get(); }
  // The fences of its writes (ClientOptions::fences); never null.
  const std::shared_ptr<WriteFences>& fences() const { return fences_; }
  // Whether a connection of it reached the server process `process_id`
  // (topologyVersion.processId of a handshake).
  bool door_has_seen(std::string_view process_id) const;

 private:
  friend class Lease;
  void give_back(mongoc_client_t* client);
  void give_back_own(mongoc_client_t* client, std::shared_ptr<ConnectionGate> gate);
  void close_own_gates();
  void destroy_pool(mongoc_client_pool_t* pool);
  void destroy_idle_own();

  struct State;
  std::unique_ptr<State> state_;
  std::atomic<bool> seen_up_{false};
  std::atomic<bool> looking_{false};
  std::shared_ptr<ThreadSet> looks_;
  std::shared_ptr<WorkShares> work_;
  std::shared_ptr<WriteFences> fences_;
};

// One connection borrowed from a Client's pool. Move-only.
class Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  // The borrowed libmongoc client; valid while the Lease lives.
  mongoc_client_t* get() const { return client_; }
  Client& owner() const { return *owner_; }
  // Whether the connection is one of its own (Client::lease_own).
  bool is_own() const { return own_; }
  // The gate of a connection of its own; null for a pooled one.
  const std::shared_ptr<ConnectionGate>& gate() const { return gate_; }

  // Ends the lease and destroys a connection of its own (its sockets
  // closed) instead of keeping it: for a connection whose call was
  // abandoned. A pooled connection goes back to the pool as usual.
  void discard() &&;

 private:
  friend class Client;
  Lease(std::shared_ptr<Client> owner, mongoc_client_t* client, std::shared_ptr<ConnectionGate> gate = nullptr,
        bool single_use = false)
      : owner_(std::move(owner)),
        client_(client),
        own_(gate != nullptr || single_use),
        single_use_(single_use),
        gate_(std::move(gate)) {}
  void release();

  std::shared_ptr<Client> owner_;
  mongoc_client_t* client_ = nullptr;
  bool own_ = false;
  // A connection of its own that is destroyed rather than kept.
  bool single_use_ = false;
  std::shared_ptr<ConnectionGate> gate_;
  // What a single-use connection opens its streams for: kept until the
  // connection is destroyed.
  std::shared_ptr<const void> origin_;
};

}  // namespace mg::mongo
