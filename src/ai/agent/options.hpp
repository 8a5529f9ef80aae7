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

// Watches one streamed request: unless seen() is called within the time-out
// of `timers` (the adapters call it for any bytes of the answer), token() is
// cancelled and expired() turns true; without timers it never expires. The
// token is also cancelled with the caller's.
class FirstEventWatch {
 public:
  FirstEventWatch(const CancelToken& caller, std::shared_ptr<FirstEventTimers> timers);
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
  std::shared_ptr<FirstEventTimers> timers_;
  std::chrono::milliseconds limit_;
  TimerQueue::Handle timeout_;
};

}  // namespace mg::agent
