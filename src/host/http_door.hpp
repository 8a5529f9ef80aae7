#pragma once
// HttpDoor: the loopback HTTP host. Serves the embedded interface to a
// browser and carries its calls and messages, for end-to-end tests and for
// running the interface in a browser.
//
//   GET  /<asset>                 the interface's files (same rules as the window)
//   GET  /socket?token=<token>&page=<page id>[&last=<n>]
//                                 the page's WebSocket: its calls and their
//                                 answers, with any number in flight, and
//                                 every message the back end sends it
//   POST /ipc/<command>           one call with a request of its own (tools
//                                 and tests): JSON arguments in, JSON result
//                                 (200) or rejection (400) out; header
//                                 X-Mossgate-Token
//
// On the socket, the page sends "<id> <command>\n<JSON arguments>" and is
// answered {"reply": <id>, "ok": true, "value": <result>} or {"reply": <id>,
// "ok": false, "error": <rejection>}, in any order; the back end's own
// messages come as {"n": <number>, "callback": <id>, "payload": <value>},
// and {"page": {"id", "fresh"}} when the socket opens. Messages that wait
// together may come as one, a JSON array of them in order.
//
// Listens on 127.0.0.1 only. Every call and the socket need the token made
// at start (401 otherwise, and for a call naming two tokens); a Host that
// is not this server's own address, an Origin present and different (an
// empty one included), or a repeated Origin is refused with 403, two Host
// headers with 400. Requests other than calls take no body (413 at once).
//
// The server layer (net::HttpServer) keeps the host answerable for the page
// while other local processes open slow or idle connections: requests that
// carry the token are the trusted ones that it keeps room for, and the
// pages' sockets live outside that room. Calls made with requests of their
// own hold at most part of the connections.
//
// Calls run in the page's share of the dispatcher's capacity (ipc/
// dispatcher.hpp), each socket (a browser tab) a group of its own, whatever
// the page calls itself: a tab with nothing running gets a place at once
// however busy the others are. Their text is read, and a sync command run,
// on a thread of that share, never on the server's. A call whose client
// closes its connection or socket before the answer is cancelled: not yet
// begun, it never runs; running, its driver calls end (their connections
// closed) and its thread is free again.
//
// Every page (browser tab) names itself with an id of its own, in its
// socket's address. Events and channel messages go to the page that
// subscribed or called, so pages work side by side; a page whose socket
// stays away past the grace time has gone, and what it left running stops
// (see DoorPages).

#include <chrono>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "host/asset_table.hpp"
#include "host/bridge.hpp"

namespace mg::host {

class HttpDoor {
 public:
  struct Options {
    int port = 0;       // 0: any free port
    std::string token;  // empty: a fresh random token
    // Threads that run handlers; calls that wait (for the user, a server)
    // hold none, since commands reply on their own.
    int handler_threads = 4;
    // How long a page may be without its socket before it has gone: long
    // enough for the page to open a dropped socket again.
    std::chrono::milliseconds page_grace{10000};
  };

  // Binds and starts serving on background threads. The connection limits
  // and the pages' grace are kept on `clock` (start-up gives the
  // application Env's; a test may give a ManualClock); never null.
  static Result<std::unique_ptr<HttpDoor>> start(const Options& options, std::shared_ptr<const Clock> clock,
                                                 std::shared_ptr<const Bridge> bridge, const AssetTable& assets);
  ~HttpDoor();
  HttpDoor(const HttpDoor&) = delete;
  HttpDoor& operator=(const HttpDoor&) = delete;

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/#token=<token>": the address to open.
  std::string address() const;
  // Open connections right now (for tests and diagnostics).
  std::size_t open_connections() const;
  // Stops serving; open sockets end. Idempotent.
  void stop();
  // Blocks until stop() (from another thread or a signal handler thread).
  void wait();

  struct Impl;

 private:
  explicit HttpDoor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A random token of 256 bits as 64 hex digits.
std::string make_token();

}  // namespace mg::host
