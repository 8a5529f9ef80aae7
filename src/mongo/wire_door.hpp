#pragma once
// The door of every connection: the one place where the bytes of a
// message leave for a server, and where the write gate judges them.
//
// Each stream a client of this layer opens (pooled, of its own, bounded)
// is wrapped in a door. When the driver writes a message, the door reads
// what the message may write (wire_judge.hpp), makes it wait for the
// fences of those namespaces (write_fence.hpp: the fences of the client
// that opened the connection), and holds them from before the message
// goes until its reply has been read whole, whoever sent it: an operation,
// a cursor, a command typed by the user. A wait that fails (the caller
// cancelled, the user cancelled the wait) refuses the message: nothing of
// it leaves, and the driver's call fails with that error
// (take_door_refusal, which the conversion of driver errors reads).
//
// A connection that ends while the reply of a message wholly sent is
// awaited (a broken link, a time-out, a closed client) leaves the fences
// unknown, with the question that would show the write later: the server
// process and its number for the connection, both read from the
// connection's handshake reply.
//
// Thread-safety: a door belongs to its stream, which the driver uses from
// one thread at a time.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "mongo/wire_judge.hpp"
#include "mongo/write_fence.hpp"

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
struct _mongoc_client_t;
struct _mongoc_stream_t;
struct _mongoc_host_list_t;
typedef struct _mongoc_client_t mongoc_client_t;
typedef struct _mongoc_stream_t mongoc_stream_t;
typedef struct _mongoc_host_list_t mongoc_host_list_t;
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)

namespace mg::mongo {

class ConnectionGate;

// What every door of one Client shares: the fences its writes wait for and
// hold, and the client's closed flag (a write's caller no longer waits once
// it is set).
struct DoorContext {
  std::shared_ptr<WriteFences> fences;
  std::shared_ptr<const std::atomic<bool>> closed;

  // The server processes its connections' handshakes named, the latest
  // kept (a client reaches few).
  void saw_process(const std::string& process_id) const;
  bool has_seen(std::string_view process_id) const;

 private:
  mutable Mutex mutex_;
  mutable std::vector<std::string> processes_ MG_GUARDED_BY(mutex_);
};

// What a connection's streams are opened for: the driver client that opens
// them (the driver's own initiator needs it) and its Client's door context.
struct StreamOrigin {
  mongoc_client_t* client = nullptr;
  std::shared_ptr<const DoorContext> door;
};

// Puts a door in front of `inner`, a new stream to `host`; `gate` is the
// connection's own gate (null for a pooled or bounded connection), told
// while a write is on its way. Takes `inner` over.
mongoc_stream_t* open_door(mongoc_stream_t* inner, const mongoc_host_list_t* host,
                           std::shared_ptr<const DoorContext> door, ConnectionGate* gate);

// The error with which the door refused the calling thread's last message,
// taken once: what a driver failure that followed it really was.
std::optional<AppError> take_door_refusal();

// The handshake a connection read last on the calling thread.
Handshake last_handshake_here();

}  // namespace mg::mongo
