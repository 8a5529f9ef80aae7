#pragma once
// Reading JSON that comes from the program's own files and from peers: one
// strict parser, and the members of a record, each with one failure text
// wherever it is read.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"

namespace mg {

// Which repeated keys refuse a text. The default is every key of every
// object. A format whose older files hold repeats it has always read narrows
// the rule: to the objects at one depth (1 for the members of the top-level
// value, 2 for those of a value inside it, as the parser counts) and to the
// keys it knows.
struct UniqueKeys {
  std::optional<int> depth = std::nullopt;
  std::span<const std::string_view> keys = {};  // empty: every key
};

// Finds the first repeated key by `rule` from the events of a parser
// callback, for readers that pass a callback of their own to the parser.
class RepeatedKeyCheck {
 public:
  explicit RepeatedKeyCheck(UniqueKeys rule = {}) : rule_(rule) {}
  // Follows one event; true when it is the first repeat of a key.
  bool repeated(int depth, mg::Json::parse_event_t event, const mg::Json& parsed);
  // The first repeated key, once one was seen.
  const std::optional<std::string>& first() const { return first_; }

 private:
  bool counts(int depth, std::string_view key) const;

  UniqueKeys rule_;
  // Keys seen so far in each open object, innermost last.
  std::vector<std::set<std::string, std::less<>>> open_;
  std::optional<std::string> first_;
};

// "json" with the detail "duplicate field `key`".
AppError repeated_key_error(std::string_view key);

// The whole of `text` as one JSON value, refusing what the general parser
// accepts silently: a key given twice in one object, at any depth (it would
// keep one of the two values), or as `rule` narrows it. Anything but white
// space after the value is refused as well. Errors: "json" whose detail is
// the parser's message (line and column of a syntax error) or "duplicate
// field `key`".
Result<mg::Json> parse_json_unique_keys(std::string_view text, UniqueKeys rule = {});

// The text member `key` of `object`. Errors: "json" with the detail
// "missing field `key`" when absent (or `object` is no object), "invalid
// type for `key`" when not a string.
Result<std::string> text_member(const mg::Json& object, std::string_view key);

}  // namespace mg
