#include "ai/agent/wire.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <tuple>

#include "ai/agent/agent.hpp"
#include "core/ascii.hpp"
#include "core/json_read.hpp"
#include "core/mutex.hpp"

namespace mg::agent::wire {
namespace {

using platform::HttpFailure;

// Longest wait for the next piece of an answer; a whole streamed answer has
// no limit of its own.
constexpr std::chrono::seconds kIdleTimeout{300};
constexpr std::chrono::milliseconds kConnectTimeout{15000};
constexpr std::uint64_t kMaxErrorBody = std::uint64_t{1} << 20;

constexpr std::string_view kRedacted = "[redacted]";

// Events nested deeper than this are refused before they are parsed.
constexpr std::size_t kMaxEventDepth = 300;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Where the value after header name `name` at `at` of `lower_text` runs:
// the name, an optional closing quote, blanks, ":" or "=", blanks and an
// optional opening quote; the value ends at its closing quote or the line's
// end. None when no such separator follows.
std::optional<std::pair<std::size_t, std::size_t>> header_value_at(std::string_view lower_text, std::size_t at,
                                                                   std::size_t name_size) {
  std::size_t i = at + name_size;
  auto skip = [&](std::string_view chars) {
    while (i < lower_text.size() && chars.find(lower_text[i]) != std::string_view::npos) ++i;
  };
  skip("\"'");
  skip(" \t");
  if (i >= lower_text.size() || (lower_text[i] != ':' && lower_text[i] != '=')) return std::nullopt;
  ++i;
  skip(" \t");
  char quote = 0;
  if (i < lower_text.size() && (lower_text[i] == '"' || lower_text[i] == '\'')) quote = lower_text[i++];
  // A quoted value ends at its quote; a bare one at the line's end, also
  // when the line break is written as an escape inside a JSON text, or at a
  // double quote.
  std::size_t end = i;
  while (end < lower_text.size() && lower_text[end] != '\n' && lower_text[end] != '\r') {
    char c = lower_text[end];
    if (quote != 0 && c == quote) break;
    if (quote == 0 && c == '"') break;
    if (c == '\\' && end + 1 < lower_text.size()) {
      char next = lower_text[end + 1];
      if (quote == 0 && (next == 'n' || next == 'r')) break;
      ++end;
    }
    ++end;
  }
  if (end == i) return std::nullopt;
  return std::pair{i, end};
}

// The host the transfer connects to, in lower case ("[::1]" with its
// brackets): read by libcurl's own parser, the one the HTTP client hands the
// address to, so that the host judged is the host reached. Empty for an
// address libcurl cannot read, which it would not send anything to either.
std::string host_of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
  std::string out = ascii_lower_text(host);
  curl_free(host);
  return out;
}

}  // namespace

bool plain_http_allowed(std::string_view url, bool carries_key) {
  if (!carries_key) return true;
  const std::string host = host_of(url);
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

std::string redact_secrets(std::string text, const std::vector<platform::HttpHeader>& headers) {
  // The secret values themselves, and a bearer header's key alone.
  for (const auto& h : headers) {
    if (!h.sensitive || h.value.empty()) continue;
    std::string_view value = h.value;
    std::vector<std::string_view> secrets{value};
    if (auto space = value.rfind(' '); space != std::string_view::npos) secrets.push_back(value.substr(space + 1));
    for (auto secret : secrets) {
      if (secret.size() < 8) continue;
      for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
        text.replace(at, secret.size(), kRedacted);
      }
    }
  }
  // Whatever follows a secret header's name.
  static constexpr std::string_view kNames[] = {"proxy-authorization", "authorization", "x-api-key", "api-key",
                                                "x-goog-api-key",      "cookie"};
  std::string lowered(text.size(), '\0');
  std::transform(text.begin(), text.end(), lowered.begin(), ascii_lower);
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (auto name : kNames) {
    for (std::size_t at = lowered.find(name); at != std::string::npos; at = lowered.find(name, at + name.size())) {
      // A name inside a longer one is not it; a line break written as an
      // escape ("\n") before it does not count as part of a name.
      bool escaped_break = at >= 2 && lowered[at - 2] == '\\';
      if (at > 0 && is_name_char(lowered[at - 1]) && !escaped_break) continue;
      if (at + name.size() < lowered.size() && is_name_char(lowered[at + name.size()])) continue;
      if (auto range = header_value_at(lowered, at, name.size())) cuts.push_back(*range);
    }
  }
  if (cuts.empty()) return text;
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const auto& [from, to] : cuts) {
    if (to <= done) continue;
    out.append(text, done, std::max(from, done) - done);
    out += kRedacted;
    done = to;
  }
  out.append(text, done, std::string::npos);
  return out;
}

ProviderError bad_response(std::string message, std::string body) {
  ProviderError e;
  e.kind = ErrorKind::bad_response;
  e.message = std::move(message);
  e.body = std::move(body);
  return e;
}

ProviderResult<void> post_streaming(platform::HttpClient& http, Post post, const CancelToken& cancel,
                                    const std::function<bool(std::string_view)>& on_chunk) {
  const bool plain_http = equals_ascii_nocase(std::string_view(post.url).substr(0, 7), "http://");
  if (plain_http && !plain_http_allowed(post.url, post.carries_key)) {
    ProviderError e;
    e.kind = ErrorKind::plain_http_key;
    e.message = "an API key is sent only over https, or over http to this computer (localhost, 127.0.0.1, [::1])";
    return std::unexpected(std::move(e));
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = post.url;
  request.headers = post.headers;
  request.headers.push_back({"content-type", "application/json"});
  request.headers.push_back({"accept", "text/event-stream, application/x-ndjson, application/json"});
  // The body is the request's alone: a history's text is held once.
  request.body = std::move(post.body);
  request.schemes = plain_http_allowed(post.url, post.carries_key) ? platform::HttpSchemes::http_or_https
                                                                   : platform::HttpSchemes::https_only;
  request.connect_timeout = kConnectTimeout;
  request.total_timeout.reset();
  request.idle_timeout = kIdleTimeout;
  request.max_body = kMaxAnswerBytes;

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
    e.message = redact_secrets(result.error().message, post.headers);
    switch (result.error().kind) {
      case HttpFailure::too_large:
        e.kind = ErrorKind::bad_response;
        e.message = "the answer passed " + std::to_string(kMaxAnswerBytes >> 20) + " MiB and was not read further";
        break;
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
    e.body = redact_secrets(std::move(error_body), post.headers);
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

void ArrayText::push_back(const Json& element) {
  if (!first_) out_ += ',';
  first_ = false;
  writer_.append(element);
}

namespace {

// The subtype of the binary value that marks a written member; no body a
// provider is sent holds binary values.
constexpr std::uint8_t kWrittenMember = 0x6d;

bool is_written_member(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kWrittenMember;
}

}  // namespace

Json written_member() { return Json::binary({}, kWrittenMember); }

Post json_post(std::string url, const Json& body, const std::function<void(std::string&)>& write) {
  Post post;
  post.url = std::move(url);
  std::string& out = post.body;
  out += '{';
  bool first = true;
  for (const auto& [key, value] : body.items()) {
    if (!first) out += ',';
    first = false;
    append_json(out, Json(key));
    out += ':';
    if (is_written_member(value)) {
      write(out);
    } else {
      append_json(out, value);
    }
  }
  out += '}';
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

std::optional<Json> read_arguments(std::string_view text, const CancelToken* cancel) {
  TooDeepWatch deep(/*skip=*/true);
  auto args =
      read_json(text, {.max_depth = static_cast<std::size_t>(kMaxArgumentDepth) + 1, .cancel = cancel, .watch = &deep});
  if (!args) return std::nullopt;
  return std::move(*args);
}

namespace {

const Json* member_of(const Json& parent, std::string_view key) {
  auto it = parent.find(key);
  return it == parent.end() || it->is_null() ? nullptr : &*it;
}

std::unexpected<UnexpectedShape> unexpected(std::string_view key, std::string_view kind) {
  return std::unexpected(UnexpectedShape{"\"" + std::string(key) + "\" is not " + std::string(kind)});
}

}  // namespace

Shaped<void> expect_object(const Json& value, std::string_view what) {
  if (!value.is_object()) return std::unexpected(UnexpectedShape{std::string(what) + " is not an object"});
  return {};
}

Shaped<const Json*> object_member(const Json& parent, std::string_view key) {
  const Json* m = member_of(parent, key);
  if (m == nullptr || !m->is_object()) return unexpected(key, "an object");
  return m;
}

Shaped<const Json*> optional_object(const Json& parent, std::string_view key) {
  const Json* m = member_of(parent, key);
  if (m != nullptr && !m->is_object()) return unexpected(key, "an object");
  return m;
}

Shaped<const Json*> optional_array(const Json& parent, std::string_view key) {
  const Json* m = member_of(parent, key);
  if (m != nullptr && !m->is_array()) return unexpected(key, "an array");
  return m;
}

Shaped<std::optional<std::string>> optional_text(const Json& parent, std::string_view key) {
  const Json* m = member_of(parent, key);
  if (m == nullptr) return std::optional<std::string>();
  if (!m->is_string()) return unexpected(key, "a text");
  return m->get<std::string>();
}

Shaped<std::string> text_of(const Json& parent, std::string_view key) {
  auto text = optional_text(parent, key);
  if (!text) return std::unexpected(std::move(text).error());
  return std::move(*text).value_or("");
}

Shaped<std::uint64_t> count_of(const Json& parent, std::string_view key, std::uint64_t fallback) {
  const Json* m = member_of(parent, key);
  if (m == nullptr) return fallback;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  // Some servers write their counts as floats (3.0): a whole number is a
  // count however it is written.
  if (m->is_number_float()) {
    const double v = m->get<double>();
    if (v >= 0 && v < 18446744073709551616.0 && std::floor(v) == v) return static_cast<std::uint64_t>(v);
  }
  return unexpected(key, "a count");
}

Shaped<bool> flag_of(const Json& parent, std::string_view key, bool fallback) {
  const Json* m = member_of(parent, key);
  if (m == nullptr) return fallback;
  if (!m->is_boolean()) return unexpected(key, "true or false");
  return m->get<bool>();
}

ProviderResult<bool> stream_events(platform::HttpClient& http, Post post, const CancelToken& cancel,
                                   const EventStream& stream, const EventHandler& on_event,
                                   const std::function<void()>& on_bytes) {
  bool ended = false;
  std::optional<ProviderError> fault;
  auto on_data = [&](std::string_view data) {
    if (!stream.end_marker.empty() && data == stream.end_marker) {
      ended = true;
      return true;
    }
    // Tool-call arguments inside an event are bounded where they are read;
    // the event around them adds a few levels.
    TooDeepWatch deep(/*skip=*/false);
    auto event = read_json(data, {.max_depth = kMaxEventDepth + 1, .cancel = &cancel, .watch = &deep});
    if (event) {
      try {
        auto read = on_event(*event, data);
        if (read) {
          fault = std::move(*read);
        } else {
          fault = bad_response(std::string(stream.unreadable) + ": " + read.error().what, std::string(data));
        }
      } catch (const nlohmann::json::exception&) {
        // A member the handler read without checking its kind.
        fault = bad_response(std::string(stream.unreadable) + ": an event of unexpected shape", std::string(data));
      }
    } else if (deep.seen) {
      fault =
          bad_response("an event of the answer is nested more than " + std::to_string(kMaxEventDepth) + " levels deep");
    } else if (event.error().code() == "job.cancelled") {
      return false;
    } else {
      fault = bad_response(std::string(stream.unreadable), std::string(data));
    }
    return !fault;
  };
  // A blank line between JSON lines is no event.
  auto on_line = [&](std::string_view line) { return line.empty() || on_data(line); };
  SseDecoder sse;
  LineSplitter lines;
  // The post goes whole to the transfer; its secrets are kept for redaction.
  const std::vector<platform::HttpHeader> headers = post.headers;
  auto sent = post_streaming(http, std::move(post), cancel, [&](std::string_view chunk) {
    if (on_bytes && !chunk.empty()) on_bytes();
    if (stream.framing == Framing::json_lines) return lines.feed(chunk, on_line);
    return sse.feed(chunk, [&](std::string_view, std::string_view data) { return on_data(data); });
  });
  if (!sent) return std::unexpected(sent.error());
  if (!fault && stream.framing == Framing::json_lines && !lines.rest().empty()) on_line(lines.rest());
  if (fault) {
    fault->message = redact_secrets(std::move(fault->message), headers);
    fault->body = redact_secrets(std::move(fault->body), headers);
    return std::unexpected(std::move(*fault));
  }
  return ended;
}

namespace {
Mutex g_refused_mutex;
std::set<std::tuple<std::string, std::string, std::string>, std::less<>> g_refused MG_GUARDED_BY(g_refused_mutex);
}  // namespace

bool option_refused(std::string_view base, std::string_view model, std::string_view option) {
  MutexLock lock(g_refused_mutex);
  return g_refused.contains(std::tuple{std::string(base), std::string(model), std::string(option)});
}

void remember_refused_option(std::string_view base, std::string_view model, std::string_view option) {
  MutexLock lock(g_refused_mutex);
  g_refused.emplace(std::string(base), std::string(model), std::string(option));
}

bool error_names_option(const ProviderError& error, std::string_view option) {
  return error.kind == ErrorKind::http && error.status && (*error.status == 400 || *error.status == 422) &&
         error.body.find(option) != std::string::npos;
}

}  // namespace mg::agent::wire
