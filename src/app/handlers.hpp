#pragma once
// The handlers of the application core's commands, one per row of
// app/commands.cpp.

#include "app/update_check.hpp"
#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::app {

// update_command.cpp
ipc::Answer<UpdateStatus> update_check_command(ipc::Invocation& in);

}  // namespace mg::app
