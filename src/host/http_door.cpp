#include "host/http_door.hpp"

#include <sodium.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "host/asset_request.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"
#include "net/http_server.hpp"

namespace mg::host {
namespace {

using Json = nlohmann::ordered_json;
using net::Request;
using net::Response;

constexpr std::size_t kStreamQueueLimit = 4096;
constexpr auto kPingInterval = std::chrono::seconds(15);
// Bodies of calls may carry files as bytes; anything else has no need of one.
constexpr std::uint64_t kCallBodyLimit = 256u << 20;
constexpr std::uint64_t kOtherBodyLimit = 64u << 10;
constexpr auto kStopGrace = std::chrono::seconds(1);

// Raw JSON parts of a reply (document lists) are copied in as they are.
std::string dump(const Json& value) { return ipc::json_text(value); }

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

Response plain(int status, std::string text) {
  Response response = Response::text(status, std::move(text));
  response.content_type = "text/plain";
  return response;
}

// The page behind the loopback host: messages go to its open streams.
class HttpPage : public ipc::Page {
 public:
  void deliver(std::uint64_t callback, const Json& payload) override {
    Json envelope;
    envelope["callback"] = callback;
    envelope["payload"] = payload;
    std::string text = "data: " + dump(envelope) + "\n\n";
    // The order of messages is the order of the writes, which this lock keeps.
    std::lock_guard lock(mutex_);
    std::erase_if(streams_, [](const std::shared_ptr<net::Stream>& s) { return s->closed(); });
    // A page that stopped reading would miss this message and keep the ones
    // after it: its stream ends instead, after what it already has, so that
    // it sees a clean break rather than a silent gap.
    for (auto& s : streams_) {
      if (!s->write(text)) s->close();
    }
  }
  void attach(std::shared_ptr<net::Stream> stream) {
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) s->close();
    streams_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<net::Stream>> streams_;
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

  std::mutex page_mutex;
  std::shared_ptr<HttpPage> page = std::make_shared<HttpPage>();
  bool stopped = false;
  std::mutex stop_mutex;
  std::condition_variable stop_wake;

  std::shared_ptr<HttpPage> current_page() {
    std::lock_guard lock(page_mutex);
    return page;
  }
  // A new event stream starts a new page; the one before is gone.
  std::shared_ptr<HttpPage> new_page() {
    std::shared_ptr<HttpPage> old;
    std::shared_ptr<HttpPage> fresh = std::make_shared<HttpPage>();
    {
      std::lock_guard lock(page_mutex);
      old = std::exchange(page, fresh);
    }
    old->close_all();
    bridge->dispatcher().app().events().forget(old.get());
    return fresh;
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
      return {false, plain(403, "forbidden")};
    }
    if (is_call(head)) {
      if (!same_secret(head.header("X-Mossgate-Token").value_or(""), token)) {
        return {false, plain(401, "unauthorized")};
      }
      return {true, std::nullopt};
    }
    if (is_events(head)) {
      if (!same_secret(percent_decode(head.query_param("token").value_or("")), token)) {
        return {false, plain(401, "unauthorized")};
      }
      return {true, std::nullopt};
    }
    return {false, std::nullopt};
  }

  void handle(const Request& request, net::Reply reply) {
    if (is_call(request)) {
      handle_call(request, std::move(reply));
    } else if (is_events(request)) {
      handle_events(std::move(reply));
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
        std::move(reply).send(Response::json(400, dump(Json("the request body is not JSON"))));
        return;
      }
      payload.value = std::move(parsed->value);
      payload.duplicate = std::move(parsed->duplicate);
    }

    // The command answers whenever it is done, on whichever thread; no
    // thread of the server waits for it.
    auto shared_reply = std::make_shared<net::Reply>(std::move(reply));
    ipc::Call call{std::move(command), std::move(payload), current_page(),
                   ipc::Responder([shared_reply](ipc::Reply outcome) {
                     if (outcome) {
                       std::move(*shared_reply).send(Response::json(200, dump(*outcome)));
                     } else {
                       std::move(*shared_reply).send(Response::json(400, dump(outcome.error().value())));
                     }
                   })};
    bridge->call(std::move(call), Caller{true, "main", "main"});
  }

  void handle_events(net::Reply reply) {
    auto page_for_stream = new_page();
    Response head{200, "text/event-stream", {{"Cache-Control", "no-store"}}, {}};
    auto stream =
        std::move(reply).stream(std::move(head), net::StreamOptions{": ping\n\n", kPingInterval, kStreamQueueLimit});
    stream->write(": ready\n\n");
    page_for_stream->attach(std::move(stream));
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

Result<std::unique_ptr<HttpDoor>> HttpDoor::start(const Options& options, std::shared_ptr<const Bridge> bridge,
                                                  const AssetTable& assets) {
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
  server_options.limits.max_connections = 64;
  server_options.limits.reserved_for_trusted = 1;
  server_options.limits.max_body_bytes = kCallBodyLimit;
  server_options.limits.untrusted_body_bytes = kOtherBodyLimit;
  auto server = net::HttpServer::bind(server_options);
  if (!server) {
    std::string where = "127.0.0.1" + (options.port == 0 ? std::string() : ":" + std::to_string(options.port));
    return fail(AppError("io").with_detail("cannot listen on " + where + ": " + server.error().detail().value_or("")));
  }
  impl->server = std::move(*server);
  impl->port = impl->server->port();
  impl->host = "127.0.0.1:" + std::to_string(impl->port);
  impl->origin = "http://" + impl->host;

  Impl* self = impl.get();
  impl->server->serve(
      [self](const Request& request, net::Reply reply) {
        try {
          self->handle(request, std::move(reply));
        } catch (...) {
          // The reply, when not yet sent, answers 500 as it goes.
        }
      },
      [self](const Request& head) { return self->admit(head); });
  return std::unique_ptr<HttpDoor>(new HttpDoor(std::move(impl)));
}

int HttpDoor::port() const { return impl_->port; }
const std::string& HttpDoor::token() const { return impl_->token; }
std::string HttpDoor::address() const { return impl_->origin + "/#token=" + impl_->token; }

void HttpDoor::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->stop_mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->stop_wake.notify_all();
  impl_->current_page()->close_all();
  impl_->server->stop(kStopGrace);
}

void HttpDoor::wait() {
  std::unique_lock lock(impl_->stop_mutex);
  impl_->stop_wake.wait(lock, [&] { return impl_->stopped; });
}

}  // namespace mg::host
