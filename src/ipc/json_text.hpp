#pragma once
// JSON text of replies, events and channel messages, with room for parts
// that are already JSON text.
//
// Document lists are written straight from BSON to JSON text (the converter's
// fast path) and placed into a reply as a raw part, so a find of ten thousand
// documents never builds ten thousand JSON trees only to print them again.
// A raw part is a JSON binary value with a subtype of our own; the doors
// write it with write_json_text, which copies its bytes in place. Code that
// wants to look inside a reply (tests, callers that reuse a result) calls
// materialize.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mg::ipc {

using Json = nlohmann::ordered_json;

// Marks JSON text that is complete and valid (the caller's promise) so that
// it is written out unchanged.
Json raw_json(std::string text);
// The same, taking the bytes as they are: no copy.
Json raw_json(std::vector<std::uint8_t> bytes);
bool is_raw_json(const Json& value);

// Appends the JSON text of `value`, raw parts copied as they are. Strings
// with invalid UTF-8 are written with replacement characters. json_text
// reserves room for the raw parts at once, so that a large reply's text is
// written into one buffer that never moves.
void write_json_text(std::string& out, const Json& value);
std::string json_text(const Json& value);

// The same value with every raw part parsed into a tree.
Json materialize(const Json& value);

// The first key met twice within one object of a call's arguments:
// `argument` names the argument it was found in (the key itself when the
// argument name is repeated; empty when the repeat is outside every
// argument), `field` is the repeated key.
struct DuplicateKey {
  std::string argument;
  std::string field;
};

struct ParsedArguments {
  Json value;
  std::optional<DuplicateKey> duplicate;
};

// Parses a call's JSON text as a door receives it, noting the first
// repeated key, which the tree keeps only once. `argument_depth` is the
// object depth of the argument names: 1 when the text is the arguments
// object itself, 2 when it is wrapped ({"cmd": ..., "args": {...}}).
// Returns nullopt when the text is not JSON.
std::optional<ParsedArguments> parse_arguments_text(std::string_view text, int argument_depth = 1);

}  // namespace mg::ipc
