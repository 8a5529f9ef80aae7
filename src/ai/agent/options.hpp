#pragma once
// The optional request members of an adapter, and the retry that leaves out
// one the provider refused.

#include <functional>
#include <string>
#include <vector>

#include "ai/agent/provider.hpp"
#include "ai/agent/wire.hpp"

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

}  // namespace mg::agent
