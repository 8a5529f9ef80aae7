#pragma once
// JSON text of replies, events and channel messages, with room for parts
// that are already JSON text.
//
// Document lists are written straight from BSON to JSON text (the converter's
// fast path) and placed into a reply as a raw part, so a find of ten thousand
// documents never builds ten thousand JSON trees only to print them again.
// A raw part is a JSON binary value with a subtype of our own, or, when it
// was given as a string, an object whose one key is a random name of this
// process holding that string; the doors write it with write_json_text,
// which copies its bytes in place, or take it with json_text(Json&&), which
// builds the whole text in the largest part's own string. Code that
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
// it is written out unchanged. The string is kept as it is: no copy.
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
// The same text, built in the storage of the value's largest raw string part
// when that part is large, so that the text of a large reply exists once: the
// part is taken out of `value`. The text before and after it is inserted in
// place when the part's string has room to spare.
std::string json_text(Json&& value);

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
