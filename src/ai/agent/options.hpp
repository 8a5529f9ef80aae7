#pragma once
// The optional request members of an adapter, and the retry that leaves out
// one the provider refused; the time-out on a provider that takes a request
// and never answers it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/agent/provider.hpp"
#include "ai/agent/wire.hpp"
#include "core/cancel.hpp"
#include "core/timer_queue.hpp"

namespace mg::agent {

struct OptionalMember {
  // The member's name in the body, which the provider's error names.
  std::string name;
  Json value;
};

// Sends with every optional member the provider has not refused before. A
// refusal naming a member is retried without it when `skip_unsupported`, and
// is ErrorKind::unsupported_option otherwise.
ProviderResult<ModelResponse> send_with_options(
    const ModelRequest& request, std::string_view base, const std::vector<OptionalMember>& options,
    const std::function<ProviderResult<ModelResponse>(const std::vector<const OptionalMember*>&)>& send);

// How long a request may wait for the first bytes of its answer.
std::chrono::milliseconds first_event_timeout();
// Changes that time for the whole process (tests shorten it).
void set_first_event_timeout(std::chrono::milliseconds timeout);

// Watches one streamed request: unless seen() is called within the time-out
// (the adapters call it for any bytes of the answer),
// token() is cancelled and expired() turns true. The token is also cancelled
// with the caller's. The time-outs of every request are kept by one timer
// thread of the process, not a thread each.
class FirstEventWatch {
 public:
  explicit FirstEventWatch(const CancelToken& caller);
  ~FirstEventWatch();
  FirstEventWatch(const FirstEventWatch&) = delete;
  FirstEventWatch& operator=(const FirstEventWatch&) = delete;

  const CancelToken& token() const { return state_->token; }
  void seen();
  bool expired() const { return state_->expired.load(); }
  // The failure to report when expired.
  ProviderError error() const;

  // What the timer's callback shares with the watch, which may be gone by
  // the time it runs.
  struct State {
    CancelToken token;
    // Set once, by seen() or by the time-out, whichever comes first.
    std::atomic<bool> decided{false};
    std::atomic<bool> expired{false};
  };

 private:
  std::shared_ptr<State> state_;
  CancelCallback link_;
  std::chrono::milliseconds limit_;
  TimerQueue::Handle timeout_;
};

}  // namespace mg::agent
