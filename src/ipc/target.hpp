#pragma once
// The target most data commands start with: the application state, then the
// connection, database and collection the page names by "connId", "db" and
// "coll". One helper reads them in that order with the usual rejection texts,
// so a handler's preamble is one line:
//
//   ipc::Reply drop_collection_command(ipc::Invocation& in) {
//     auto t = ARG(ipc::target<state::AppState>(in, ipc::Scope::collection));
//     return ipc::reply(drop_collection(*t.state, t.conn_id, t.db, t.coll));
//   }
//
// The state type is a parameter only because this layer sits below it.

#include <memory>
#include <string>

#include "ipc/invocation.hpp"

namespace mg::ipc {

// How far down a command names its target: the connection only, one of its
// databases, or one collection.
enum class Scope { connection, database, collection };

template <class State>
struct Target {
  std::shared_ptr<State> state;
  std::string conn_id;
  std::string db;    // empty below Scope::database
  std::string coll;  // empty below Scope::collection
};

// Reads the managed state "state" and the keys of `scope`, in that order.
template <class State>
Extracted<Target<State>> target(const Invocation& in, Scope scope) {
  Target<State> out;
  out.state = ARG(in.state<State>("state"));
  out.conn_id = ARG(in.text("connId"));
  if (scope == Scope::connection) return out;
  out.db = ARG(in.text("db"));
  if (scope == Scope::database) return out;
  out.coll = ARG(in.text("coll"));
  return out;
}

}  // namespace mg::ipc
