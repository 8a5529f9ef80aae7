#pragma once
// The handlers of the application core's commands, one per row of
// app/commands.cpp.

#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::app {

// update_command.cpp
ipc::Reply update_check_command(ipc::Invocation& in);  // NoArgs -> UpdateStatus

}  // namespace mg::app
