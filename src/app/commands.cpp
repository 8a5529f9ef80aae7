#include "app/commands.hpp"

#include "app/app_context.hpp"
#include "app/update_check.hpp"

namespace mg::app {

void register_app_commands(ipc::CommandTable& table) {
  table.add("update_check", ipc::Mode::task, [](ipc::Invocation& in) -> ipc::Reply {
    auto context = in.app().state<AppContext>();
    std::string current = context ? context->identity.version.text() : std::string();
    return TRY(check_for_update(current, update_feed_url())).to_json();
  });
}

}  // namespace mg::app
