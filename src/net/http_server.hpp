#pragma once
// HttpServer: the program's HTTP/1.1 server on the IPv4 loopback address,
// shared by every local endpoint (the loopback host of the interface, the
// endpoint for external agents).
//
// It is built to stay answerable while other local processes misbehave:
//  - the whole request head must arrive within `header_deadline` of the
//    connection (or of the first byte of a later request on a kept-alive
//    connection), however slowly its bytes trickle in;
//  - a connection with no request in progress is closed after
//    `idle_timeout`; a body must arrive within `body_deadline`
//    (`untrusted_body_deadline` for requests not trusted); a response that
//    the client does not read is abandoned after `write_timeout`;
//  - at most `max_connections` connections are open. A new connection over
//    the cap sheds a connection that is closing anyway (lingering, or
//    writing its last answer, which it still finishes), else the one that
//    has waited longest without a request in progress (untrusted ones
//    first); when every connection is busy the new one is closed at once;
//  - requests that the admission check does not trust may keep at most
//    `max_connections - reserved_for_trusted` connections busy: beyond that
//    they are answered 503 at once. Together with shedding this keeps room
//    for the trusted caller (the page's own calls, which carry its token)
//    whatever untrusted clients do;
//  - trusted requests that stay open for long (a WebSocket, a call that
//    waits for the user) are long-lived: up to
//    `max_long_lived` of them live outside the `max_connections` and so
//    never take the room kept for the trusted caller's short requests. The
//    admission check marks a socket at its head; a handler marks its request with Reply::hold();
//  - bodies above `max_body_bytes` (`untrusted_body_bytes` for requests not
//    trusted) are answered 413, heads above `max_header_bytes` 431, a
//    malformed request 400, and so is a request with two Host headers (or
//    none in HTTP/1.1); each then closes.
//
// Connections are kept alive and pipelined requests answered in order; HEAD
// gets the head of the GET answer; "Expect: 100-continue" is honoured once
// the head is admitted.
//
// While a handler has a request, the connection is still watched: a client
// that closes it (or resets it) before the answer is sent closes it at once,
// which frees its place and cancels the request (Reply::client_gone). Bytes of
// a pipelined request that come meanwhile are kept for after the answer,
// up to the head limit; beyond that, reading waits for the answer.
//
// Threads: `io_threads` I/O threads (lanes) share the connections, each
// owning the sockets of its own, a newcomer going to the lane with the
// fewest connections (in turn among equals); the caps above hold
// across them exactly as for one. Handlers run on a small pool of
// `handler_threads`, on the pool that `Options::run_handler` hands them to,
// or on the connection's I/O thread itself (`Options::handler_on_io_thread`). A handler may do brief blocking work;
// anything that can wait long (a database, the user) must keep the Reply and return: the Reply can be sent from any
// thread. The admission check runs on the I/O thread and must be quick and never block.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "net/http_message.hpp"

namespace mg::net {

struct ServerCore;
class Connection;

// The server's end of a WebSocket that a handler accepted (Reply::websocket):
// text messages both ways over the request's connection, for as long as
// both sides keep it. Shared by the handler and the connection; every
// function may be called from any thread.
class WebSocket {
 public:
  // How a message is let into the queue, which is bounded by count and by
  // bytes (WebSocketOptions):
  //  - bounded: within both bounds, or dropped (events: the peer that does
  //    not read loses its socket and comes back for what it missed);
  //  - answer: within the bytes, or whole when nothing else waits (so that
  //    one answer larger than the bound still goes), or dropped;
  //  - always: taken whatever waits, for small notes whose number the
  //    caller bounds itself (the page bounds the calls it waits for).
  enum class Queue : std::uint8_t { bounded, answer, always };

  // Queues `text` as the next message. Returns false, dropping it, when the
  // socket is closed or the queue does not let it in (see Queue).
  bool send(std::string text, Queue queue = Queue::bounded);
  // One message of three parts: `head`, then `body` held by `owner` (a
  // large answer is not copied), then `tail`. `owner` is let go once the
  // message is written or dropped: a caller may hang on it what it holds
  // until then.
  struct Parts {
    std::string head;
    std::shared_ptr<const void> owner;
    std::string_view body;
    std::string tail;
  };
  bool send(Parts parts, Queue queue = Queue::bounded);
  // Closes once queued messages are out (a normal closure), then the connection.
  void close();
  // True once closed by either side or by the server's stop.
  bool closed() const;
  // Bytes queued and not yet written (for tests and diagnostics).
  std::size_t queued_bytes() const;

  struct State;
  explicit WebSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// A text message a peer sent on a WebSocket, as it was read: in chunks of
// at most kChunk bytes, joined into one text only when asked (off the I/O
// thread, for a large one).
class WebSocketMessage {
 public:
  static constexpr std::size_t kChunk = std::size_t{64} << 10;

  WebSocketMessage() = default;
  // A message of `text` (tests, and callers that have the text whole).
  explicit WebSocketMessage(std::string_view text) { add(text); }
  // Appends bytes read.
  void add(std::string_view bytes);
  std::size_t size() const { return size_; }
  // The first `most` bytes (all, for a shorter message).
  std::string head(std::size_t most) const;
  // The whole text; the chunks are let go as they are copied (a message of
  // one chunk is not copied).
  std::string join() &&;

 private:
  std::vector<std::string> chunks_;
  std::size_t size_ = 0;
};

struct WebSocketOptions {
  // A message above this size closes the socket (status "too big").
  std::uint64_t max_message_bytes = std::uint64_t{1} << 20;
  // A message begun must be whole this long after its first frame came,
  // whatever else the peer sends meanwhile (pongs, pings): past it the
  // socket closes, and what it had of the message goes.
  std::chrono::milliseconds message_deadline{30000};
  // Messages waiting to go out, at most, by count and by bytes (see
  // WebSocket::Queue). Each must go out within the server's write_timeout
  // of its queueing: a peer that reads more slowly than it is sent loses
  // its socket, however it paces its reads.
  std::size_t queue_limit = 4096;
  std::size_t max_queued_bytes = std::size_t{64} << 20;
  // Above 0, the peer speaks JSON and takes batches: messages of one part
  // waiting together go out as one message, a JSON array of them in order,
  // of at most this many bytes (a message alone, or one larger, goes as it
  // is). A busy socket then costs one write, not one per message.
  std::size_t batch_bytes = 0;
  // A peer silent for this long is pinged, and closed when it stays silent
  // as long again.
  std::chrono::milliseconds idle_timeout{60000};
  // Called on the I/O thread with each text message, in order; must be
  // quick and never block (hand longer work, the joining of a large
  // message among it, to threads of one's own). The
  // next message is read meanwhile. A message is read in pieces, each
  // piece a turn of the I/O thread, so that a large one never holds the
  // thread from other connections for long.
  std::function<void(WebSocketMessage message)> on_message;
  // Called once on the I/O thread when the socket ends, by either side or by
  // the server's stop; must be quick and must not call back into the server.
  std::function<void()> on_closed;
};

// The one answer to one request. Move-only; may be sent from any thread.
// Dropped unsent, it answers 500. After the server stops, sending does nothing.
class Reply {
 public:
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void send(Response response) &&;
  // Accepts `request`, a WebSocket upgrade whose head the admission check
  // made long-lived, and turns its connection into the returned socket. A
  // request that is no valid upgrade is answered 400 and the socket is
  // closed at once (on_closed is called).
  std::shared_ptr<WebSocket> websocket(const Request& request, WebSocketOptions options) &&;
  // Moves the request out of the connection cap into the long-lived ones,
  // for an answer that may take minutes; once answered, the connection is
  // under the cap again. False, changing nothing, when `max_long_lived` are
  // in use or the reply is spent. Any thread.
  bool hold();
  // Cancelled when the client closes the connection (or resets it) before
  // the answer is sent, when the connection is shed or times out: nobody is
  // left to read the answer, so a handler stops what it does for it. Any
  // thread; a spent reply gives a token that is never cancelled.
  CancelToken client_gone() const;

  struct Target;
  explicit Reply(std::shared_ptr<Target> target);

 private:
  std::shared_ptr<Target> target_;
};

class HttpServer {
 public:
  struct Limits {
    std::chrono::milliseconds header_deadline{10000};
    std::chrono::milliseconds idle_timeout{60000};
    std::chrono::milliseconds body_deadline{60000};
    std::chrono::milliseconds untrusted_body_deadline{5000};
    std::chrono::milliseconds write_timeout{60000};
    std::size_t max_connections = 64;
    std::size_t reserved_for_trusted = 1;
    std::size_t max_long_lived = 16;
    std::size_t max_header_bytes = std::size_t{16} * 1024;
    std::uint64_t max_body_bytes = std::uint64_t{2} * 1024 * 1024;
    std::uint64_t untrusted_body_bytes = std::uint64_t{64} * 1024;
  };

  // What the admission check says of a request whose head has arrived.
  struct Admission {
    bool trusted = false;
    // Present: answered with this at once, the body unread, and closed.
    std::optional<Response> refuse;
    // A trusted request whose answer stays open (a WebSocket): it is
    // long-lived from its head on, or answered 503 when none is free.
    bool long_lived = false;
    // Present: this request takes no body above these bytes (0: none at
    // all, chunked or not), answered 413 at once otherwise.
    std::optional<std::uint64_t> body_limit;

    static Admission of(bool trusted) {
      Admission admission;
      admission.trusted = trusted;
      return admission;
    }
    static Admission refused(Response response) {
      Admission admission;
      admission.refuse = std::move(response);
      return admission;
    }
  };
  using Admit = std::function<Admission(const Request& head)>;
  using Handler = std::function<void(Request request, Reply reply)>;

  struct Options {
    int port = 0;  // on 127.0.0.1; 0: a free port chosen by the system
    Limits limits;
    int handler_threads = 4;
    // Given, each request's handler runs as a task handed to it (a pool the
    // program shares), with no threads of the server's own: one thread hop
    // less per request. Called on the I/O thread; it must not block. A task
    // it refuses (false) is dropped, and its reply answers 500. Tasks may
    // run after stop(): the handler is kept alive for them, and their
    // replies then send nothing.
    std::function<bool(std::move_only_function<void()> task)> run_handler;
    // Set, each request's handler runs on the I/O thread itself, with no
    // thread hop at all: it must be quick and never block, answering at
    // once what it can and handing anything longer to threads of its own
    // (keeping the Reply). Takes precedence over `run_handler`.
    bool handler_on_io_thread = false;
    // I/O threads; at least one.
    int io_threads = 1;
    std::string name = "http";  // thread names: "<name>-io", "<name>-work"
    // Called once, on the I/O thread, with the system's text when the
    // listener fails for good (it is no longer a listening socket): no more
    // connections are accepted until stop(). Must be quick and must not
    // call back into the server. Passing failures (out of descriptors and
    // the like) are retried and never reported.
    std::function<void(const std::string& error)> on_failed;
  };

  // Binds 127.0.0.1:<port> and listens; connections wait in the backlog
  // until serve(). The limits' deadlines are kept on `clock` (the program's
  // Env's; a test's ManualClock). Fails with "io" and the system's text as
  // detail when the port cannot be bound, with "other" when `clock` is null.
  static Result<std::unique_ptr<HttpServer>> bind(Options options, std::shared_ptr<const mg::Clock> clock);
  // Starts serving with `handler`; `admit` may be empty (nothing is trusted,
  // nothing refused early). Called once, before stop(). "noThread" when the
  // system makes not every thread the server needs: it then serves nothing
  // and its port is closed.
  Status serve(Handler handler, Admit admit = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // Stops accepting and closes the listener at once (the port is free when
  // this returns), closes idle connections and streams, lets requests in
  // progress finish for up to `grace`, then closes the rest and joins the
  // threads. Idempotent; not to be called from a handler.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  // Open connections right now (for tests and diagnostics).
  std::size_t open_connections() const;

 private:
  explicit HttpServer(std::unique_ptr<ServerCore> core);
  // Ends what serve() started, once a thread of it was refused; `error`.
  Status abandon(AppError error);
  std::unique_ptr<ServerCore> core_;
};

}  // namespace mg::net
