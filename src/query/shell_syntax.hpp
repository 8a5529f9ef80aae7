#pragma once
// Entry points of the shell-syntax value parser.
//
// Every document, filter, pipeline and update that the user types is written
// in the syntax of MongoDB's interactive shell: unquoted keys, either quote,
// trailing commas, comments, regular-expression literals and constructor
// calls such as ObjectId('…'). These functions turn such a text into values
// of the parser's own tree (query/value.hpp); query/to_bson.hpp converts them
// for the driver.
//
// Every failure is an AppError whose code begins with "parse."; errors that
// have a position carry "line" and "col" (1-based, counted in Unicode
// characters, only a line feed ends a line). Small documents spelling a value
// in Extended JSON ({$oid: '…'}, {$date: '…'}, …) are turned into that value.
//
// Pure functions: safe on any thread, also concurrently.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::query {

// One value. Blank text fails with "parse.valueEnd"; text after the value
// fails with "parse.trailing".
Result<Value> parse_shell_value(std::string_view text);
// One document; blank text gives the empty document. Another kind fails with
// "parse.expectedObject" {found}.
Result<Document> parse_shell_object(std::string_view text);
// A pipeline: an array of documents, or one document as a single stage;
// blank text gives no stages. "parse.stageNotObject" {index, found},
// "parse.expectedPipeline" {found}.
Result<std::vector<Document>> parse_shell_pipeline(std::string_view text);
// The same pipeline handed over one stage at a time, each as soon as it is
// read, so that no tree of the whole pipeline is ever built: `each` takes
// the stage and its index (0-based). The errors are those of
// parse_shell_pipeline, whichever stage they are met at: a stage that is
// no document is reported only once the whole text has been read. An error
// `each` returns ends the walk.
using StageVisit = std::function<Status(Document&& stage, std::size_t index)>;
Status for_each_pipeline_stage(std::string_view text, const StageVisit& each);
// One document or an array of documents. "parse.itemsNotObjects" {found},
// "parse.expectedObjectOrArray" {found}.
Result<std::vector<Document>> parse_shell_documents(std::string_view text);
// Absent, blank and empty documents give none.
Result<std::optional<Document>> parse_optional_object(std::optional<std::string_view> text);
// The first key that an object anywhere in the value of `text` repeats (a
// parse keeps only its last value), or none; blank text has none. The
// parser's errors as parse_shell_value.
Result<std::optional<std::string>> first_repeated_key(std::string_view text);
// A date text to milliseconds since the Unix epoch (UTC), rounded down:
// RFC 3339 with an offset, then "YYYY-MM-DDTHH:MM:SS[.f]", "YYYY-MM-DD
// HH:MM:SS[.f]", "YYYY-MM-DDTHH:MM" and "YYYY-MM-DD" read as UTC. Failure:
// "parse.badDate" {value: the trimmed text}.
Result<std::int64_t> parse_shell_date(std::string_view text);

// Replaces, top-down, every document of one or two keys whose first key is
// an Extended JSON key ($oid, $date, $numberLong, …) and that reads as such a
// value; the values of documents that stay are normalised in turn.
void normalize_extended_json(Value& value);

}  // namespace mg::query
