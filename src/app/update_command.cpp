#include "app/app_context.hpp"
#include "app/handlers.hpp"
#include "app/update_check.hpp"
#include "platform/env.hpp"

namespace mg::app {

ipc::Reply update_check_command(ipc::Invocation& in) {
  auto env = ARG(in.state<platform::Env>("env"));
  auto context = in.app().state<AppContext>();
  std::string current = context ? context->identity.version.text() : std::string();
  return TRY(check_for_update(*env->http, current, update_feed_url())).to_json();
}

}  // namespace mg::app
