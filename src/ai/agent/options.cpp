/*
 * Bounds the wait for a provider's first bytes and resends a request without options the provider
 * refused. The watch and its timer callback race on one shared flag, and the first to set it
 * decides the outcome. The send loop learns from each refusal through the record kept in wire,
 * which later requests also consult.
 */
#include "ai/agent/options.hpp"

namespace mg::agent {

FirstEventWatch::FirstEventWatch(const CancelToken& caller, std::shared_ptr<FirstEventTimers> timers)
    : state_(std::make_shared<State>()),
      link_(caller, [state = state_] { state->token.cancel(); }),
      timers_(std::move(timers)),
      limit_(timers_ ? timers_->timeout() : kFirstEventTimeout) {
  if (!timers_) return;
  TimerQueue& queue = timers_->queue();
  timeout_ = queue.at(queue.clock().now() + limit_, [state = state_] {
    if (state->decided.exchange(true)) return;
    // Set before the cancel, so that whoever sees this cancellation already finds expired() true.
    state->expired.store(true);
    state->token.cancel();
  });
}

FirstEventWatch::~FirstEventWatch() { seen(); }

void FirstEventWatch::seen() {
  // Only the first call that beats the timer cancels it; repeated calls, one per chunk, stop here.
  if (state_->decided.exchange(true) || !timers_) return;
  (void)timers_->queue().cancel(timeout_);
}

ProviderError FirstEventWatch::error() const {
  ProviderError e;
  e.kind = ErrorKind::unreachable;
  e.message = "the provider sent no answer within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()) + " seconds";
  return e;
}

ProviderResult<ModelResponse> send_with_options(
    const ModelRequest& request, std::string_view base, const std::vector<OptionalMember>& options,
    const std::function<ProviderResult<ModelResponse>(const std::vector<const OptionalMember*>&)>& send) {
  for (;;) {
    std::vector<const OptionalMember*> sent;
    for (const auto& o : options) {
      if (!request.skip_unsupported || !wire::option_refused(base, request.model, o.name)) sent.push_back(&o);
    }
    auto result = send(sent);
    if (result) return result;
    const OptionalMember* named = nullptr;
    for (const auto* o : sent) {
      if (wire::error_names_option(result.error(), o->name)) named = o;
    }
    if (named == nullptr) return result;
    if (!request.skip_unsupported) {
      ProviderError e = std::move(result).error();
      e.kind = ErrorKind::unsupported_option;
      e.option = named->name;
      return std::unexpected(std::move(e));
    }
    // The next pass filters this name out, so the loop ends: two options mean at most three sends.
    wire::remember_refused_option(base, request.model, named->name);
  }
}

}  // namespace mg::agent
