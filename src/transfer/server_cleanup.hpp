#pragma once
// What an ended reading left on the server, killed from another connection:
// its cursor (killCursors), and the operation still running for its
// connection (its operations looked up by currentOp, then killOp, where the
// user may; else the closed connection is what tells the server).
//
// The clean-up runs on a thread of its own, handed to the keeper of left
// work (left_work_keeper.hpp): it is joined when it ends, and the program's
// exit waits for it (kExitWait at the most). At most kMostCleanups run at
// once; more are left to the closed connection.
//
// Thread-safety: may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "mongo/client.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer {

inline constexpr int kMostCleanups = 8;

// Starts the clean-up and returns at once. `cursor_id` 0: no cursor;
// `connection` 0: the server's number for the connection is not known.
void clean_up_on_server(LeftWorkKeeper& keeper, const std::shared_ptr<mongo::Client>& client, const std::string& db,
                        const std::string& coll, std::int64_t cursor_id, std::int64_t connection);

}  // namespace mg::transfer
