#include "host/http_door.hpp"

#include <sodium.h>

#include <charconv>
#include <memory>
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

constexpr std::size_t kStreamQueueLimit = 4096;
constexpr auto kPingInterval = std::chrono::seconds(15);
// Bodies of calls may carry files as bytes; anything else has no need of one.
constexpr std::uint64_t kCallBodyLimit = 256u << 20;
constexpr std::uint64_t kOtherBodyLimit = 64u << 10;
constexpr auto kStopGrace = std::chrono::seconds(1);
constexpr std::size_t kMaxPages = 32;
// Connections open at once (event streams live apart from them). A page's
// call holds its connection until it is answered, so one tab may hold at
// most kTabMaxCalls of them: the rest stay for the other tabs, whose calls
// also find places of their own in the page's share (one tab's calls may
// run in only part of it).
constexpr std::size_t kDoorMaxConnections = 140;
constexpr std::size_t kTabMaxCalls = 96;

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

// What the page learns when its stream opens: its id, and whether the back
// end starts it afresh (it then subscribes again to what it listens to).
// A fresh page numbers its messages from 1 again: "id: 0" resets the
// number the browser will send back when it reconnects.
std::string page_hello(const std::string& id, bool fresh) {
  return std::string(fresh ? "id: 0\n" : "") + "data: " + dump(Json{{"page", {{"id", id}, {"fresh", fresh}}}}) + "\n\n";
}

// The calls not yet answered, by the tab they come from; a tab with none
// has no entry.
class TabCalls {
 public:
  // Counts a call of `tab`; false when the tab already has kTabMaxCalls.
  bool enter(const std::string& tab) {
    MutexLock lock(mutex_);
    std::size_t& calls = calls_[tab];
    if (calls >= kTabMaxCalls) return false;
    ++calls;
    return true;
  }
  void leave(const std::string& tab) {
    MutexLock lock(mutex_);
    auto it = calls_.find(tab);
    if (it != calls_.end() && --it->second == 0) calls_.erase(it);
  }

 private:
  Mutex mutex_;
  NameMap<std::size_t> calls_ MG_GUARDED_BY(mutex_);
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
  std::shared_ptr<TabCalls> tab_calls = std::make_shared<TabCalls>();
  Mutex stop_mutex;
  CondVar stop_wake;
  bool stopped MG_GUARDED_BY(stop_mutex) = false;

  // The page a call comes from (its X-Mossgate-Page header). A call from no
  // live page still runs; what it sends back reaches no one.
  std::shared_ptr<DoorPage> page_of(const Request& request) const {
    if (auto id = request.header("X-Mossgate-Page")) {
      if (auto page = pages->find(*id)) return page;
    }
    return no_page();
  }
  // A page that takes no message: the one of a call from no live page.
  static std::shared_ptr<DoorPage> no_page() {
    auto page = std::make_shared<DoorPage>(std::string(), real_clock());
    page->end();
    return page;
  }

  static bool is_call(const Request& r) { return r.method == "POST" && r.path().starts_with("/ipc/"); }
  static bool is_events(const Request& r) { return r.method == "GET" && r.path() == "/events"; }

  // Runs on the server's I/O thread as soon as a head has arrived: the
  // Host/Origin rule for everything, the token for calls and the stream.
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
    if (is_events(head)) {
      if (!same_secret(percent_decode(head.query_param("token").value_or("")), token)) {
        return Admission::refused(plain(401, "unauthorized"));
      }
      // The stream stays open as long as the page: it never takes the room
      // kept for the page's calls. It has no body.
      auto stream = Admission::of(true);
      stream.long_lived = true;
      stream.body_limit = 0;
      return stream;
    }
    // The interface's files and everything else take no body.
    auto other = Admission::of(false);
    other.body_limit = 0;
    return other;
  }

  void handle(const Request& request, net::Reply reply) {
    if (is_call(request)) {
      handle_call(request, std::move(reply));
    } else if (is_events(request)) {
      handle_events(request, std::move(reply));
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

  void handle_call(const Request& request, net::Reply reply) {
    // The command name is the one path segment after /ipc/, percent-encoded.
    std::string_view segment = request.path().substr(std::string_view("/ipc/").size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) {
      std::move(reply).send(Response::empty(404));
      return;
    }
    std::string command = percent_decode(segment);

    ipc::Payload payload;
    std::string_view type = request.header("Content-Type").value_or("");
    bool json_body = type.empty() || type.starts_with("application/json");
    if (!json_body) {
      payload.bytes = true;
      payload.value = nullptr;
    } else if (!request.body.empty()) {
      auto parsed = ipc::parse_arguments_text(request.body);
      if (!parsed) {
        const AppError& why = parsed.error();
        std::move(reply).send(
            Response::json(400, dump(Json("the request body is not JSON: " + why.detail().value_or(why.to_text())))));
        return;
      }
      payload.value = std::move(parsed->value);
      payload.duplicate = std::move(parsed->duplicate);
      payload.too_deep = std::move(parsed->too_deep);
    }

    // The command answers whenever it is done, on whichever thread; no
    // thread of the server waits for it. The page keeps count of what it
    // starts, so that it can be stopped once the page has gone. A client
    // that closes its connection before the answer cancels the call: one
    // not yet begun never runs, and the server work of one that runs ends.
    // A tab past its part is answered as a full share answers.
    std::string tab(request.header("X-Mossgate-Page").value_or(""));
    if (!tab_calls->enter(tab)) {
      std::move(reply).send(Response::json(400, dump(other_error(ipc::kBusyDetail).to_json())));
      return;
    }
    auto page = page_of(request);
    const CancelToken gone = reply.client_gone();
    Json args = DoorPage::tracks(command) && !payload.bytes ? payload.value : Json();
    if (!args.is_null()) page->call_started(command, args);
    auto shared_reply = std::make_shared<net::Reply>(std::move(reply));
    // The tab's place is left when the call is answered (or its responder
    // dropped unsent).
    auto left = std::shared_ptr<void>(nullptr, [calls = tab_calls, tab](void*) { calls->leave(tab); });
    ipc::Call call{command,
                   std::move(payload),
                   page,
                   ipc::Responder([shared_reply, page, command, args = std::move(args), left](ipc::Reply outcome) {
                     if (!args.is_null()) {
                       page->call_answered(command, args, outcome ? &*outcome : nullptr);
                     }
                     if (outcome) {
                       std::move(*shared_reply).send(json_reply(200, std::move(*outcome)));
                     } else {
                       std::move(*shared_reply).send(Response::json(400, dump(outcome.error().value())));
                     }
                   }),
                   gone,
                   mg::CallerKind::page,
                   std::move(tab)};
    bridge->call(std::move(call), Caller{true, "main", "main"});
  }

  void handle_events(const Request& request, net::Reply reply) {
    std::string id = percent_decode(request.query_param("page").value_or(""));
    if (!valid_page_id(id)) {
      std::move(reply).send(plain(400, "the event stream needs the page's id"));
      return;
    }
    // The browser names the last message it saw when it reconnects a
    // stream; the page does in the address when it opens a new one.
    std::optional<std::uint64_t> last_seen;
    auto last = request.header("Last-Event-ID");
    if (!last) last = request.query_param("last");
    if (last) {
      std::uint64_t number = 0;
      auto [end, ec] = std::from_chars(last->data(), last->data() + last->size(), number);
      if (ec == std::errc() && end == last->data() + last->size()) last_seen = number;
    }
    bool fresh = false;
    auto page = pages->open(id, last_seen, fresh);
    if (!page) {
      std::move(reply).send(plain(503, "too many pages"));
      return;
    }
    std::weak_ptr<DoorPage> weak = page;
    Response head{200, "text/event-stream", {{"Cache-Control", "no-store"}}, {}};
    net::StreamOptions options;
    options.heartbeat = ": ping\n\n";
    options.heartbeat_every = kPingInterval;
    options.queue_limit = kStreamQueueLimit;
    options.on_closed = [weak] {
      if (auto p = weak.lock()) p->stream_closed();
    };
    auto stream = std::move(reply).stream(std::move(head), std::move(options));
    // A dropped stream comes back within a second; ": ready" tells that the
    // stream is up, the hello what became of the page.
    stream->write("retry: 1000\n: ready\n\n");
    stream->write(page_hello(id, fresh));
    page->attach(std::move(stream), fresh ? std::nullopt : last_seen);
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
  server_options.limits.header_deadline = std::chrono::seconds(10);
  server_options.limits.idle_timeout = std::chrono::seconds(30);
  // An asset answer waits this long at most for a client that does not read it.
  server_options.limits.write_timeout = std::chrono::seconds(15);
  server_options.limits.max_connections = kDoorMaxConnections;
  server_options.limits.reserved_for_trusted = 1;
  // One event stream per open page.
  server_options.limits.max_long_lived = kMaxPages;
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
      [self](const Request& request, net::Reply reply) {
        try {
          self->handle(request, std::move(reply));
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
