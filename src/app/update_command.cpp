/*
 * Runs the update check with the Env's HTTP client; without an AppContext the running version is
 * empty, so no update is reported as available.
 */
#include "app/app_context.hpp"
#include "app/handlers.hpp"
#include "app/update_check.hpp"
#include "platform/env.hpp"

namespace mg::app {

ipc::Answer<UpdateStatus> update_check_command(ipc::Invocation& in) {
  auto env = ARG(in.state<platform::Env>("env"));
  auto context = in.app().state<AppContext>();
  std::string current = context ? context->identity.version.text() : std::string();
  return check_for_update(*env->http, current, update_feed_url());
}

}  // namespace mg::app
