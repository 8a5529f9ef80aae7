#pragma once
// What the three adapters share: posting a JSON body and reading the answer
// as server-sent events or as JSON lines, the HTTP rules for provider
// requests, and turning transport failures into ProviderError.

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/agent/provider.hpp"

namespace mg::agent::wire {

// Splits a byte stream into lines ("\n" or "\r\n"), keeping a partial last
// line until more bytes arrive.
class LineSplitter {
 public:
  // Each byte is searched once, however long a line grows.
  template <class Fn>
  bool feed(std::string_view bytes, Fn&& on_line) {
    std::size_t from = scanned_;
    buffer_.append(bytes);
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer_.find('\n', from)) != std::string::npos; start = from = nl + 1) {
      std::string_view line(buffer_.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!on_line(line)) {
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return false;
      }
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    return true;
  }
  const std::string& rest() const { return buffer_; }

 private:
  // What is left after the last complete line handed out.
  std::string buffer_;
  // The bytes at the front of buffer_ already searched for a line end.
  std::size_t scanned_ = 0;
};

// Server-sent events: "event:" and "data:" lines, dispatched at a blank line.
class SseDecoder {
 public:
  // on_event(event name, data) returns false to stop.
  template <class Fn>
  bool feed(std::string_view bytes, Fn&& on_event) {
    return lines_.feed(bytes, [&](std::string_view line) {
      if (line.empty()) {
        if (data_.empty() && event_.empty()) return true;
        if (!data_.empty() && data_.back() == '\n') data_.pop_back();
        bool go_on = on_event(std::string_view(event_), std::string_view(data_));
        event_.clear();
        data_.clear();
        return go_on;
      }
      if (line.front() == ':') return true;  // comment
      auto colon = line.find(':');
      std::string_view field = line.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (field == "event") event_ = value;
      if (field == "data") {
        data_.append(value);
        data_.push_back('\n');
      }
      return true;
    });
  }

 private:
  LineSplitter lines_;
  std::string event_;
  std::string data_;
};

struct Post {
  std::string url;
  std::vector<platform::HttpHeader> headers;
  std::string body;
  // Whether the request carries a secret (an API key).
  bool carries_key = false;
};

// A JSON body for `url`, written as the adapters send it (invalid UTF-8
// replaced, never an exception).
Post json_post(std::string url, const Json& body);

// A JSON array written element by element into a text: each element's tree
// lives only while it is written.
class ArrayText {
 public:
  explicit ArrayText(std::string& out) : out_(out), writer_(out) { out_ += '['; }
  void push_back(const Json& element);
  void close() { out_ += ']'; }

 private:
  std::string& out_;
  JsonAppender writer_;
  bool first_ = true;
};

// Stands in a body for a member whose text is written by a function of its
// own (a history, written message by message): the body's other members go
// as one dump writes them. Replaced by another value, it is written as that.
Json written_member();
// The body for `url` with the member that holds written_member() written by
// `write`, byte for byte what a dump of the whole tree would give.
Post json_post(std::string url, const Json& body, const std::function<void(std::string&)>& write);
// "authorization: Bearer <key>" of the chat-completions API and Ollama, when
// a key is set; the request then carries a secret.
void add_bearer_key(Post& post, const SecretString& key);
// Tools in the "function" form of the chat-completions API, which Ollama
// takes too.
Json function_tools(const std::vector<ToolSpec>& tools);

// The finish reason that a provider's word stands for; a word missing from
// `words` is FinishReason::other.
FinishReason finish_reason_of(std::string_view word,
                              std::initializer_list<std::pair<std::string_view, FinishReason>> words);

// How an answer is cut into events: server-sent events (each event's data)
// or one JSON object per line.
enum class Framing { sse, json_lines };

struct EventStream {
  Framing framing = Framing::sse;
  // The fault's message for an event that is not JSON or that the handler
  // cannot read (a JSON exception thrown while it reads the event).
  std::string_view unreadable;
  // An event that ends the answer and is no JSON ("[DONE]"); empty: none.
  std::string_view end_marker;
};

// The shape checks of the readers. An event is outside input: every member
// a reader uses is checked for its kind, and one of another kind (or a
// required one missing) is returned as an UnexpectedShape, which the
// handler passes on (TRY) and stream_events turns into the stream's fault.
// Absent and null optional members read as their empty value.
struct UnexpectedShape {
  std::string what;
};
template <class T>
using Shaped = std::expected<T, UnexpectedShape>;
// `value` itself must be an object.
Shaped<void> expect_object(const Json& value, std::string_view what);
// The member `key`, which must be present and an object (never null).
Shaped<const Json*> object_member(const Json& parent, std::string_view key);
// The member `key` when it is an object; null when absent or null.
Shaped<const Json*> optional_object(const Json& parent, std::string_view key);
// An array member; null when absent or null.
Shaped<const Json*> optional_array(const Json& parent, std::string_view key);
// A text member; empty when absent or null.
Shaped<std::string> text_of(const Json& parent, std::string_view key);
// A text member; none when absent or null.
Shaped<std::optional<std::string>> optional_text(const Json& parent, std::string_view key);
// A count (a non-negative integer); `fallback` when absent or null.
Shaped<std::uint64_t> count_of(const Json& parent, std::string_view key, std::uint64_t fallback);
// A boolean; `fallback` when absent or null.
Shaped<bool> flag_of(const Json& parent, std::string_view key, bool fallback);

// Reads one parsed event (its text as received beside it); returns a fault
// to stop reading, or nothing to go on. An UnexpectedShape it returns is the
// stream's fault, and so is a JSON exception thrown while it reads (a member
// read without its check: a fault of the reader, never let out).
using EventHandler = std::function<Shaped<std::optional<ProviderError>>(Json& event, std::string_view data)>;

// Posts and hands each event of a successful answer to `on_event`, in order;
// with JSON lines, an unterminated last line counts as an event. Returns
// whether the end marker arrived, or the first fault: the handler's, an
// unreadable event's or the transfer's (as post_streaming). `on_bytes`, when
// given, is told of every piece of the answer's body as it arrives, before
// it is cut into events: any bytes, comments and keep-alives included, show
// the provider is alive.
ProviderResult<bool> stream_events(platform::HttpClient& http, Post post, const CancelToken& cancel,
                                   const EventStream& stream, const EventHandler& on_event,
                                   const std::function<void()>& on_bytes = nullptr);

// Posts and hands each chunk of a successful (2xx) answer to `on_chunk`,
// which returns false to stop reading (a protocol fault it recorded itself).
// An error status becomes ErrorKind::http with the body; transport failures
// become unreachable (before any answer), transport (after) or cancelled.
ProviderResult<void> post_streaming(platform::HttpClient& http, Post post, const CancelToken& cancel,
                                    const std::function<bool(std::string_view)>& on_chunk);

// Plain http is allowed only for this machine's own addresses, or when the
// request carries no secret: an API key never crosses a network in clear.
bool plain_http_allowed(std::string_view url, bool carries_key);

// The largest answer read from a provider for one model request; a longer
// one ends the request with a bad_response that says so.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{32} << 20;

// `text` with what a provider (or a proxy before it) may echo of the
// request's secrets cut out: the values of the post's secret headers, and
// the value after any Authorization, Proxy-Authorization, x-api-key,
// api-key or Cookie header name, up to the end of its line or quoted text.
std::string redact_secrets(std::string text, const std::vector<platform::HttpHeader>& headers = {});

ProviderError bad_response(std::string message, std::string body = {});

// A tool call's arguments as the model sent them in text; none when the
// text is not JSON. Nothing deeper than one level past kMaxArgumentDepth is
// built: what lies below is kept as null, so the call still counts as too
// deep and never runs. `cancel` may be null.
std::optional<Json> read_arguments(std::string_view text, const CancelToken* cancel);

// The refused-option memory shared by the adapters: an option a provider
// refused for a model is not sent again to that address and model.
bool option_refused(std::string_view base, std::string_view model, std::string_view option);
void remember_refused_option(std::string_view base, std::string_view model, std::string_view option);
// Whether an error status names `option` as the reason (400 or 422 whose
// body mentions it).
bool error_names_option(const ProviderError& error, std::string_view option);

}  // namespace mg::agent::wire
