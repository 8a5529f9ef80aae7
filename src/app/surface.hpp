#pragma once
// The declared surface of the back end: every command of the table with its
// mode and argument names, every event of the events table, and one sample
// of each reply record the interface names a type for. Printed by
// `mossgate --print-surface`; ui/src/api/surface.json is that output
// (scripts/update-surface writes it), and the interface's tests check its
// calls and listeners against it, and its record types against the samples.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

#include "ipc/command_table.hpp"

namespace mg::app {

// {"commands": [{"name", "mode", "args"[, "arguments", "reply"]}, ...]
//  sorted by name, "events": [{"name", "payload"}, ...] sorted by name,
//  "records": record_samples(table), "shapes": {"<record>": {"members":
//  [{"key", "type", "presence"}, ...]}, ...}, "unions": {"<name>": "<its
//  records, as a TypeScript union>", ...}}. "mode" is "sync" or "task";
// "arguments" (the argument record) and "reply" (the result's type, in
// TypeScript form) are there for rows built with ipc::command<Args, Value>,
// "payload" is the type of the event's payload,
// "shapes" holds every record those name, argument records
// included, and "unions" every named union of records they name (the
// messages of a channel).
mg::Json surface_listing(const ipc::CommandTable& table);

// {"<interface type name>": a typical record as the back end writes it}:
// most samples set their optional members and give their lists one entry,
// though nothing checks that every one does. The records of the rows and
// events come from their json_sample, by name order.
mg::Json record_samples(const ipc::CommandTable& table);

// Every record reached from the rows and the events, by name: the first
// one met of each name, as the listing and the interface know one record by
// its name (record_conflicts says whether the others agree).
std::map<std::string, std::shared_ptr<const ipc::shape::RecordInfo>> declared_records(const ipc::CommandTable& table);

// The names that the rows' arguments and replies and the events' payloads
// give to records of different shapes, each as "<name>: <shape> differs from
// <shape>" (the shapes as the listing writes them), by name; empty when every
// name stands for one shape.
std::vector<std::string> record_conflicts(const ipc::CommandTable& table);

// The listing as the file holds it: two-space indents, a final line break.
std::string surface_text(const ipc::CommandTable& table);

}  // namespace mg::app
