#pragma once
// The question a write of unknown outcome leaves (write_fence.hpp), put to
// its server through a client that reaches it.
//
// The answer is trusted only when it could show the write if it were
// there: it must come from the very server process the write went to (the
// handshake of the connection asked on names the write's process), and it
// must list connections (it lists the asking connection itself). Then the
// write's connection, or an operation of it, still listed means the write
// may still land; neither listed means it never will.
//
// Thread-safety: any thread; the call blocks for at most kAskBound.

#include <bson/bson.h>

#include <chrono>
#include <cstdint>

#include "core/cancel.hpp"
#include "mongo/write_fence.hpp"

namespace mg::mongo {

class Client;

// How long one question may wait for its server.
inline constexpr std::chrono::seconds kAskBound{5};

// What a currentOp reply listing every operation and idle connection
// ($all) says of the write made on connection `write_connection`, asked
// on connection `asking_connection`: cannot_tell when it does not list
// the asking connection itself (it could not show the write's either).
Answer read_current_op(const bson_t& reply, std::int64_t write_connection, std::int64_t asking_connection);

// Asks `question` through `client`: cannot_tell at once when none of its
// connections has reached that server process, or when the client is
// closed; otherwise the server's answer, read as above. Ends early when
// `token` is cancelled (cannot_tell).
Answer ask_about_write(Client& client, const Question& question, const CancelToken& token);

}  // namespace mg::mongo
