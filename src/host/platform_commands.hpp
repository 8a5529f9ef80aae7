#pragma once
// The platform commands the interface calls ("plugin:app|version",
// "plugin:event|listen", "plugin:dialog|open", ...). They travel through the
// same table and dispatcher as the program's own commands; CommandAccess
// decides beforehand whether the calling page may use them.

#include <string>

#include "ipc/command_table.hpp"

namespace mg::host {

// `version` is the package version the interface shows ("0.2.2").
void register_platform_commands(ipc::CommandTable& table, std::string version);

}  // namespace mg::host
