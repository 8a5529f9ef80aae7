#pragma once
// Reading JSON that comes from outside the program (calls, peers, the
// program's own files): one strict reader, bounded in depth while it reads
// and stopped by a cancelled token, and the members of a record, each with
// one failure text wherever it is read.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "core/cancel.hpp"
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

// "json" with the detail "duplicate field `key`".
AppError repeated_key_error(std::string_view key);

// The whole of `text` as one JSON value, refusing what the general parser
// accepts silently: a key given twice in one object, at any depth (it would
// keep one of the two values), or as `rule` narrows it. Anything but white
// space after the value is refused as well. Errors: "json" whose detail is
// a syntax error's place and what is wrong there ("not valid JSON at line
// L column C: ...") or "duplicate field `key`", or "nested deeper than N
// levels" (the bound of read_json).
Result<mg::Json> parse_json_unique_keys(std::string_view text, UniqueKeys rule = {},
                                        const CancelToken* cancel = nullptr);

// The nesting bound of every JSON text read from outside the program (calls,
// peers, stored files) unless a reader names its own: the depth of values
// that the rest of the program converts and copies.
inline constexpr std::size_t kMaxJsonReadDepth = 400;

// What a bounded read sees while it reads, for readers with rules of their
// own. `depth` counts open objects and arrays, 1 for the members of the
// top-level value.
class JsonReadWatch {
 public:
  virtual ~JsonReadWatch() = default;
  // A key of an object at `depth`; `repeated` when the object already holds
  // it (the later value replaces the earlier in place). False stops the
  // read with `stop_error()`.
  virtual bool key(std::size_t depth, std::string_view key, bool repeated) = 0;
  // An object or array would open past the bound, at `depth` (bound + 1).
  // True reads past it and keeps null in its place; false stops the read
  // with json_too_deep_error.
  virtual bool too_deep(std::size_t /*depth*/) { return false; }
  // A finished value about to go into the object or array at `depth`
  // (after its key, for an object); false drops it.
  virtual bool keep(std::size_t /*depth*/) { return true; }
  // Why key() stopped the read.
  virtual AppError stop_error() const { return json_error("stopped"); }
};

struct JsonReadLimits {
  // Objects and arrays nested deeper than this are refused before they are
  // built (the top-level value is level 1).
  std::size_t max_depth = kMaxJsonReadDepth;
  // Checked every few thousand values; may be null.
  const CancelToken* cancel = nullptr;
  // May be null.
  JsonReadWatch* watch = nullptr;
};

// The error of a text nested deeper than `depth`: "json" with the detail
// "nested deeper than N levels".
AppError json_too_deep_error(std::size_t depth);

// The one reader of JSON text from outside the program. It reads the whole
// of `text` as one value through the parser's events, never building,
// copying or destroying anything deeper than `limits.max_depth` by
// recursion: deeper text is refused while it is read. Objects keep their
// members in the order read; a repeated key keeps its first position and
// the last value. Anything but white space after the value is refused.
// Errors: "json" whose detail is a syntax error's place and what is wrong
// there ("not valid JSON at line L column C: ..."; from a file, "at byte
// B", counted from 0), "nested deeper than N levels", or the watch's stop
// error; "job.cancelled" once the token is cancelled, or with no token
// given, "parse.stopped" once the token bound to the calling thread (the
// call it runs for, ThreadCancel) is.
Result<mg::Json> read_json(std::string_view text, const JsonReadLimits& limits = {});
// The same, reading `file` from where it stands to its end.
Result<mg::Json> read_json(std::FILE* file, const JsonReadLimits& limits = {});

// Notes whether the text nested past the bound; `skip` reads past it,
// keeping null in place of what was too deep, else the read stops there.
class TooDeepWatch : public JsonReadWatch {
 public:
  explicit TooDeepWatch(bool skip) : skip_(skip) {}
  bool key(std::size_t, std::string_view, bool) override { return true; }
  bool too_deep(std::size_t) override {
    seen = true;
    return skip_;
  }
  bool seen = false;

 private:
  bool skip_;
};

// Stops a read at the first key that `rule` finds repeated, with
// repeated_key_error.
class UniqueKeysWatch : public JsonReadWatch {
 public:
  explicit UniqueKeysWatch(UniqueKeys rule = {}) : rule_(rule) {}
  bool key(std::size_t depth, std::string_view key, bool repeated) override;
  AppError stop_error() const override;

 private:
  bool counts(std::size_t depth, std::string_view key) const;

  UniqueKeys rule_;
  std::optional<std::string> first_;
};

// The text member `key` of `object`. Errors: "json" with the detail
// "missing field `key`" when absent (or `object` is no object), "invalid
// type for `key`" when not a string.
Result<std::string> text_member(const mg::Json& object, std::string_view key);

}  // namespace mg
