#include "ai/agent/wire.hpp"

#include <mutex>
#include <set>
#include <tuple>

namespace mg::agent::wire {
namespace {

using platform::HttpFailure;

// Longest wait for the next piece of an answer; a whole streamed answer has
// no limit of its own.
constexpr std::chrono::seconds kIdleTimeout{300};
constexpr std::chrono::milliseconds kConnectTimeout{15000};
// A streamed answer is read piece by piece and never kept whole by the
// client; the cap only bounds a runaway stream.
constexpr std::uint64_t kMaxStream = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxErrorBody = std::uint64_t{1} << 20;

std::string_view host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') return url.substr(0, url.find(']') + 1);
  return url.substr(0, url.find(':'));
}

}  // namespace

bool plain_http_allowed(std::string_view url, bool carries_key) {
  if (!carries_key) return true;
  std::string_view host = host_of(url);
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad, nothing else.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

ProviderError bad_response(std::string message, std::string body) {
  ProviderError e;
  e.kind = ErrorKind::bad_response;
  e.message = std::move(message);
  e.body = std::move(body);
  return e;
}

ProviderResult<void> post_streaming(platform::HttpClient& http, const Post& post, const CancelToken& cancel,
                                    const std::function<bool(std::string_view)>& on_chunk) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = post.url;
  request.headers = post.headers;
  request.headers.push_back({"content-type", "application/json"});
  request.headers.push_back({"accept", "text/event-stream, application/x-ndjson, application/json"});
  request.body = post.body;
  request.schemes = plain_http_allowed(post.url, post.carries_key) ? platform::HttpSchemes::http_or_https
                                                                   : platform::HttpSchemes::https_only;
  request.connect_timeout = kConnectTimeout;
  request.total_timeout.reset();
  request.idle_timeout = kIdleTimeout;
  request.max_body = kMaxStream;

  std::optional<platform::HttpHead> head;
  std::string error_body;
  bool fault = false;
  platform::BodyReceiver receiver;
  receiver.on_head = [&](const platform::HttpHead& h) {
    head = h;
    return true;
  };
  receiver.on_chunk = [&](std::string_view chunk) {
    if (head && (head->status < 200 || head->status >= 300)) {
      if (error_body.size() < kMaxErrorBody) error_body.append(chunk.substr(0, kMaxErrorBody - error_body.size()));
      return true;
    }
    if (!on_chunk(chunk)) {
      fault = true;
      return false;
    }
    return true;
  };
  auto result = http.stream(request, cancel, receiver);
  if (fault) return {};  // the decoder recorded its own fault
  if (!result) {
    ProviderError e;
    e.message = result.error().message;
    switch (result.error().kind) {
      case HttpFailure::cancelled:
        e.kind = ErrorKind::cancelled;
        break;
      case HttpFailure::transport:
      case HttpFailure::timeout:
        e.kind = head ? ErrorKind::transport : ErrorKind::unreachable;
        break;
      case HttpFailure::invalid:
        e.kind = ErrorKind::unreachable;
        break;
      default:
        e.kind = ErrorKind::bad_response;
        break;
    }
    if (cancel.is_cancelled()) e.kind = ErrorKind::cancelled;
    return std::unexpected(std::move(e));
  }
  if (result->status < 200 || result->status >= 300) {
    ProviderError e;
    e.kind = ErrorKind::http;
    e.status = result->status;
    e.body = std::move(error_body);
    e.message = platform::status_error_text(result->status, post.url);
    if (auto after = result->header("retry-after")) e.retry_after = std::string(*after);
    return std::unexpected(std::move(e));
  }
  return {};
}

Post json_post(std::string url, const Json& body) {
  Post post;
  post.url = std::move(url);
  post.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return post;
}

void add_bearer_key(Post& post, const SecretString& key) {
  if (key.empty()) return;
  post.headers.push_back({"authorization", "Bearer " + std::string(key.view()), true});
  post.carries_key = true;
}

Json function_tools(const std::vector<ToolSpec>& tools) {
  Json out = Json::array();
  for (const auto& t : tools) {
    out.push_back({{"type", "function"},
                   {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
  }
  return out;
}

FinishReason finish_reason_of(std::string_view word,
                              std::initializer_list<std::pair<std::string_view, FinishReason>> words) {
  for (const auto& [known, reason] : words) {
    if (known == word) return reason;
  }
  return FinishReason::other;
}

ProviderResult<bool> stream_events(platform::HttpClient& http, const Post& post, const CancelToken& cancel,
                                   const EventStream& stream, const EventHandler& on_event) {
  bool ended = false;
  std::optional<ProviderError> fault;
  auto on_data = [&](std::string_view data) {
    if (!stream.end_marker.empty() && data == stream.end_marker) {
      ended = true;
      return true;
    }
    try {
      Json event = Json::parse(data);
      fault = on_event(event, data);
    } catch (const nlohmann::json::exception&) {
      fault = bad_response(std::string(stream.unreadable), std::string(data));
    }
    return !fault;
  };
  // A blank line between JSON lines is no event.
  auto on_line = [&](std::string_view line) { return line.empty() || on_data(line); };
  SseDecoder sse;
  LineSplitter lines;
  auto sent = post_streaming(http, post, cancel, [&](std::string_view chunk) {
    if (stream.framing == Framing::json_lines) return lines.feed(chunk, on_line);
    return sse.feed(chunk, [&](std::string_view, std::string_view data) { return on_data(data); });
  });
  if (!sent) return std::unexpected(sent.error());
  if (!fault && stream.framing == Framing::json_lines && !lines.rest().empty()) on_line(lines.rest());
  if (fault) return std::unexpected(std::move(*fault));
  return ended;
}

namespace {
std::mutex g_refused_mutex;
std::set<std::tuple<std::string, std::string, std::string>, std::less<>> g_refused;
}  // namespace

bool option_refused(std::string_view base, std::string_view model, std::string_view option) {
  std::lock_guard lock(g_refused_mutex);
  return g_refused.contains(std::tuple{std::string(base), std::string(model), std::string(option)});
}

void remember_refused_option(std::string_view base, std::string_view model, std::string_view option) {
  std::lock_guard lock(g_refused_mutex);
  g_refused.emplace(std::string(base), std::string(model), std::string(option));
}

bool error_names_option(const ProviderError& error, std::string_view option) {
  return error.kind == ErrorKind::http && error.status && (*error.status == 400 || *error.status == 422) &&
         error.body.find(option) != std::string::npos;
}

}  // namespace mg::agent::wire
