#pragma once
// Reducing a MongoDB command document to what the query analysis needs.
//
// A command arrives from the server's slow-query log, from a pattern capture
// or from an AI tool. normalize_command keeps its operation, collection,
// filter, sort, projection, skip and limit, and builds a cleaned command that
// can be sent inside an explain. Everything later in the analysis works on
// the NormalizedCommand, never on the raw command again.
//
// Pure functions over borrowed BSON; safe on any thread. Nothing here fails:
// unusable parts of a command are skipped or replaced by defaults.

#include <bson/bson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bson/document.hpp"

namespace mg::analysis {

struct NormalizedCommand {
  // The command's first key exactly as written ("find", "findandmodify").
  std::string op;
  // The first key's value when it is a string; empty otherwise.
  std::string coll;
  // The query predicate; always a document, empty when the command has none.
  bson::Document filter;
  std::optional<bson::Document> sort;
  // Set only for find.
  std::optional<bson::Document> projection;
  std::optional<std::int64_t> skip;
  std::optional<std::int64_t> limit;
  // Only the parts of the command that matter for the plan, in a fixed order.
  bson::Document explain_command;
};

// The normalised command, or nullopt for an empty document and for every
// operation other than find, count, update, delete, distinct, aggregate and
// findAndModify (also spelt findandmodify).
std::optional<NormalizedCommand> normalize_command(bson::DocumentView command);

// A BSON value read as a number: doubles as they are, 32- and 64-bit
// integers converted, Decimal128 through its decimal text; nullopt for every
// other type.
std::optional<double> bson_number(const bson_value_t& value);
std::optional<double> bson_number(const bson_iter_t& it);

// The member `key` when it is a document with at least one key.
std::optional<bson::DocumentView> document_field(bson::DocumentView doc, std::string_view key);
// The member `key` read by bson_number and truncated to int64 (NaN as 0,
// out-of-range values clamped); nullopt when missing or not a number.
std::optional<std::int64_t> integer_field(bson::DocumentView doc, std::string_view key);

}  // namespace mg::analysis
