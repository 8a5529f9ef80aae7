#include "ai/agent/options.hpp"

namespace mg::agent {
namespace {

// The longest silence allowed anywhere in an answer, the first bytes
// included.
std::atomic<std::chrono::milliseconds::rep> first_event_limit{
    std::chrono::milliseconds(std::chrono::seconds(300)).count()};

}  // namespace

std::chrono::milliseconds first_event_timeout() { return std::chrono::milliseconds(first_event_limit.load()); }

void set_first_event_timeout(std::chrono::milliseconds timeout) { first_event_limit = timeout.count(); }

FirstEventWatch::FirstEventWatch(const CancelToken& caller)
    : link_(caller, [this] { token_.cancel(); }), limit_(first_event_timeout()) {
  timer_ = std::thread([this] {
    MutexLock lock(mutex_);
    if (wake_.wait_for(mutex_, limit_, [&]() MG_REQUIRES(mutex_) { return done_; })) return;
    expired_ = true;
    lock.unlock();
    token_.cancel();
  });
}

FirstEventWatch::~FirstEventWatch() {
  seen();
  timer_.join();
}

void FirstEventWatch::seen() {
  {
    MutexLock lock(mutex_);
    if (done_) return;
    done_ = true;
  }
  wake_.notify_all();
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
    wire::remember_refused_option(base, request.model, named->name);
  }
}

}  // namespace mg::agent
