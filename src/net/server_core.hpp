#pragma once
// Inside the HTTP server: the state shared by its threads and one
// connection's state machine. Private to src/net (it pulls in Asio and Beast,
// which no other folder should compile).
//
// Threads: the server has one or more lanes, each an I/O thread with the
// connections it owns; a connection, with its socket, timers and state,
// lives on its lane's thread alone. The listener is the first lane's. What
// the lanes share is kept in the books (`books_mutex`): the connections that
// count against the caps and, for each, what the caps look at, so that every
// cap is kept across lanes as exactly as by one thread. Any thread: the job
// queue (workers and the lanes), the Posters and each WebSocket's inbox.
// No two of the locks nest,
// except a connection's `direct_mutex_` around a Poster's post: unrun jobs
// (whose replies post) are destroyed after `jobs_mutex` is released.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string_view>
#include <vector>

#include "core/mutex.hpp"
#include "core/owned_thread.hpp"
#include "net/http_server.hpp"

namespace mg::net {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Hands work to the I/O thread from any thread, until the server has stopped.
struct Poster {
  Mutex mutex;
  asio::io_context* io MG_GUARDED_BY(mutex) = nullptr;  // null once the server has stopped

  template <class F>
  bool post(F&& work) {
    MutexLock lock(mutex);
    if (io == nullptr) return false;
    asio::post(*io, std::forward<F>(work));
    return true;
  }
};

// The long-lived requests in use, against `Limits::max_long_lived`. Taken
// by any thread (Reply::hold) or the I/O thread (a stream's head), given
// back by the I/O thread when the connection closes.
struct LongLivedBudget {
  std::atomic<std::size_t> used{0};
  std::size_t cap = 0;

  bool try_take() {
    std::size_t now = used.load();
    do {
      if (now >= cap) return false;
    } while (!used.compare_exchange_weak(now, now + 1));
    return true;
  }
  void give_back() { used.fetch_sub(1); }
};

// A message on its way out of a WebSocket.
struct Outgoing {
  WebSocket::Parts parts;
  std::size_t bytes = 0;
  // When it was queued: it must be out within the write time-out of this.
  Clock::time_point queued_at{};
};

struct WebSocket::State {
  std::shared_ptr<Poster> poster;
  std::weak_ptr<Connection> connection;
  std::atomic<bool> closed{false};
  // Messages and bytes queued, from send() until written or dropped.
  std::atomic<std::size_t> queued{0};
  std::atomic<std::size_t> queued_bytes{0};
  std::size_t limit = 0;
  std::size_t byte_limit = 0;
  // Messages sent and not yet handed to the connection's I/O thread: one
  // task there takes every message sent meanwhile, so that a burst costs
  // the thread one wake, not one per message.
  Mutex inbox_mutex;
  std::vector<Outgoing> inbox MG_GUARDED_BY(inbox_mutex);
  bool inbox_posted MG_GUARDED_BY(inbox_mutex) = false;

  // Lets a message of `bytes` into the queue as `kind` says; false: it
  // stays out.
  bool admit(std::size_t bytes, WebSocket::Queue kind);
  // A message admitted has left the queue.
  void release(std::size_t bytes) {
    queued -= 1;
    queued_bytes -= bytes;
  }
};

struct Reply::Target {
  std::shared_ptr<Poster> poster;
  std::shared_ptr<LongLivedBudget> budget;
  std::weak_ptr<Connection> connection;
  std::uint64_t request = 0;
  CancelToken gone;
};

// One I/O thread and the connections it owns. Members in the order of
// their destruction's needs: the connections' timers and sockets belong to
// `io`.
struct Lane {
  asio::io_context io{1};
  std::shared_ptr<Poster> poster = std::make_shared<Poster>();
  // This lane's thread only.
  std::list<std::shared_ptr<Connection>> connections;
  // Connections it owns, counted in the books (the listener reads it to
  // choose a lane).
  std::atomic<std::size_t> load{0};
  OwnedThread thread;
};

// What the caps look at of one connection, kept in the books.
struct Listing {
  std::weak_ptr<Connection> connection;
  Lane* lane = nullptr;
  // No request in progress: waiting for one, or done and closing.
  bool sheddable = true;
  // Closing anyway: lingering, or writing its last answer.
  bool lingering = false;
  bool ever_trusted = false;
  Clock::time_point waiting_since;
  // An untrusted request is in progress.
  bool busy_untrusted = false;
  bool long_lived = false;
  // The number of the request with its handler; 0: none.
  std::uint64_t handling = 0;
  // Chosen to make room for a newcomer: no longer counted, its close is on
  // its way to its lane.
  bool shed = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Phase { awaiting, head, body, handling, writing, socket, lingering, closed };

  Connection(ServerCore& core, Lane& lane, Tcp::socket socket);
  void start();
  // Closes the socket at once; the connection leaves the server's list.
  void close();
  // Shed to make room for a newcomer: closes at once, or right after the
  // last answer that it is writing.
  void shed();
  // The handler's answer to request number `request`.
  void deliver(std::uint64_t request, const Response& response);
  // Any thread: writes a small answer to request number `request` straight
  // to the socket from the calling thread, so the client has it without
  // waiting for the I/O thread; what the socket does not take at once, and
  // the connection's next step, follow on the I/O thread. False, doing
  // nothing, when the request is no longer the one handled (the connection
  // closed or became a WebSocket) or the answer is large.
  bool answer_directly(std::uint64_t request, const Response& response);
  // The WebSocket side (connection_socket.cpp): request number `request`,
  // whose head is `upgrade`, becomes a WebSocket.
  void begin_socket(std::uint64_t request, const Request& upgrade, WebSocketOptions options,
                    std::shared_ptr<WebSocket::State> state);
  // Queues the messages sent since the last time (`State::inbox`).
  void socket_send(std::vector<Outgoing> messages);
  // Closes the socket with a normal closure once queued messages are out.
  void socket_end();
  // Makes request number `request` long-lived; false when it is no longer
  // being handled. The caller has taken a unit of the budget for it and
  // counted it in the books (hold_now): on false, the books hear the truth.
  bool hold(std::uint64_t request);
  // Whether the calling thread is the I/O thread.
  bool on_io_thread() const;
  // The server stops: idle connections close, sockets end, requests in
  // progress finish without keep-alive.
  void wind_down();
  // Closes the connection when its deadline has come.
  void on_deadline();

  Phase phase() const { return phase_; }
  Lane& lane() const { return lane_; }
  ServerCore& core() const { return core_; }
  // What the books keep of it, as it stands now.
  Listing listing_now() const;

  // In its lane's list.
  std::list<std::shared_ptr<Connection>>::iterator position;
  // In the books; set by the listener before the connection starts, and
  // used under `books_mutex` while `in_books` (which forget() clears).
  std::list<Listing>::iterator listing;
  bool in_books = false;

 private:
  // Every change of phase goes through here: the books follow it.
  void set_phase(Phase phase);
  // Tells the books what changed since they last heard.
  void sync_books();
  bool busy_untrusted() const;
  void read();
  // Watches the socket while a handler has the request, to learn that the
  // client went.
  void watch_client();
  void on_client_stirred(boost::system::error_code ec);
  // The client closed its sending side while its request is handled.
  void on_client_half_closed();
  // After an answer written directly at `answered_at`: its unsent rest, then
  // the connection goes on.
  void after_direct_answer(std::uint64_t request, const std::string& rest, Clock::time_point answered_at);
  // The handled request can no longer be answered directly.
  void end_direct();
  void on_read(boost::system::error_code ec, std::size_t n);
  void parse();
  bool on_head();
  void dispatch();
  void refuse(const Response& response);
  void fail_parse(boost::system::error_code ec);
  void respond(const Response& response, bool head_only);
  // The answer written at `answered_at` is wholly out: the connection goes on.
  void after_answer(Clock::time_point answered_at);
  // `answered_at`: when the answer went out, if not now (the idle time of a
  // kept-alive connection counts from then).
  void finish_response(std::optional<Clock::time_point> answered_at = std::nullopt);
  void next_request(std::optional<Clock::time_point> answered_at = std::nullopt);
  void linger_close();
  void send_bytes(std::string_view bytes);
  void start_write();
  void arm(Clock::time_point at);
  void reset_parser();
  void become_long_lived();
  void end_long_life();

  ServerCore& core_;
  Lane& lane_;
  Tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  // A wait of `timer_` is pending; the number of the latest one.
  bool timer_waiting_ = false;
  std::uint64_t timer_waits_ = 0;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Request head_;
  Phase phase_ = Phase::awaiting;
  Clock::time_point since_;
  bool fresh_ = true;
  bool reading_ = false;
  bool watching_ = false;
  bool head_checked_ = false;
  bool keep_alive_ = true;
  bool head_only_ = false;
  bool http11_ = true;
  bool request_trusted_ = false;
  bool ever_trusted_ = false;
  // Holds a unit of the long-lived budget until the connection closes.
  bool long_lived_ = false;
  // What the books last heard of it.
  Listing listed_;
  std::uint64_t request_ = 0;
  // Cancelled when the connection closes before request_ is answered.
  CancelToken request_gone_;

  // What an answer written from the handler's thread needs, set by the I/O
  // thread while it handles a request; the lock is held across that write,
  // so the socket is not closed under it.
  struct Direct {
    bool open = false;
    std::uint64_t request = 0;
    bool keep_alive = true;
    bool head_only = false;
  };
  Mutex direct_mutex_;
  Direct direct_ MG_GUARDED_BY(direct_mutex_);

  std::string outbox_;
  std::string inflight_;
  // A response body written after the outbox's bytes, held by its owner.
  std::shared_ptr<const void> outbox_body_owner_;
  std::string_view outbox_body_;
  std::shared_ptr<const void> inflight_body_owner_;
  std::string_view inflight_body_;
  bool writing_ = false;
  std::function<void()> on_drained_;

  // The WebSocket of a connection in Phase::socket (connection_socket.cpp).
  struct Socket;
  std::shared_ptr<Socket> socket_session_;
  void socket_read();
  void on_socket_piece(boost::system::error_code ec);
  void socket_write();
  // The socket's deadline: the oldest queued message's write time-out, or
  // the end of the time a message being read has to be whole.
  void socket_rearm();
  void socket_closed();
};

struct ServerCore {
  HttpServer::Options options;
  // Shared with the tasks handed to `options.run_handler`, which may outlive
  // the server.
  std::shared_ptr<const HttpServer::Handler> handler;
  HttpServer::Admit admit;

  // At least one; the first owns the listener.
  std::vector<std::unique_ptr<Lane>> lanes;
  std::size_t next_lane = 0;  // the listener's thread
  Tcp::acceptor acceptor;
  asio::steady_timer accept_retry;
  std::shared_ptr<LongLivedBudget> budget = std::make_shared<LongLivedBudget>();
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open{0};
  int port = 0;

  // The books: every connection that counts against the caps (and those
  // shed, until they have closed), and the counts the caps are kept
  // against. Shed connections count in none.
  mutable Mutex books_mutex;
  std::list<Listing> listings MG_GUARDED_BY(books_mutex);
  std::size_t counted MG_GUARDED_BY(books_mutex) = 0;
  // Of `counted`, those that are long-lived (outside the cap).
  std::size_t long_lived_open MG_GUARDED_BY(books_mutex) = 0;
  std::size_t busy_untrusted MG_GUARDED_BY(books_mutex) = 0;

  // Handler jobs, run by the workers.
  Mutex jobs_mutex;
  CondVar jobs_wake;
  struct Job {
    Request request;
    Reply reply;
  };
  std::deque<Job> jobs MG_GUARDED_BY(jobs_mutex);
  bool jobs_closed MG_GUARDED_BY(jobs_mutex) = false;
  std::vector<OwnedThread> workers;

  // Signalled when the last connection closes during stop.
  Mutex drained_mutex;
  CondVar drained_wake;
  bool drained MG_GUARDED_BY(drained_mutex) = false;
  bool serving MG_GUARDED_BY(drained_mutex) = false;
  bool stopped MG_GUARDED_BY(drained_mutex) = false;

  // The clock of the deadlines, and the hold on its steps.
  std::shared_ptr<const mg::Clock> clock_source;
  const mg::Clock& clock() const { return *clock_source; }
  mg::Clock::Subscription clock_steps;

  explicit ServerCore(int lane_count);
  Lane& listener_lane() { return *lanes.front(); }

  // The listener's thread.
  void accept_next();
  // The lane for a newcomer.
  Lane& lightest_lane();
  // `socket`, accepted on the listener's lane, as a socket of `lane`;
  // closed when it cannot be moved.
  static Tcp::socket move_to(Lane& lane, Tcp::socket socket);
  void on_accepted(Lane& lane, Tcp::socket socket);
  void begin_stop();
  // Any thread: runs `work(lane)` on every lane's thread.
  void each_lane(const std::function<void(Lane&)>& work);

  // A connection's thread: what the caps look at of it is `now`. Counts
  // follow the listing.
  void relist(Connection& connection, const Listing& now);
  // A connection's thread, when a request's head has been admitted, `now`
  // being the connection as it is once the request goes on: it may (true),
  // or the connection was shed (false, and `shed` is set), or untrusted
  // requests already keep their share of the connections busy (false).
  bool take_request(Connection& connection, const Listing& now, bool trusted, bool& shed);
  // Any thread: makes request number `request` long-lived in the books at
  // once (the connection hears of it on its own thread), so that the next
  // newcomer already finds the place free; false when the request is no
  // longer with its handler.
  bool hold_now(Connection& connection, std::uint64_t request);
  // Connections over the cap, long-lived ones aside.
  bool over_cap() const;
  // A connection's thread, once it has closed.
  void forget(Connection& connection);

  void run(Request request, Reply reply);
  // The clock stepped: deadlines that came close their connections.
  void recheck_deadlines();

 private:
  // Applies a change of a listing's flags to the counts.
  void count(Listing& listing, const Listing& now) MG_REQUIRES(books_mutex);
  void signal_drained();
};

}  // namespace mg::net
