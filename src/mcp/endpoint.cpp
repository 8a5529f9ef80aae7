#include "mcp/endpoint.hpp"

#include <chrono>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_state.hpp"
#include "ai/tool_catalogue.hpp"
#include "core/executor.hpp"
#include "ipc/json_text.hpp"
#include "mcp/http_rules.hpp"
#include "mcp/protocol.hpp"
#include "net/http_server.hpp"

namespace mg::mcp {
namespace {

using Json = mg::Json;
using net::Request;
using net::Response;

constexpr std::string_view kPath = "/mcp";
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
constexpr std::size_t kMaxConnections = 64;
// Connections kept for requests with the token whatever other clients do.
constexpr std::size_t kReservedForTrusted = 8;
// Calls that wait (for the user's approval, mostly) live outside the cap.
constexpr std::size_t kMaxWaitingCalls = 64;
constexpr std::uint64_t kBodyLimit = 2u << 20;
constexpr std::uint64_t kUntrustedBodyLimit = 64u << 10;
// Bodies up to this size are read on the server's I/O thread; larger ones,
// which take longer to parse, on the endpoint's threads.
constexpr std::size_t kBodyReadOnIoThread = 16u << 10;
// I/O threads of the endpoint, whatever the number of cores: each of up to
// this many agents' connections has one of its own (a newcomer takes the
// lane with the fewest), so that a quick answer never waits behind another
// agent's on its lane, and a lane that the machine's other work puts aside
// holds up one agent only. Fewer lanes than busy connections made the
// slowest answers several times slower, also on two cores; an idle lane
// costs a thread that sleeps. The page is served elsewhere, on lanes of its
// own.
constexpr int kIoThreads = 16;
// Threads of the endpoint's tool calls: the steps around the tool and the
// wait for it (the tool itself runs on the tool work's threads, which bound
// it again). Further calls wait their turn; a call waiting for approval
// holds none.
constexpr std::size_t kCallThreads = 16;
// Calls waiting for one of those threads, at most: every one holds a
// connection (or a place among the waiting calls), which the server bounds.
constexpr std::size_t kCallsQueued = kMaxConnections + kMaxWaitingCalls;

// A present Origin that is text must be a page of the loopback address. Two
// Origin headers are refused: the check would see one and a browser the other.
bool origin_allowed(const Request& request) {
  if (request.header_count("Origin") > 1) return false;
  auto origin = request.header("Origin");
  return !origin || !is_header_text(*origin) || is_loopback_origin(*origin);
}

bool token_allowed(const Request& request, const ipc::AppHandle& app) {
  if (request.header_count("Authorization") > 1) return false;
  auto authorization = request.header("Authorization");
  if (!authorization || !is_header_text(*authorization)) return false;
  // The current token, compared where it is kept: no copy of the settings
  // per request.
  auto ai_state = app.state<ai::AiState>();
  return ai_state && ai_state->settings.with([&](const ai::Settings& settings) {
    return bearer_matches(*authorization, settings.mcp_token);
  });
}

// The JSON-RPC error of a message that is not one request or notification
// object, answered 400: its id is unknown, hence null.
Response invalid_request(std::string_view why) {
  return Response::json(400, ipc::json_text(jsonrpc_error(nullptr, kInvalidRequest, why)));
}

// A request that may wait long: a call of a tool that asks for the user's
// approval under the current mode. Calls that never wait (the free tools,
// every tool in "auto") answer like any other request.
bool may_wait(const ipc::AppHandle& app, const Json& message) {
  auto method = message.find("method");
  if (!message.contains("id") || method == message.end() || !method->is_string() ||
      method->get_ref<const std::string&>() != "tools/call") {
    return false;
  }
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return false;
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return false;
  // A free tool never waits, whatever the mode: the settings are not read.
  const auto& tool = name->get_ref<const std::string&>();
  if (ai::tool_class(tool) == 0) return false;
  auto ai_state = app.state<ai::AiState>();
  return ai_state && ai::asks_approval(tool, ai_state->settings.with([](const ai::Settings& s) { return s.approval; }));
}

// The calls in progress that may outlive their request's first turn (a
// tool that runs, an approval that waits): the endpoint's stop cancels each.
// A call's token is its request's own, cancelled by the server when the
// client goes away, so a call registers no watch on any token: the
// endpoint's, shared by every call, would have every lane contend for it.
class LiveCalls {
 public:
  using Entry = std::list<CancelToken>::iterator;

  // Counts `token` in; cancelled at once when the endpoint has stopped.
  Entry add(const CancelToken& token) {
    Entry entry;
    bool stopped = false;
    {
      MutexLock lock(mutex_);
      entry = calls_.insert(calls_.end(), token);
      stopped = stopped_;
    }
    if (stopped) token.cancel();
    return entry;
  }
  void remove(Entry entry) {
    MutexLock lock(mutex_);
    calls_.erase(entry);
  }
  // Cancels every call in progress, and every later one as it comes. The
  // tokens are cancelled outside the lock: a call that ends at once removes
  // itself.
  void stop() {
    std::vector<CancelToken> tokens;
    {
      MutexLock lock(mutex_);
      stopped_ = true;
      tokens.assign(calls_.begin(), calls_.end());
    }
    for (const auto& token : tokens) token.cancel();
  }

 private:
  Mutex mutex_;
  std::list<CancelToken> calls_ MG_GUARDED_BY(mutex_);
  bool stopped_ MG_GUARDED_BY(mutex_) = false;
};

// A call of a tool that answers from the program's own state (the user's
// view, the open connections): it waits for nothing and asks nobody.
bool answers_at_once(const Json& message) {
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return false;
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return false;
  const auto& text = name->get_ref<const std::string&>();
  return text == "get_user_view" || text == "list_connections";
}

// What the handlers need, shared with the tasks of the calls, which may
// still run for a moment after the endpoint stopped.
struct Door {
  ipc::AppHandle app;
  // Cancelled when the endpoint stops: what answers on the I/O thread reads
  // it; the calls that go on are cancelled through `live`.
  CancelToken cancel;
  int port = 0;
  // The agents' share of the endpoint's own threads for tool calls; never
  // the callers' shares of the page and the window, whose threads their
  // commands need whatever agents do. Its tasks run as the agents' work, so
  // the tools they run take the agents' share of the tool work. Weak: the
  // endpoint stops it and lets it go when it stops.
  std::weak_ptr<Share> calls;

  // Hands `task` to the endpoint's threads; dropped unrun once it stopped,
  // when too many wait, or when `client_gone` comes first.
  bool run(std::move_only_function<void()> task, const CancelToken& client_gone = {}) const {
    auto share = calls.lock();
    return share && share->spawn(std::move(task), client_gone);
  }

  // On the server's I/O thread, once a head has arrived: quick checks only.
  net::HttpServer::Admission admit(const Request& head) const {
    auto host = head.header("Host");
    if (!host || !is_own_host(*host, port)) return net::HttpServer::Admission::refused(Response::empty(403));
    return net::HttpServer::Admission::of(origin_allowed(head) && token_allowed(head, app));
  }

  // On the server's I/O thread. What answers at once (the rules, "ping",
  // "initialize", "tools/list", a call that ends before its tool) is
  // answered there, with no thread hop; a large body is read on the
  // endpoint's threads, and a tool runs there (an approval wait holding no
  // thread at all).
  void handle(Request request, net::Reply reply) const {
    if (request.path() != kPath) {
      std::move(reply).send(Response::empty(404));
      return;
    }
    if (request.method != "POST") {
      std::move(reply).send(Response::empty(405));
      return;
    }
    auto type = request.header("Content-Type");
    if (!type || !is_json_media_type(*type)) {
      std::move(reply).send(Response::text(415, "Expected request with `Content-Type: application/json`"));
      return;
    }
    if (request.body.size() > kBodyReadOnIoThread) {
      auto self = shared_from_this_door();
      const CancelToken gone = reply.client_gone();
      // Refused (the endpoint stops): the reply, dropped, answers 500.
      (void)run([self, request = std::move(request),
                 reply = std::move(reply)]() mutable { self->handle_body(request, std::move(reply), false); },
                gone);
      return;
    }
    handle_body(request, std::move(reply), true);
  }

  void handle_body(const Request& request, net::Reply reply, bool on_io_thread) const {
    ParsedBody parsed = parse_json_body(request.body);
    if (!parsed.value) {
      std::move(reply).send(Response::text(400, "Failed to parse the request body as JSON: " + parsed.error));
      return;
    }
    // The admission of this request's head found its Origin and token good
    // a moment ago, on this thread: checked again only when it did not, or
    // when the body was read later on another thread (the token may have
    // changed meanwhile).
    if (!request.trusted || !on_io_thread) {
      if (!origin_allowed(request)) {
        std::move(reply).send(Response::empty(403));
        return;
      }
      if (!token_allowed(request, app)) {
        std::move(reply).send(Response::empty(401));
        return;
      }
    }
    // The protocol has no batches; one reply per message keeps every answer
    // as small as its request makes it.
    if (parsed.value->is_array()) {
      std::move(reply).send(invalid_request("Invalid Request: batches are not supported"));
      return;
    }
    if (!parsed.value->is_object()) {
      std::move(reply).send(invalid_request("Invalid Request: a message is a JSON object"));
      return;
    }
    if (!is_tool_call_request(*parsed.value)) {
      std::optional<Json> out = mcp_handle_message(app, *parsed.value, cancel);
      std::move(reply).send(out ? Response::json(200, ipc::json_text(*out)) : Response::empty(202));
      return;
    }
    // The tools that read only the program's own state, never a server, and
    // never ask: answered where they came in.
    if (answers_at_once(*parsed.value)) {
      answer_at_once(*parsed.value, std::move(reply));
      return;
    }
    // A call that may wait for the user leaves the room kept for other
    // requests of the agents, or is turned away when too many already wait.
    if (may_wait(app, *parsed.value) && !reply.hold()) {
      std::move(reply).send(Response::text(503, "Too many calls are waiting; try again later"));
      return;
    }
    call(*parsed.value, std::move(reply));
  }

  // A call that waits for nothing and asks nobody, answered before this
  // returns: nothing can cancel it meanwhile (its connection is served by
  // this thread, and a stop lets the requests in progress answer). It takes
  // its request's own token: copies of the endpoint's, made by every lane,
  // would contend for one count. What it hands on (the pages' view of
  // it) runs on the endpoint's threads.
  void answer_at_once(const Json& message, net::Reply reply) const {
    const CancelToken token = reply.client_gone();
    auto self = shared_from_this_door();
    start_tool_call_reply(
        app, message, token, [self](std::move_only_function<void()> task) { (void)self->run(std::move(task)); },
        [reply = std::move(reply)](std::string out) mutable {
          std::move(reply).send(Response::json(200, std::move(out)));
        });
  }

  // Starts one tool call and lets the thread go: the call answers when it
  // has ended, from whichever thread ends it.
  void call(const Json& message, net::Reply reply) const {
    // Cancelled when the client goes away (by the server) or the endpoint
    // stops (by `live`): nobody is left to read what the call would do.
    const CancelToken token = reply.client_gone();
    auto self = shared_from_this_door();
    const auto entry = live->add(token);
    start_tool_call_reply(
        app, message, token,
        [self, token](std::move_only_function<void()> task) { (void)self->run(std::move(task), token); },
        [reply = std::move(reply), live = live, entry](std::string out) mutable {
          live->remove(entry);
          std::move(reply).send(Response::json(200, std::move(out)));
        });
  }

  std::shared_ptr<const Door> shared_from_this_door() const { return weak_self.lock(); }
  std::weak_ptr<const Door> weak_self;
  std::shared_ptr<LiveCalls> live = std::make_shared<LiveCalls>();
};

}  // namespace

struct Endpoint::Impl {
  std::shared_ptr<Door> door;
  std::shared_ptr<Executor> pool;
  std::shared_ptr<Share> calls;
  std::unique_ptr<net::HttpServer> server;
};

Result<std::unique_ptr<Endpoint>> Endpoint::start(const ipc::AppHandle& app, std::shared_ptr<const Clock> clock,
                                                  int port, std::function<void(const std::string& error)> on_failed) {
  net::HttpServer::Options options;
  options.port = port;
  options.on_failed = std::move(on_failed);
  options.name = "mcp";
  // Handlers run on the server's I/O thread: they answer what needs no wait
  // there and hand the rest to the endpoint's own threads.
  options.handler_on_io_thread = true;
  options.io_threads = kIoThreads;
  options.limits.max_connections = kMaxConnections;
  options.limits.reserved_for_trusted = kReservedForTrusted;
  options.limits.max_long_lived = kMaxWaitingCalls;
  options.limits.max_body_bytes = kBodyLimit;
  options.limits.untrusted_body_bytes = kUntrustedBodyLimit;
  auto pool = std::make_shared<Executor>(Executor::Options{.min_threads = 0,
                                                           .max_threads = kCallThreads,
                                                           .idle_timeout = std::chrono::seconds(30),
                                                           .thread_name = "mg-mcp"});
  auto calls = std::make_shared<Share>(
      *pool, Share::Options{.caller = CallerKind::agent, .max_running = kCallThreads, .max_queued = kCallsQueued});
  auto door = std::make_shared<Door>(Door{app, CancelToken(), 0, calls, {}, std::make_shared<LiveCalls>()});
  door->weak_self = door;
  // Bound first: a failed bind that returned from inside the braces would
  // leave the members already made there (the door and what it holds)
  // never destroyed.
  auto server = TRY(net::HttpServer::bind(options, std::move(clock)));
  auto impl = std::make_unique<Impl>(Impl{door, pool, calls, std::move(server)});
  impl->door->port = impl->server->port();
  std::shared_ptr<const Door> serving = impl->door;
  TRY(impl->server->serve(
      [serving](Request request, net::Reply reply) { serving->handle(std::move(request), std::move(reply)); },
      [serving](const Request& head) { return serving->admit(head); }));
  return std::unique_ptr<Endpoint>(new Endpoint(std::move(impl)));
}

Endpoint::Endpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Endpoint::~Endpoint() { stop(); }

int Endpoint::port() const { return impl_->door->port; }
std::size_t Endpoint::calls_running() const { return impl_->calls->running(); }
std::size_t Endpoint::calls_queued() const { return impl_->calls->queued(); }

void Endpoint::stop() {
  // Waiting approvals end as refusals and running tools are cancelled, so
  // their requests can still answer within the grace.
  impl_->door->cancel.cancel();
  impl_->door->live->stop();
  impl_->server->stop(kStopGrace);
  // Tasks not begun are dropped (their replies go nowhere now); those that
  // run end soon, cancelled.
  (void)impl_->calls->stop(kStopGrace);
  impl_->pool->shutdown();
}

}  // namespace mg::mcp
