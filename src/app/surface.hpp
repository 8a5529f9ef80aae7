#pragma once
// The declared surface of the back end: every command of the table with its
// mode and argument names, and every event of the events table. Printed by
// `mossgate --print-surface`; ui/src/api/surface.json is that output
// (scripts/update-surface writes it), and the interface's tests check its
// calls and listeners against it.

#include <string>

#include "core/json_fwd.hpp"

#include "ipc/command_table.hpp"

namespace mg::app {

// {"commands": [{"name", "mode", "args"}, ...] sorted by name,
//  "events": [{"name"}, ...] in table order}. "mode" is "sync" or "task".
mg::Json surface_listing(const ipc::CommandTable& table);

// The listing as the file holds it: two-space indents, a final line break.
std::string surface_text(const ipc::CommandTable& table);

}  // namespace mg::app
