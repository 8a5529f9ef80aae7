#include "host/http_door.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <thread>
#include <vector>

#include "core/mutex.hpp"
#include "core/name_table.hpp"
#include "host/asset_request.hpp"
#include "host/http_door_pages.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"
#include "net/http_server.hpp"

namespace mg::host {
namespace {

using Json = mg::Json;
using net::Request;
using net::Response;
using Admission = net::HttpServer::Admission;

// A page's socket holds at most this many messages and bytes waiting to
// go out; each must be out within the write time-out (15 s) of its
// queueing. An answer past the bytes is dropped and the call answered
// "call.busy" instead (one answer goes whole when nothing else waits).
constexpr std::size_t kSocketQueueLimit = 4096;
constexpr std::size_t kSocketQueueBytes = std::size_t{64} << 20;
// Messages waiting together go out as one batch of at most this many bytes.
constexpr std::size_t kSocketBatchBytes = std::size_t{256} << 10;
// A message the page has begun must be whole within this.
constexpr auto kSocketMessageDeadline = std::chrono::seconds(30);
// A page's silent socket is pinged after half of this, and closed when it
// stays silent as long again.
constexpr auto kSocketIdle = std::chrono::seconds(30);
// Calls may carry files as bytes; anything else has no need of a body.
constexpr std::uint64_t kCallBodyLimit = 256u << 20;
constexpr std::uint64_t kOtherBodyLimit = 64u << 10;
constexpr auto kStopGrace = std::chrono::seconds(1);
// I/O threads of the door, one per core (4 to 16): each page's socket
// lives on the one with the fewest, so that pages sending large messages
// share a lane with as few others as may be (a message is read in pieces
// whatever the lane), and a lane busy with one finds a core.
int door_lanes() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 4u, 16u)); }
constexpr std::size_t kMaxPages = 32;
// Connections open at once (the pages' sockets live apart from them).
constexpr std::size_t kDoorMaxConnections = 140;
// Calls of one page whose answers are not yet written to its socket, and
// the bytes of those not yet read: past them a call is answered
// "call.busy" at once.
constexpr std::size_t kPageMaxCalls = 256;
constexpr std::uint64_t kPageMaxUnreadBytes = std::uint64_t{512} << 20;
// Calls made with a request of their own (tools and tests; the page makes
// its calls on its socket) not yet answered: they hold connections, so
// they never hold more than part of them, the rest staying for the pages
// to connect and for the interface's files.
constexpr std::size_t kRequestMaxCalls = 64;

// Raw JSON parts of a reply (document lists) are copied in as they are.
std::string dump(const Json& value) { return ipc::json_text(value); }

// A reply's text, held by the answer: a large one is never copied again.
Response json_reply(int status, Json&& value) {
  auto text = std::make_shared<ipc::TextBuffer>(ipc::reply_text(std::move(value)));
  const std::string_view bytes = text->view();
  return Response::json(status, std::move(text), bytes);
}

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

Response plain(int status, std::string text) {
  Response response = Response::text(status, std::move(text));
  response.content_type = "text/plain";
  return response;
}

// What the page learns when its socket opens: its id, whether the back
// end starts it afresh (it then subscribes again to what it listens to,
// and numbers its messages from 1 again), and the key that a socket of its
// own names to take the page over later.
std::string page_hello(const DoorPage& page, bool fresh) {
  return dump(Json{{"page", {{"id", page.id()}, {"fresh", fresh}, {"key", page.key()}}}});
}

// A page's call as its socket carries it: "<id> <command>\n<arguments>",
// its first line within this many bytes.
constexpr std::size_t kSocketCallHead = 4096;
struct SocketCall {
  std::uint64_t id = 0;
  std::string_view command;
  std::string_view args;
};
std::optional<SocketCall> read_socket_call(std::string_view text) {
  const auto space = text.find(' ');
  const auto line_end = text.find('\n');
  if (space == std::string_view::npos || line_end == std::string_view::npos || space > line_end) return std::nullopt;
  SocketCall call;
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): from_chars takes the end, no terminator
  auto [end, ec] = std::from_chars(text.data(), text.data() + space, call.id);
  if (ec != std::errc() || end != text.data() + space || space == 0) return std::nullopt;
  call.command = text.substr(space + 1, line_end - space - 1);
  call.args = text.substr(line_end + 1);
  return call;
}

// The answer to call `id` of a page: {"reply":<id>,"ok":true,"value":…} or
// {"reply":<id>,"ok":false,"error":…}; a large value is not copied. `hold`
// is let go with the message, once written or dropped.
net::WebSocket::Parts socket_answer(std::uint64_t id, ipc::Reply outcome, std::shared_ptr<void> hold) {
  std::string head = "{\"reply\":" + std::to_string(id);
  if (!outcome) return {head + ",\"ok\":false,\"error\":" + dump(outcome.error().value()) + "}", hold, {}, {}};
  struct Held {
    ipc::TextBuffer text;
    std::shared_ptr<void> hold;
  };
  auto held = std::make_shared<Held>(Held{ipc::reply_text(std::move(*outcome)), std::move(hold)});
  const std::string_view body = held->text.view();
  return {head + ",\"ok\":true,\"value\":", std::move(held), body, "}"};
}

// What a call whose answer found no room is answered instead.
AppError unread_answers_error(std::size_t bytes) {
  return AppError("call.busy")
      .with_detail("the page has not yet read the answers before this one; this answer (" + std::to_string(bytes) +
                   " bytes) was dropped, call again");
}

// Calls made with requests of their own and not yet answered.
class RequestCalls {
 public:
  // Counts a call; false when kRequestMaxCalls are not yet answered.
  bool enter() {
    MutexLock lock(mutex_);
    if (calls_ >= kRequestMaxCalls) return false;
    ++calls_;
    return true;
  }
  void leave() {
    MutexLock lock(mutex_);
    --calls_;
  }

 private:
  Mutex mutex_;
  std::size_t calls_ MG_GUARDED_BY(mutex_) = 0;
};

// One open socket of a page, shared by its handlers and its calls'
// responders. The socket is the page's tab: its calls are one group of the
// page's share, whatever they say of themselves.
struct PageSocket {
  std::shared_ptr<DoorPage> page;
  // Cancelled when the socket closes: nobody is left to read the answers.
  CancelToken gone;
  std::string group;
  Mutex mutex;
  // Set by the handler once the socket is made; its messages may come first.
  std::shared_ptr<net::WebSocket> socket MG_GUARDED_BY(mutex);
  std::size_t calls MG_GUARDED_BY(mutex) = 0;
  std::uint64_t unread_bytes MG_GUARDED_BY(mutex) = 0;

  // Sends the answer to call `id`; when the page has not read enough of
  // what it was sent for it to fit, the call is answered "call.busy"
  // instead. `hold` is let go once the answer is written or dropped.
  void answer(std::uint64_t id, ipc::Reply outcome, std::shared_ptr<void> hold) {
    std::shared_ptr<net::WebSocket> to;
    {
      MutexLock lock(mutex);
      to = socket;
    }
    if (!to) return;
    auto parts = socket_answer(id, std::move(outcome), hold);
    const std::size_t bytes = parts.head.size() + parts.body.size() + parts.tail.size();
    if (to->send(std::move(parts), net::WebSocket::Queue::answer) || to->closed()) return;
    // Small, and as many at most as the page may have calls.
    to->send(socket_answer(id, std::unexpected(ipc::Rejection(unread_answers_error(bytes))), std::move(hold)),
             net::WebSocket::Queue::always);
  }
  // Answers call `id`, past the page's bounds, "call.busy" at once; a page
  // that sends more calls than it reads answers loses its socket instead.
  void refuse(std::uint64_t id) {
    std::shared_ptr<net::WebSocket> to;
    {
      MutexLock lock(mutex);
      to = socket;
    }
    if (to && !to->send(socket_answer(id, std::unexpected(ipc::Rejection(ipc::busy_error())), nullptr))) to->close();
  }
  void close() {
    std::shared_ptr<net::WebSocket> to;
    {
      MutexLock lock(mutex);
      to = socket;
    }
    if (to) to->close();
  }
};

}  // namespace

struct HttpDoor::Impl {
  std::unique_ptr<net::HttpServer> server;
  std::shared_ptr<const Bridge> bridge;
  const AssetTable* assets = nullptr;
  std::string token;
  int port = 0;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"

  std::unique_ptr<DoorPages> pages;
  // Shared with the calls' responders, which may outlive the door.
  std::shared_ptr<RequestCalls> request_calls = std::make_shared<RequestCalls>();
  std::atomic<std::uint64_t> sockets_made{0};
  Mutex stop_mutex;
  CondVar stop_wake;
  bool stopped MG_GUARDED_BY(stop_mutex) = false;

  // A page that takes no message: the one of a call made with a request of
  // its own.
  static std::shared_ptr<DoorPage> no_page() {
    auto page = std::make_shared<DoorPage>(std::string(), real_clock());
    page->end();
    return page;
  }

  static bool is_call(const Request& r) { return r.method == "POST" && r.path().starts_with("/ipc/"); }
  static bool is_socket(const Request& r) { return r.method == "GET" && r.path() == "/socket"; }

  // Runs on the server's I/O thread as soon as a head has arrived: the
  // Host/Origin rule for everything, the token for calls and the socket.
  // A request that passes with the token is the page's own (trusted).
  net::HttpServer::Admission admit(const Request& head) const {
    auto origins = head.header_count("Origin");
    auto given_origin = head.header("Origin");
    if (head.header("Host").value_or("") != host || origins > 1 || (given_origin && *given_origin != origin)) {
      return Admission::refused(plain(403, "forbidden"));
    }
    if (is_call(head)) {
      // Two tokens: whichever one a check took, the other may be a guess.
      if (head.header_count("X-Mossgate-Token") > 1 ||
          !same_secret(head.header("X-Mossgate-Token").value_or(""), token)) {
        return Admission::refused(plain(401, "unauthorized"));
      }
      return Admission::of(true);
    }
    if (is_socket(head)) {
      if (!same_secret(percent_decode(head.query_param("token").value_or("")), token)) {
        return Admission::refused(plain(401, "unauthorized"));
      }
      // The socket stays open as long as the page: it never takes the room
      // kept for the calls made with requests. Its head has no body.
      auto socket = Admission::of(true);
      socket.long_lived = true;
      socket.body_limit = 0;
      return socket;
    }
    // The interface's files and everything else take no body.
    auto other = Admission::of(false);
    other.body_limit = 0;
    return other;
  }

  void handle(Request request, net::Reply reply) {
    if (is_call(request)) {
      handle_call(std::move(request), std::move(reply));
    } else if (is_socket(request)) {
      handle_socket(request, std::move(reply));
    } else if (request.method == "GET" || request.method == "HEAD") {
      serve_asset_request(request, std::move(reply));
    } else {
      std::move(reply).send(Response::empty(404));
    }
  }

  void serve_asset_request(const Request& request, net::Reply reply) {
    AssetResponse answer = host::serve_asset(*assets, request.target);
    Response response{answer.status, std::move(answer.content_type), {}, std::move(answer.body)};
    response.headers.push_back({"Access-Control-Allow-Origin", origin});
    response.headers.push_back({"Cache-Control", "no-store"});
    std::move(reply).send(std::move(response));
  }

  // Reads the arguments of a call of `command` (the text of `text` from
  // `args_at` on; raw bytes when not `json`) and runs it from `page` on the
  // calling thread, a thread of the page's share that Dispatcher::spawn_call
  // gave it; `answer` takes its outcome. The text is let go, and `read`
  // called, once it has been read.
  static void run_call(const Bridge& bridge, const std::string& command, std::string text, std::size_t args_at,
                       bool json, const std::shared_ptr<DoorPage>& page, std::function<void(ipc::Reply)> answer,
                       const CancelToken& gone, std::shared_ptr<void> read) {
    ipc::Payload payload;
    if (!json) {
      payload.bytes = true;
      payload.value = nullptr;
    } else if (text.size() > args_at) {
      auto parsed = ipc::parse_arguments_text(std::string_view(text).substr(args_at));
      if (!parsed) {
        const AppError& why = parsed.error();
        answer(ipc::reject("the request body is not JSON: " + why.detail().value_or(why.to_text())));
        return;
      }
      payload.value = std::move(parsed->value);
      payload.duplicate = std::move(parsed->duplicate);
      payload.too_deep = std::move(parsed->too_deep);
    }
    text = std::string();
    read.reset();
    // The page keeps count of what it starts, so that it can be stopped
    // once the page has gone.
    Json args = DoorPage::tracks(command) && !payload.bytes ? payload.value : Json();
    if (!args.is_null()) page->call_started(command, args);
    ipc::Call call{
        command,
        std::move(payload),
        page,
        ipc::Responder([page, command, args = std::move(args), answer = std::move(answer)](ipc::Reply outcome) {
          if (!args.is_null()) page->call_answered(command, args, outcome ? &*outcome : nullptr);
          answer(std::move(outcome));
        }),
        gone,
        mg::CallerKind::page};
    bridge.call_here(std::move(call), Caller{true, "main", "main"});
  }

  // A call made with a request of its own (tools, tests): it belongs to no
  // page, and its messages reach no one.
  void handle_call(Request request, net::Reply reply) {
    // The command name is the one path segment after /ipc/, percent-encoded.
    std::string_view segment = request.path().substr(std::string_view("/ipc/").size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) {
      std::move(reply).send(Response::empty(404));
      return;
    }
    std::string command = percent_decode(segment);
    std::string_view type = request.header("Content-Type").value_or("");
    const bool json = type.empty() || type.starts_with("application/json");
    if (!request_calls->enter()) {
      std::move(reply).send(Response::json(400, dump(ipc::busy_error().to_json())));
      return;
    }
    // The command answers whenever it is done, on whichever thread; no
    // thread of the server reads its body or waits for it. A client that
    // closes its connection before the answer cancels the call: one not yet
    // begun never runs, and the server work of one that runs ends.
    const CancelToken gone = reply.client_gone();
    auto shared_reply = std::make_shared<net::Reply>(std::move(reply));
    auto left = std::shared_ptr<void>(nullptr, [calls = request_calls](void*) { calls->leave(); });
    auto answer = [shared_reply, left](ipc::Reply outcome) {
      if (outcome) {
        std::move(*shared_reply).send(json_reply(200, std::move(*outcome)));
      } else {
        std::move(*shared_reply).send(Response::json(400, dump(outcome.error().value())));
      }
    };
    const std::size_t bytes = request.body.size();
    Status taken = bridge->dispatcher().spawn_call(
        command, bytes, mg::CallerKind::page,
        [bridge = bridge, command, body = std::move(request.body), json, answer, gone]() mutable {
          run_call(*bridge, command, std::move(body), 0, json, no_page(), std::move(answer), gone, nullptr);
        },
        gone);
    if (!taken) answer(std::unexpected(ipc::Rejection(std::move(taken).error())));
  }

  // The page's socket: GET /socket?token=<token>&page=<page id>[&last=<n>].
  void handle_socket(const Request& request, net::Reply reply) {
    std::string id = percent_decode(request.query_param("page").value_or(""));
    if (!valid_page_id(id)) {
      std::move(reply).send(plain(400, "the socket needs the page's id"));
      return;
    }
    // A page that opens a new socket names the last message it saw.
    std::optional<std::uint64_t> last_seen;
    if (auto last = request.query_param("last")) {
      std::uint64_t number = 0;
      auto [end, ec] = std::from_chars(last->data(), last->data() + last->size(), number);
      if (ec == std::errc() && end == last->data() + last->size()) last_seen = number;
    }
    bool fresh = false;
    bool taken = false;
    auto page = pages->open(id, percent_decode(request.query_param("key").value_or("")), last_seen, fresh, taken);
    if (taken) {
      std::move(reply).send(plain(409, "the page is held by another socket"));
      return;
    }
    if (!page) {
      std::move(reply).send(plain(503, "the host is stopping"));
      return;
    }
    auto held = std::make_shared<PageSocket>();
    held->page = page;
    held->group = "socket-" + std::to_string(++sockets_made);
    net::WebSocketOptions options;
    options.max_message_bytes = kCallBodyLimit;
    options.queue_limit = kSocketQueueLimit;
    options.max_queued_bytes = kSocketQueueBytes;
    options.batch_bytes = kSocketBatchBytes;
    options.message_deadline = kSocketMessageDeadline;
    options.idle_timeout = kSocketIdle;
    // Held by the connection until it has closed.
    options.on_message = [this, held](net::WebSocketMessage message) { on_socket_message(held, std::move(message)); };
    options.on_closed = [held] {
      held->gone.cancel();
      held->page->stream_closed();
    };
    auto socket = std::move(reply).websocket(request, std::move(options));
    {
      MutexLock lock(held->mutex);
      held->socket = socket;
    }
    socket->send(page_hello(*page, fresh));
    page->attach(socket, fresh ? std::nullopt : last_seen);
  }

  // One message of a page's socket, on the I/O thread: the call it carries,
  // known by its first line, goes to the page's share at once, to be joined,
  // read and run there.
  void on_socket_message(const std::shared_ptr<PageSocket>& from, net::WebSocketMessage message) {
    const std::string head = message.head(kSocketCallHead);
    auto call = read_socket_call(head);
    if (!call) {
      // Not a call: the page does not speak this way.
      from->close();
      return;
    }
    const std::uint64_t id = call->id;
    std::string command(call->command);
    const std::size_t args_at = static_cast<std::size_t>(call->args.data() - head.data());
    const std::uint64_t bytes = message.size();
    {
      MutexLock lock(from->mutex);
      if (from->calls >= kPageMaxCalls || from->unread_bytes + bytes > kPageMaxUnreadBytes) {
        lock.unlock();
        from->refuse(id);
        return;
      }
      ++from->calls;
      from->unread_bytes += bytes;
    }
    // The call counts against the page until its answer is written (or
    // dropped with the socket): answers the page does not read hold its
    // place as calls still running do.
    from->page->call_begun();
    auto left = std::shared_ptr<void>(nullptr, [from](void*) {
      from->page->call_ended();
      MutexLock lock(from->mutex);
      --from->calls;
    });
    auto read = std::shared_ptr<void>(nullptr, [from, bytes](void*) {
      MutexLock lock(from->mutex);
      from->unread_bytes -= bytes;
    });
    auto answer = [from, id, left](ipc::Reply outcome) { from->answer(id, std::move(outcome), left); };
    Status taken = bridge->dispatcher().spawn_call(
        command, bytes, mg::CallerKind::page,
        [bridge = bridge, from, command, message = std::move(message), args_at, answer, read]() mutable {
          run_call(*bridge, command, std::move(message).join(), args_at, true, from->page, std::move(answer),
                   from->gone, std::move(read));
        },
        from->gone, from->group);
    if (!taken) answer(std::unexpected(ipc::Rejection(std::move(taken).error())));
  }
};

std::string make_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

HttpDoor::HttpDoor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpDoor::~HttpDoor() { stop(); }

Result<std::unique_ptr<HttpDoor>> HttpDoor::start(const Options& options, std::shared_ptr<const Clock> clock,
                                                  std::shared_ptr<const Bridge> bridge, const AssetTable& assets) {
  if (sodium_init() < 0) return fail(other_error("the random source could not be initialised"));
  auto impl = std::make_unique<Impl>();
  impl->bridge = std::move(bridge);
  impl->assets = &assets;
  impl->token = options.token.empty() ? make_token() : options.token;

  net::HttpServer::Options server_options;
  server_options.port = options.port;
  server_options.handler_threads = options.handler_threads;
  server_options.name = "mg-door";
  server_options.io_threads = door_lanes();
  server_options.limits.header_deadline = std::chrono::seconds(10);
  server_options.limits.idle_timeout = std::chrono::seconds(30);
  // An asset answer waits this long at most for a client that does not read it.
  server_options.limits.write_timeout = std::chrono::seconds(15);
  server_options.limits.max_connections = kDoorMaxConnections;
  server_options.limits.reserved_for_trusted = 1;
  // One socket per open page, and as many again for newcomers whose pages
  // push others out (their sockets close meanwhile): a new page is never
  // refused for a socket on its way out.
  server_options.limits.max_long_lived = 2 * kMaxPages;
  server_options.limits.max_body_bytes = kCallBodyLimit;
  server_options.limits.untrusted_body_bytes = kOtherBodyLimit;
  auto server = net::HttpServer::bind(server_options, clock);
  if (!server) {
    std::string where = "127.0.0.1" + (options.port == 0 ? std::string() : ":" + std::to_string(options.port));
    return fail(AppError("io").with_detail("cannot listen on " + where + ": " + server.error().detail().value_or("")));
  }
  impl->server = std::move(*server);
  // The cleanups of ended pages run as calls of the program's own commands.
  std::weak_ptr<const Bridge> weak_bridge = impl->bridge;
  impl->pages = std::make_unique<DoorPages>(
      DoorPages::Options{options.page_grace, kMaxPages, std::move(clock)}, impl->bridge->dispatcher().app().events(),
      [weak_bridge](PageCleanup cleanup) {
        auto live = weak_bridge.lock();
        if (!live) return;
        ipc::Payload payload;
        payload.value = std::move(cleanup.args);
        live->dispatcher().dispatch(ipc::Call{std::move(cleanup.command), std::move(payload), Impl::no_page(),
                                              ipc::Responder([](ipc::Reply) {})});
      });
  impl->port = impl->server->port();
  impl->host = "127.0.0.1:" + std::to_string(impl->port);
  impl->origin = "http://" + impl->host;

  Impl* self = impl.get();
  TRY(impl->server->serve(
      [self](Request request, net::Reply reply) {
        try {
          self->handle(std::move(request), std::move(reply));
        } catch (...) {
          // The reply, when not yet sent, answers 500 as it goes.
        }
      },
      [self](const Request& head) { return self->admit(head); }));
  return std::unique_ptr<HttpDoor>(new HttpDoor(std::move(impl)));
}

int HttpDoor::port() const { return impl_->port; }
std::size_t HttpDoor::open_connections() const { return impl_->server->open_connections(); }
const std::string& HttpDoor::token() const { return impl_->token; }
std::string HttpDoor::address() const { return impl_->origin + "/#token=" + impl_->token; }

void HttpDoor::stop() {
  if (!impl_) return;
  {
    MutexLock lock(impl_->stop_mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->stop_wake.notify_all();
  impl_->pages->stop();
  impl_->server->stop(kStopGrace);
}

void HttpDoor::wait() {
  MutexLock lock(impl_->stop_mutex);
  impl_->stop_wake.wait(impl_->stop_mutex, [&]() MG_REQUIRES(impl_->stop_mutex) { return impl_->stopped; });
}

}  // namespace mg::host
