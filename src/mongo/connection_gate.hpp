#pragma once
// The sockets of one connection of its own (Client::lease_own), as seen
// from other threads: the way to end a call in flight at once, and to know
// whether the message it sent can still reach the server whole.
//
// Every stream of such a connection passes through the gate. The driver
// writes a message in one call; the gate holds its last byte back until it
// has checked that no stop was asked for, so a message is either wholly on
// its way or can never be completed (the server runs only whole messages).
// So an owner that wants to end a call knows what it ended:
//
//   - stop_unsent(): nothing that changes data is on its way (no message
//     other than the handshake's has been wholly sent since arm()): the
//     sockets are shut down at once, the call in flight returns with a
//     network error, and no data message of it can reach the server.
//     Otherwise the data message is on its way and its reply is awaited:
//     the gate is left open (its outcome will come), and any later message
//     is refused.
//   - close(): the sockets are shut down whatever is on its way; a data
//     message sent and not answered then has an unknown outcome.
//
// A gate once stopped or closed refuses every later message and every new
// socket, until arm() (stop) — a closed gate stays closed.
//
// Thread-safety: every member may be called from any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/mutex.hpp"

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
struct _mongoc_client_t;
typedef struct _mongoc_client_t mongoc_client_t;
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)

namespace mg::mongo {

struct DoorContext;

class ConnectionGate {
 public:
  enum class Stop {
    stopped,  // nothing of data was wholly sent: it never reaches the server
    pending,  // a data message was wholly sent; its reply is awaited
  };

  // Routes every socket that `client` opens from now on through this gate,
  // behind a door of `door` (wire_door.hpp). The gate must outlive the
  // client.
  void attach(mongoc_client_t* client, std::shared_ptr<const DoorContext> door);

  // Starts a new call on the connection: forgets the last call's messages
  // and any stop (not a close, nor a stop for good).
  void arm();
  // The connection goes back to the idle ones: true unless it was stopped
  // or closed (it is then of no further use). From now until arm(), a stop
  // or a close does not touch its sockets: nothing of its owner is on them.
  bool release();
  // See above. Idempotent. `for_good`: arm() no longer lifts the stop (the
  // connection's client is closed: no later call may start on it).
  Stop stop_unsent(bool for_good = false);
  // Shuts down every socket now; final.
  void close();
  bool closed() const;
  // A message that changes data was wholly sent since arm().
  bool data_sent() const;
  // stop_unsent() or close() refused a message or ended a socket since arm().
  bool stopped() const;
  // Whether a write is on its way on the connection (its door says so):
  // what its owner's close must not cut.
  void set_writing(bool writing);
  bool writing() const;

  ConnectionGate();
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // The stream's side (connection_gate.cpp).
  struct Access;
  struct InitiatorData;

 private:
  void shut_down_sockets() MG_REQUIRES(mutex_);

  std::unique_ptr<InitiatorData> initiator_;
  mutable Mutex mutex_;
  std::vector<int> sockets_ MG_GUARDED_BY(mutex_);
  bool stop_ MG_GUARDED_BY(mutex_) = false;
  bool closed_ MG_GUARDED_BY(mutex_) = false;
  bool data_sent_ MG_GUARDED_BY(mutex_) = false;
  bool stopped_ MG_GUARDED_BY(mutex_) = false;
  bool idle_ MG_GUARDED_BY(mutex_) = false;
  bool stopped_for_good_ MG_GUARDED_BY(mutex_) = false;
  bool writing_ MG_GUARDED_BY(mutex_) = false;
};

}  // namespace mg::mongo
