#pragma once
// Typed text straight to canonical Extended JSON, for the stage editor's
// list of stages: a pipeline is then held as its text and its JSON, never
// also as the parser's tree, which takes many times the room of either (a
// list of small numbers: a value of about 50 bytes for each two to four
// bytes of text).
//
// Objects and arrays are written as they are read; every other value, and
// an object that spells one Extended JSON value or gives a key twice (whose
// later value replaces the earlier in place), is read as the tree parser
// reads it and written as append_canonical_json writes it. Where the text
// fails to parse, or a stage is anything but a plain object, the answer is
// false, and the caller reads the text the usual way
// (for_each_pipeline_stage), which gives the same stages or the error.
//
// Pure function; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mg::query {

// The JSON list of the stages of `text`, byte for byte as the stages that
// for_each_pipeline_stage reads are written by append_canonical_json,
// appended to `pieces` in pieces of about `piece_bytes` (a piece is cut
// between two values, never inside one). False, with `pieces` as it was
// given, when the text must be read through the tree.
bool pipeline_stages_json(std::string_view text, std::vector<std::string>& pieces, std::size_t piece_bytes);

}  // namespace mg::query
