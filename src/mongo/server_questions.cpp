/*
 * Finds out whether a write whose reply never came may still be running, by a ping and then a
 * currentOp on one leased connection. The ping comes first because it brings in the handshake,
 * which tells which process answers and under what connection number. A failure at either step
 * gives cannot_tell, so settled needs a full reply to rest on.
 */
#include "mongo/server_questions.hpp"

#include <bson/bson.h>

#include "bson/document.hpp"
#include "mongo/cancel_scope.hpp"
#include "mongo/client.hpp"
#include "mongo/operations.hpp"
#include "mongo/wire_door.hpp"

namespace mg::mongo {

namespace {

// Whether the operations listed in `reply` ("inprog") name the connection
// `id`.
bool lists_connection(const bson_t& reply, std::int64_t id) {
  bson_iter_t it;
  bson_iter_t ops;
  if (!bson_iter_init_find(&it, &reply, "inprog") || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &ops)) {
    return false;
  }
  while (bson_iter_next(&ops)) {
    bson_iter_t op;
    if (!BSON_ITER_HOLDS_DOCUMENT(&ops) || !bson_iter_recurse(&ops, &op)) continue;
    // The number may come as int32, int64 or double, so it is compared by value. Operations
    // without the field are passed over.
    if (bson_iter_find(&op, "connectionId") && BSON_ITER_HOLDS_NUMBER(&op) && bson_iter_as_int64(&op) == id) {
      return true;
    }
  }
  return false;
}

}  // namespace

Answer read_current_op(const bson_t& reply, std::int64_t write_connection, std::int64_t asking_connection) {
  // With the write on 7 and the question on 9: a list of 9 alone gives settled, 7 and 9
  // still_there, 7 alone cannot_tell.
  if (!lists_connection(reply, asking_connection)) return Answer::cannot_tell;
  return lists_connection(reply, write_connection) ? Answer::still_there : Answer::settled;
}

Answer ask_about_write(Client& client, const Question& question, const CancelToken& token) {
  if (question.process_id.empty() || !client.door_has_seen(question.process_id)) return Answer::cannot_tell;
  auto leased = client.lease_own_bounded(kAskBound);
  if (!leased) return Answer::cannot_tell;
  const CancelScope scope(token);
  bson::Document ping;
  BSON_APPEND_INT32(ping.mutable_get(), "ping", 1);
  // last_handshake_here is kept per thread, so the ping must run on this thread before it is read.
  if (!run_command(*leased, "admin", ping.get())) return Answer::cannot_tell;
  // The connection just made answers for the write's process, or for
  // another server that shares its names.
  const Handshake asked_on = last_handshake_here();
  if (asked_on.process_id != question.process_id || !asked_on.has_connection_id) return Answer::cannot_tell;
  // {currentOp, $all: true, $or: [{connectionId: write's}, {connectionId: own}]}
  bson::Document command;
  bson_t* cmd = command.mutable_get();
  // These children are written into the buffer of `cmd`, so each is ended before its parent is
  // appended to again.
  bson_t any;
  bson_t first;
  bson_t second;
  BSON_APPEND_INT32(cmd, "currentOp", 1);
  BSON_APPEND_BOOL(cmd, "$all", true);
  BSON_APPEND_ARRAY_BEGIN(cmd, "$or", &any);
  BSON_APPEND_DOCUMENT_BEGIN(&any, "0", &first);
  BSON_APPEND_INT64(&first, "connectionId", question.connection_id);
  bson_append_document_end(&any, &first);
  BSON_APPEND_DOCUMENT_BEGIN(&any, "1", &second);
  BSON_APPEND_INT64(&second, "connectionId", asked_on.connection_id);
  bson_append_document_end(&any, &second);
  bson_append_array_end(cmd, &any);
  auto reply = run_command(*leased, "admin", command.get());
  if (!reply) return Answer::cannot_tell;
  return read_current_op(reply->get(), question.connection_id, asked_on.connection_id);
}

}  // namespace mg::mongo
