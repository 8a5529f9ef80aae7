#pragma once
// The declared surface of the back end: every command of the table with its
// mode and argument names, every event of the events table, and one sample
// of each reply record the interface names a type for. Printed by
// `mossgate --print-surface`; ui/src/api/surface.json is that output
// (scripts/update-surface writes it), and the interface's tests check its
// calls and listeners against it, and its record types against the samples.

#include <string>

#include "core/json_fwd.hpp"

#include "ipc/command_table.hpp"

namespace mg::app {

// {"commands": [{"name", "mode", "args"}, ...] sorted by name,
//  "events": [{"name"}, ...] in table order, "records": record_samples()}.
// "mode" is "sync" or "task".
mg::Json surface_listing(const ipc::CommandTable& table);

// {"<interface type name>": a typical record as the back end writes it}:
// every optional member set and every list holding one entry.
mg::Json record_samples();

// The listing as the file holds it: two-space indents, a final line break.
std::string surface_text(const ipc::CommandTable& table);

}  // namespace mg::app
