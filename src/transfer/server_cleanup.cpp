/*
 * Frees what an abandoned read still holds on the server, using a background thread with a lease
 * of its own. The calling thread only reserves a slot in a shared counter and starts the worker.
 * The worker kills the cursor first, then looks up the old connection's operations and kills
 * those, ignoring each command's outcome. A reserved slot is given back by the worker at its end,
 * or by the caller when no thread starts.
 */
#include "transfer/server_cleanup.hpp"

#include <bson/bson.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer {
namespace {

// Server clean-ups under way.
std::atomic<int> cleanups_running{0};

// The operations of the server connection `connection`, by opid, where the
// user may list them.
std::vector<std::int64_t> operations_of(mongo::Lease& lease, std::int64_t connection) {
  std::vector<std::int64_t> opids;
  bson_t command = BSON_INITIALIZER;
  BSON_APPEND_INT32(&command, "currentOp", 1);
  BSON_APPEND_BOOL(&command, "$ownOps", true);
  BSON_APPEND_INT64(&command, "connectionId", connection);
  auto reply = mongo::run_command(lease, "admin", command);
  bson_destroy(&command);
  // A refused or failed listing counts as nothing to kill, so the caller needs no error path.
  if (!reply) return opids;
  bson_iter_t it;
  bson_iter_t ops;
  if (!bson_iter_init_find(&it, &reply->get(), "inprog") || !BSON_ITER_HOLDS_ARRAY(&it) ||
      !bson_iter_recurse(&it, &ops)) {
    return opids;
  }
  while (bson_iter_next(&ops)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&ops)) continue;
    bson_iter_t op;
    if (!bson_iter_recurse(&ops, &op)) continue;
    std::optional<std::int64_t> opid;
    bool same = false;
    while (bson_iter_next(&op)) {
      const std::string_view key = bson_iter_key(&op);
      if (key == "opid" && BSON_ITER_HOLDS_NUMBER(&op)) opid = bson_iter_as_int64(&op);
      if (key == "connectionId" && BSON_ITER_HOLDS_NUMBER(&op)) same = bson_iter_as_int64(&op) == connection;
    }
    // Decided only after the whole entry is read, because opid and connectionId may come in either
    // order. The connection is compared here as well as in the command, so an entry for another
    // connection, or one without a numeric opid, is not killed.
    if (opid && same) opids.push_back(*opid);
  }
  return opids;
}

}  // namespace

void clean_up_on_server(LeftWorkKeeper& keeper, const std::shared_ptr<mongo::Client>& client, const std::string& db,
                        const std::string& coll, std::int64_t cursor_id, std::int64_t connection) {
  if (cursor_id == 0 && connection == 0) return;
  // fetch_add returns the count before the addition: with a limit of 8, the eighth caller sees 7
  // and goes on, the ninth sees 8 and takes its addition back. Adding before checking keeps two
  // callers from both taking the last slot.
  if (cleanups_running.fetch_add(1) >= kMostCleanups) {
    cleanups_running.fetch_sub(1);
    return;
  }
  // The lambda holds copies, the shared pointer included, because the caller returns at once and
  // its references may end before the thread does.
  auto started = OwnedThread::start("mg-cursor-kill", [client, db, coll, cursor_id, connection] {
    if (auto lease = client->lease_own()) {
      if (cursor_id != 0) (void)mongo::Cursor::kill(*lease, db, coll, cursor_id);
      if (connection != 0) {
        for (std::int64_t opid : operations_of(*lease, connection)) {
          bson_t command = BSON_INITIALIZER;
          BSON_APPEND_INT32(&command, "killOp", 1);
          BSON_APPEND_INT64(&command, "op", opid);
          (void)mongo::run_command(*lease, "admin", command);
          bson_destroy(&command);
        }
      }
    }
    cleanups_running.fetch_sub(1);
  });
  if (started) {
    keeper.hand_over(std::move(*started));
  } else {
    // Left to the server's own time-outs.
    cleanups_running.fetch_sub(1);
  }
}

}  // namespace mg::transfer
