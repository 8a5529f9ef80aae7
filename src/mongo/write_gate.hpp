#pragma once
// The gate every write to a server passes: the operations of this layer
// (operations.hpp) open one around each driver call that may change data,
// and no code outside this layer calls the driver's writes
// (scripts/check-driver-writes keeps it so).
//
// At the gate a write first waits for the fences of what it writes
// (write_fence.hpp; those of the client it writes with): a write whose
// outcome some caller no longer knows, into the same collection or its
// database, lands first. Then it holds what it writes until the driver
// call returns, whatever ended its caller's wait meanwhile (a cancel, a
// disconnect, the exit): a call its caller walked away from holds the
// fence until the server answers. When
// the call fails in a way that leaves it unknown whether the server got
// the message (its connection failed once the message may have gone), the
// fence stays until the program ends, and the exit records it.
//
// Thread-safety: a WriterScope and a GatedWrite belong to the thread that
// made them.

#include <bson/bson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mongo/cancel_scope.hpp"
#include "mongo/client.hpp"
#include "mongo/write_fence.hpp"

namespace mg::mongo {

// Who writes, for the writes the calling thread makes while it lives: the
// writer, the name its fences carry where the user sees them (an import, a
// restore; none: the writer's), and
// the token of the work it writes for: the writer's own writes never hold
// it back, and its writes in flight fence once that token is cancelled.
// Without a scope a write is its operation's writer, for the token bound to
// the thread (ThreadCancel) or for none. Scopes nest: the innermost counts.
class WriterScope {
 public:
  explicit WriterScope(Writer writer, std::optional<Writer> what = std::nullopt,
                       std::optional<CancelToken> token = std::nullopt);
  ~WriterScope();
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;

  struct Named {
    Writer writer;
    Writer what;
    std::optional<CancelToken> token;
  };

 private:
  Named writer_;
  const Named* previous_;
};

// What a write writes: a collection, or every collection of `db` when
// `coll` is empty.
struct WriteTarget {
  std::string db;
  std::string coll;
  friend bool operator==(const WriteTarget&, const WriteTarget&) = default;
};

// What `command`, run on `db`, may write: nothing for a command known to
// only read; the collection it names for a command known to write one (a
// rename: both collections); all of `db` where it names none or the program
// cannot tell (a command it does not know, an aggregation that writes with
// $out or $merge, also into the database that stage names).
std::vector<WriteTarget> command_targets(std::string_view db, const bson_t& command);

// One driver call that may write `targets`, at the gate.
class GatedWrite {
 public:
  // Waits for the fences of `targets` as `writer` (unless a WriterScope
  // names the writer), then holds them for the call, saying that it may
  // write `documents` documents, on the fences of the lease's client.
  // Errors: those of WriteFences::wait_for_fence.
  static Result<GatedWrite> open(const Lease& lease, std::vector<WriteTarget> targets, Writer writer,
                                 std::uint64_t documents = 0);

  // The call has returned, `ok` or with `error`: what it held lifts, unless
  // the error leaves its outcome unknown (then the fences stay until the
  // program ends). Whether it did.
  //
  // From open() to close(), once the call's message has been wholly
  // written, a token bound to the thread (its caller gone, a cancel) no
  // longer ends the wait for its reply (AwaitWriteReply): a socket closed
  // under it would only make its outcome unknown, as the server runs it all
  // the same. The fences it holds tell the other writers, who wait for
  // its reply.
  bool close(bool ok, const bson_error_t& error);

  GatedWrite(GatedWrite&&) noexcept = default;
  GatedWrite& operator=(GatedWrite&&) noexcept = default;
  GatedWrite(const GatedWrite&) = delete;
  GatedWrite& operator=(const GatedWrite&) = delete;
  // Never closed: its outcome is unknown.
  ~GatedWrite();

 private:
  GatedWrite() = default;
  std::shared_ptr<ConnectionGate> gate_;
  std::vector<FenceHold> holds_;
  // Marks the thread's call as a write whose reply is awaited (see close()).
  std::unique_ptr<AwaitWriteReply> uncut_;
};

// Whether a failed call with `error` may have reached the server (its
// connection failed once the message may have gone): on a connection of
// its own, whether its message was wholly sent; on a pooled one, any
// network failure but a failed connect.
bool outcome_unknown(const ConnectionGate* gate, const bson_error_t& error);

}  // namespace mg::mongo
