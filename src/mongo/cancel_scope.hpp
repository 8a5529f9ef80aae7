#pragma once
// Driver calls that end when their work is cancelled.
//
// libmongoc blocks its thread while it waits for a server's reply, and a
// server that holds its reply holds the thread with it. While a CancelScope
// lives on a thread, every read and write that thread makes on a driver
// connection waits in short slices and fails as soon as the scope's token is
// cancelled: the operation returns the driver's network error, and the
// driver closes that connection (a reply still owed on it can never reach
// anyone else). The failure is reported to the driver as a time-out, so the
// server is not taken for down and the other connections of the pool stay.
//
// Connections become cancellable when they are made by a client on which
// make_cancellable() was called (Client does it for its pool; a connection
// of its own is ended by its ConnectionGate instead). Without a
// scope on the calling thread, their reads and writes are the driver's own.
//
// What a scope cannot end: the wait for server selection and for a free
// connection of the pool (bounded by serverSelectionTimeoutMS and the
// pool's size), and the connect itself (connectTimeoutMS).

#include "core/cancel.hpp"

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
struct _mongoc_client_t;
typedef struct _mongoc_client_t mongoc_client_t;
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)

namespace mg::mongo {

struct StreamOrigin;

// Makes the connections that `origin->client` opens from now on
// cancellable, each behind a door (wire_door.hpp) of `origin->door`.
// Idempotent; call it before the client's first operation. `origin` must
// outlive the client.
void make_cancellable(const StreamOrigin* origin);

// Binds `token` to the calling thread's driver calls for the scope's life
// (a ThreadCancel of core/cancel.hpp: a token bound there by other code, a
// share's task for its caller, counts as well). Scopes nest: the innermost
// token counts. Not movable; lives on the stack of the thread it binds.
class CancelScope {
 public:
  explicit CancelScope(const CancelToken& token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  ThreadCancel bound_;
};

// Marks the message the calling thread is sending as a write (or not):
// once a write has been wholly written, the reads that wait for its reply
// no longer end on the thread's token. Closing the socket then would not
// stop the server from running the write, only leave its outcome unknown;
// whoever waits on the namespace's fence waits for the reply instead.
// Writing the message still ends on the token: a message cut short never
// runs. The door (wire_door.hpp) marks each message it lets through, and
// unmarks a write once its reply has been read.
void mark_write_message(bool write);

}  // namespace mg::mongo
