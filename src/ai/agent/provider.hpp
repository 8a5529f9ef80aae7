#pragma once
// The model clients of the agent library: one request to a provider's chat
// API, its answer streamed piece by piece, and the failures a caller tells
// apart. Knows nothing of databases.
//
// A client is safe to share between threads; each call is independent and
// runs on the calling thread. Cancelling the token aborts the transfer at
// once (the HTTP client drops the connection).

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

#include "ai/agent/message.hpp"
#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/secure_memory.hpp"
#include "core/timer_queue.hpp"
#include "platform/http_client.hpp"

namespace mg::agent {

enum class FinishReason { stop, length, tool_calls, content_filter, other };

struct ToolSpec {
  std::string name;
  std::string description;
  Json input_schema;
};

struct ModelRequest {
  std::string model;
  std::string system;
  std::vector<Message> messages;
  std::vector<ToolSpec> tools;
  std::uint32_t max_tokens = 16000;
  // "minimal" … "max"; none: not sent.
  std::optional<std::string> reasoning_effort;
  // Leave out, without an error, options the provider or model refuses.
  bool skip_unsupported = false;
  // Provider-specific members added to the request body (Anthropic only).
  Json extra = Json::object();
};

struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

struct ModelResponse {
  // The assistant's message: text, tool calls and reasoning parts in order.
  Message message{Role::assistant, {}};
  FinishReason finish = FinishReason::stop;
  // The provider's own word for the finish, for FinishReason::other.
  std::string finish_text;
  Usage usage;
  // The provider marked the answer as a refusal.
  bool refusal = false;
};

enum class ErrorKind {
  http,                // the provider answered with an error status
  unreachable,         // no connection could be made (refused, no route, name, connect time-out)
  transport,           // the connection failed after it was made (dropped mid-stream, idle time-out)
  bad_response,        // the answer could not be read, or the stream reported an error
  refused,             // an empty answer that the provider filtered or refused
  output_limit_empty,  // an empty answer that stopped at the output limit
  unsupported_option,  // an option the provider refused, with skipping off
  turn_limit,          // the run made its maximum number of model turns
  tool_registration,   // the tools cannot be offered (two tools of one name)
  cancelled,           // the caller cancelled
  plain_http_key,      // an API key would cross a network over plain http; nothing was sent
};

struct ProviderError {
  ErrorKind kind = ErrorKind::bad_response;
  std::string message;
  std::optional<long> status;
  // The response body of an error status or an error event, as received.
  std::string body;
  // unsupported_option: the option's name.
  std::string option;
  // http 429/503: the provider's Retry-After value.
  std::optional<std::string> retry_after;
};

template <class T>
using ProviderResult = std::expected<T, ProviderError>;

// Receives each piece of answer text as it arrives.
using TextSink = std::function<void(std::string_view)>;

class ModelClient {
 public:
  virtual ~ModelClient() = default;
  // One model request, streamed. `on_text` sees every text piece in order.
  virtual ProviderResult<ModelResponse> complete(const ModelRequest& request, const CancelToken& cancel,
                                                 const TextSink& on_text) = 0;
};

// How long a request may wait for the first bytes of its answer, unless
// its application says otherwise: the longest silence allowed anywhere in
// an answer.
inline constexpr std::chrono::milliseconds kFirstEventTimeout = std::chrono::seconds(300);

// The time-outs on the first bytes of the streamed requests of one
// application: one timer thread for all of them (not a thread each), on the
// application's clock, so that a test steps the time past them.
//
// One per application: its runtime (app/runtime.hpp) makes it on the Env's
// clock and the setup hook registers it, so that the provider resolution
// takes it as a state; each client keeps it. Any thread; the last holder
// must not be a callback of its queue.
class FirstEventTimers {
 public:
  explicit FirstEventTimers(std::shared_ptr<const Clock> clock, std::chrono::milliseconds timeout = kFirstEventTimeout)
      : queue_(std::move(clock), "mg-first-event"), timeout_(timeout) {}

  TimerQueue& queue() { return queue_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  TimerQueue queue_;
  const std::chrono::milliseconds timeout_;
};

struct ClientOptions {
  std::shared_ptr<platform::HttpClient> http;
  // The adapter's base address (no trailing "/").
  std::string base_url;
  // Empty: no key is sent. Zeroed when the client is dropped.
  SecretString api_key;
  // Where each request's wait for its first bytes is bounded. None: only
  // the transfer's own bound on silence ends a provider that never answers.
  std::shared_ptr<FirstEventTimers> first_event;
};

// The Anthropic Messages API: POST {base}/v1/messages.
std::unique_ptr<ModelClient> make_anthropic_client(ClientOptions options);
// The chat-completions API: POST {base}/chat/completions. `official` marks
// the public OpenAI address, which takes max_completion_tokens.
std::unique_ptr<ModelClient> make_openai_client(ClientOptions options, bool official);
// Ollama's chat API: POST {base}/api/chat, newline-delimited JSON.
std::unique_ptr<ModelClient> make_ollama_client(ClientOptions options);

// The library's texts for the two empty answers, which callers recognise.
inline constexpr std::string_view kEmptyAtLimitText =
    "the model produced no answer and stopped with finish_reason=length (the output token limit was reached)";
inline constexpr std::string_view kEmptyFilteredText =
    "the model produced no answer and stopped with finish_reason=content_filter (the provider filtered the answer)";

}  // namespace mg::agent
