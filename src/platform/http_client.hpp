#pragma once
// HttpClient: outgoing HTTP requests (the update check uses it).
//
// One request at a time per call, on the calling thread. A body is either
// collected whole (send) or handed over chunk by chunk as it arrives (stream:
// for large bodies and for server-sent events or JSON lines). Every request
// takes a CancelToken: cancelling it aborts the transfer at once, whatever
// it is waiting for (name resolution, connection, the next byte).
//
// Safety rules the implementation keeps for every caller:
// - only https is spoken, unless a request allows plain http for its own
//   address (such as a server on this machine); redirects are followed only to
//   https addresses, at most `max_redirects` times;
// - headers marked sensitive (API keys) go only to the origin of the
//   request's own address, never to another origin a redirect leads to;
// - the body is capped at `max_body` bytes, redirect bodies included;
// - header names and values with line breaks are refused.
//
// The client is safe to share between threads: each call is independent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"

namespace mg::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  // Sent only to the origin (scheme, host, port) of the request's address.
  bool sensitive = false;
};

enum class HttpSchemes {
  https_only,
  // Plain http is accepted for the request's own address (a server on this
  // machine); redirects still go to https only.
  http_or_https,
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  // Sent as the request body (a POST unless `method` says otherwise).
  std::optional<std::string> body;
  HttpSchemes schemes = HttpSchemes::https_only;
  std::chrono::milliseconds connect_timeout{15000};
  // The whole request, redirects and body included; none: no limit.
  std::optional<std::chrono::milliseconds> total_timeout = std::chrono::milliseconds{15000};
  // The longest wait for more data while a response is received (whole
  // seconds); none: no limit of its own.
  std::optional<std::chrono::seconds> idle_timeout;
  std::uint64_t max_body = std::uint64_t{16} << 20;
  int max_redirects = 10;
};

// The final response's status line and headers.
struct HttpHead {
  long status = 0;
  // The address that answered, after redirects.
  std::string url;
  // In arrival order; names in lower case, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  // The length the response states for its body, when it states one.
  std::optional<std::uint64_t> content_length;

  // The first value of a header (name in lower case), if present.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

enum class HttpFailure {
  invalid,    // the request cannot be sent as given (address, header)
  transport,  // name resolution, connection, TLS, protocol
  timeout,    // a time-out of the request passed
  cancelled,  // the token was cancelled
  too_large,  // the body passed `max_body`
  redirect,   // a redirect that is not followed (not https, too many)
  stopped,    // the receiver asked to stop
};

struct HttpError {
  HttpFailure kind;
  // A technical text naming the address; callers pass it on as detail.
  std::string message;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Receives a streamed response. `on_head` (optional) sees the final
// response's status and headers before its first chunk (or at the end, when
// the body is empty); `on_chunk` sees each piece of the body in order.
// Returning false from either stops the transfer with HttpFailure::stopped.
struct BodyReceiver {
  std::function<bool(const HttpHead&)> on_head;
  std::function<bool(std::string_view)> on_chunk;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends `request` and hands the final response's body to `receiver`.
  // Every status is a response, 4xx and 5xx included: the caller decides.
  virtual HttpResult<HttpHead> stream(const HttpRequest& request, const CancelToken& cancel,
                                      const BodyReceiver& receiver) = 0;

  // Sends `request` and collects the whole body (capped at max_body).
  HttpResult<HttpResponse> send(const HttpRequest& request, const CancelToken& cancel);
};

struct HttpClientOptions {
  // Certificate authorities trusted in place of the system's: for tests,
  // which serve https with an authority made for the run.
  std::optional<std::string> ca_file;
  std::string user_agent = "Mossgate";
};

// The client over libcurl.
std::unique_ptr<HttpClient> make_http_client(HttpClientOptions options = {});

// "HTTP status <status> for url (<url>)": the text of a status a caller
// treats as failure.
std::string status_error_text(long status, std::string_view url);

}  // namespace mg::platform
