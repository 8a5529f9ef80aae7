#include "ai/agent/options.hpp"

namespace mg::agent {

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
