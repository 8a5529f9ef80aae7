#include "mcp/endpoint.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "ai/ai_state.hpp"
#include "core/executor.hpp"
#include "ipc/json_text.hpp"
#include "mcp/http_rules.hpp"
#include "mcp/protocol.hpp"
#include "net/http_server.hpp"

namespace mg::mcp {
namespace {

using Json = nlohmann::ordered_json;
using net::Request;
using net::Response;

constexpr std::string_view kPath = "/mcp";
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
constexpr std::size_t kMaxConnections = 64;
// Connections kept for requests with the token whatever other clients do.
constexpr std::size_t kReservedForTrusted = 8;
constexpr std::uint64_t kBodyLimit = 2u << 20;
constexpr std::uint64_t kUntrustedBodyLimit = 64u << 10;

std::string current_token(const ipc::AppHandle& app) {
  auto ai_state = app.state<ai::AiState>();
  return ai_state ? ai::settings_snapshot(*ai_state).mcp_token : std::string();
}

// A present Origin that is text must be a page of the loopback address.
bool origin_allowed(const Request& request) {
  auto origin = request.header("Origin");
  return !origin || !is_header_text(*origin) || is_loopback_origin(*origin);
}

bool token_allowed(const Request& request, const ipc::AppHandle& app) {
  auto authorization = request.header("Authorization");
  return authorization && is_header_text(*authorization) && bearer_matches(*authorization, current_token(app));
}

// Runs the messages of one request and answers it.
void answer(const ipc::AppHandle& app, const CancelToken& cancel, const Json& body, net::Reply reply) {
  std::optional<Json> out;
  if (body.is_array()) {
    Json replies = Json::array();
    for (const auto& message : body) {
      if (auto one = mcp_handle_message(app, message, cancel)) replies.push_back(std::move(*one));
    }
    if (!replies.empty()) out = std::move(replies);
  } else {
    out = mcp_handle_message(app, body, cancel);
  }
  std::move(reply).send(out ? Response::json(200, ipc::json_text(*out)) : Response::empty(202));
}

}  // namespace

struct Endpoint::Impl {
  ipc::AppHandle app;
  CancelToken cancel;
  std::unique_ptr<net::HttpServer> server;
  int port = 0;

  // On the server's I/O thread, once a head has arrived: quick checks only.
  net::HttpServer::Admission admit(const Request& head) const {
    auto host = head.header("Host");
    if (!host || !is_own_host(*host, port)) return {false, Response::empty(403)};
    return {origin_allowed(head) && token_allowed(head, app), std::nullopt};
  }

  void handle(const Request& request, net::Reply reply) const {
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
    ParsedBody parsed = parse_json_body(request.body);
    if (!parsed.value) {
      std::move(reply).send(Response::text(400, "Failed to parse the request body as JSON: " + parsed.error));
      return;
    }
    if (!origin_allowed(request)) {
      std::move(reply).send(Response::empty(403));
      return;
    }
    if (!token_allowed(request, app)) {
      std::move(reply).send(Response::empty(401));
      return;
    }
    // A tool call may wait minutes for the user: the messages run on the
    // shared executor, and this thread goes back to the server at once. A
    // task the executor refuses (it is shutting down) drops its reply,
    // which answers 500.
    (void)Executor::shared().spawn(
        [app = app, cancel = cancel, body = std::move(*parsed.value), reply = std::move(reply)]() mutable {
          answer(app, cancel, body, std::move(reply));
        });
  }
};

Result<std::unique_ptr<Endpoint>> Endpoint::start(const ipc::AppHandle& app, int port) {
  net::HttpServer::Options options;
  options.port = port;
  options.name = "mcp";
  options.handler_threads = 2;
  options.limits.max_connections = kMaxConnections;
  options.limits.reserved_for_trusted = kReservedForTrusted;
  options.limits.max_body_bytes = kBodyLimit;
  options.limits.untrusted_body_bytes = kUntrustedBodyLimit;
  auto impl = std::make_unique<Impl>(Impl{app, CancelToken(), TRY(net::HttpServer::bind(options)), 0});
  impl->port = impl->server->port();
  const Impl* self = impl.get();
  impl->server->serve([self](const Request& request, net::Reply reply) { self->handle(request, std::move(reply)); },
                      [self](const Request& head) { return self->admit(head); });
  return std::unique_ptr<Endpoint>(new Endpoint(std::move(impl)));
}

Endpoint::Endpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Endpoint::~Endpoint() { stop(); }

int Endpoint::port() const { return impl_->port; }

void Endpoint::stop() {
  // Waiting approvals end as refusals, so their requests can still answer
  // within the grace.
  impl_->cancel.cancel();
  impl_->server->stop(kStopGrace);
}

}  // namespace mg::mcp
