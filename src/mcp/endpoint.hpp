#pragma once
// Endpoint: the MCP server for external agents, HTTP POST "/mcp" on
// 127.0.0.1, answered by mcp_handle_message. Built on the program's HTTP
// server layer (net::HttpServer), so slow or idle clients cannot hold it.
//
// Every request is checked in this order:
//  - a Host that is not our own loopback address: 403, at once (a page of a
//    rebound DNS name never reaches the handler);
//  - a Content-Type that is not JSON: 415; a body over 2 MiB: 413; a body
//    that is not one JSON value (127 levels of nesting at most): 400;
//  - an Origin that is present and not a page of the loopback address: 403;
//  - an Origin that is present and not a page of the loopback address
//    ("scheme://host[:port]", nothing more), or two Origin headers: 403;
//  - an Authorization that is not "Bearer " and the current token (read anew
//    for every request; an empty stored token admits nothing), or two
//    Authorization headers: 401;
//  - a batch (a JSON array: the protocol has none) or a value that is no
//    object: 400 with the JSON-RPC error -32600 and a null id.
// A reply is 200 with compact JSON; no reply (a notification) 202. GET,
// DELETE and other methods on "/mcp" are 405, other paths 404.
//
// Requests that carry the token and a good Origin are the trusted ones for
// the server layer: room is kept for them whatever other local clients do,
// and only they may send bodies above 64 KiB or take their time sending one.
//
// What answers at once ("ping", "initialize", "tools/list", the refusals,
// and every tool call that ends before a tool runs: the tools that answer
// from the program's own state, arguments refused, no connection to run on)
// is answered on the server's I/O thread, and so is an approval asked for.
// The rest of a call that runs a tool goes on on threads of the endpoint's
// own (the agents' share, at most 16 at once, core/executor.hpp), never on
// the page's or the window's, so their commands find threads whatever
// agents do; the tools themselves run in the agents' share of the tool
// work's threads (tools/database_tools.hpp), which bounds how many run and
// how many of a connection's pooled connections they hold, and keeps the
// copilot's share free for the user's turns. A call waiting for the
// user's approval (up to ten minutes) holds no thread at all: it is resumed
// by the answer, the end of its wait or its withdrawal. Such a call is held
// outside the connection cap, so waiting calls never take the room kept for
// the agents' other requests; at most 64 wait at once, a further call that
// would wait is answered 503, while calls that never wait still answer. A
// call whose client closes its connection before the answer is cancelled at
// once: its approval request is withdrawn (the item ends "denied", and an
// answer given to it later runs nothing), its tool is stopped (its server
// call ends and its connection is closed), and its place among the waiting
// calls is free again. A client that only closes its sending side still
// gets its answer.
//
// Thread safety: start() and stop() from any thread but a handler's.

#include <functional>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "ipc/app_handle.hpp"

namespace mg::mcp {

class Endpoint {
 public:
  // Binds 127.0.0.1:<port> (0: a free port) and serves, its connection
  // limits kept on `clock` (the application Env's). Errors: "io" with the
  // system's text as detail when the port cannot be bound; "other" when
  // `clock` is null. `on_failed` is
  // called once, with the system's text, if serving later ends with an
  // error (the listener failed for good); it runs on the server's own
  // thread, so it must hand any work (stopping this endpoint included) to
  // another thread.
  static Result<std::unique_ptr<Endpoint>> start(const ipc::AppHandle& app, std::shared_ptr<const Clock> clock,
                                                 int port,
                                                 std::function<void(const std::string& error)> on_failed = {});
  // Stops (see stop()).
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // The port listened on.
  int port() const;
  // Tool calls running on the endpoint's threads, and waiting for one (the
  // values may change at once).
  std::size_t calls_running() const;
  std::size_t calls_queued() const;
  // Closes the listener at once, refuses the calls still waiting for the
  // user's approval, cancels running tools, and lets requests in progress
  // answer for a short grace (a second at most, then as long again for the
  // calls' threads to end). Idempotent.
  void stop();

  struct Impl;

 private:
  explicit Endpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mg::mcp
