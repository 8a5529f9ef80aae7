#pragma once
// What a message on its way to a server may write, read from its bytes as
// they go on the wire: the one judgement of the write gate.
//
// The judge reads the command document the driver sends (an OP_MSG's body
// and document sequences, a compressed message once unpacked, the legacy
// handshake's query), whatever made it: an operation of this layer, a
// cursor, a command typed by the user. It names what the server will
// write from what the document says, never from what the program meant:
// the `$db` it carries, every namespace its body names (a rename's two,
// `bulkWrite`'s and `applyOps`' namespaces, `mapReduce`'s output, an
// aggregation's `$out` or `$merge` target), and the whole database where
// the command names no collection or is one the judge does not know. A
// message it cannot read at all may write anything (every database).
//
// Thread-safety: pure functions.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mg::mongo {

// What a write writes: a collection; every collection of `db` when `coll`
// is empty; every database when `db` is empty too.
struct WriteTarget {
  std::string db;
  std::string coll;
  friend bool operator==(const WriteTarget&, const WriteTarget&) = default;
};

// What `command`, sent with the database `db` (its `$db`, which the
// command's own `$db` replaces), may write: nothing for a command known to
// only read; the collection it names for a command known to write one;
// the namespaces its body names; all of its database otherwise.
std::vector<WriteTarget> command_targets(std::string_view db, const bson_t& command);

// One message as the judge read it.
struct JudgedMessage {
  // The command's name (its body's first key); empty when unreadable.
  std::string name;
  // Empty: it writes nothing.
  std::vector<WriteTarget> targets;
  // How many documents it inserts.
  std::uint64_t documents = 0;
  // The session and transaction number of a retryable write ("lsid.id"
  // bytes and "txnNumber"), empty without them: a message carrying the
  // same key again is the same write sent once more, which the server
  // applies at most once.
  std::string retry_key;
  // The server sends no reply (moreToCome).
  bool unanswered = false;
};

// Reads one whole message given as the pieces the driver writes it in.
JudgedMessage judge_message(std::span<const std::span<const std::byte>> pieces);

// The fields of a handshake reply ("hello") that tell a connection and its
// server apart: the server's number for the connection, and the process
// that answered (topologyVersion.processId, hex); each empty when absent.
struct Handshake {
  std::int64_t connection_id = 0;
  bool has_connection_id = false;
  std::string process_id;
};

// Reads a reply message (OP_MSG or OP_REPLY) for its handshake fields.
Handshake read_handshake(std::span<const std::byte> message);

}  // namespace mg::mongo
