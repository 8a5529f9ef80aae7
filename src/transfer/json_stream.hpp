#pragma once
// A JSON reader over a file stream: one value at a time from a stream of
// values (JSON lines, or values side by side), or the elements of one
// top-level array one at a time, without holding the file in memory.
// Syntax errors name the line and column (1-based; columns count bytes) of
// the fault, counted from where reading started. Nesting deeper than
// kMaxDepth and single texts larger than kMaxText are refused as syntax
// errors, so hostile input cannot exhaust the stack or the memory. Members
// are added in linear time, and a cancellation token, when given, is
// checked every few thousand values, so one huge value neither takes
// quadratic time nor outlives its job ("job.cancelled").
//
// Not thread-safe; one reader belongs to one parse.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "transfer/file_stream.hpp"

namespace mg::transfer {

class JsonStream {
 public:
  static constexpr int kMaxDepth = 400;
  static constexpr std::size_t kMaxText = std::size_t{64} * 1024 * 1024;

  explicit JsonStream(FileReader reader, const CancelToken* cancel = nullptr);

  // Skips blanks (space, tab, CR, LF) and the bytes EF, BB, BF (a UTF-8
  // byte-order mark) and returns the first other byte without taking it;
  // -1 at the end. Line and column count from that byte on.
  Result<int> skip_leading();

  // The next value of a stream; std::nullopt at the end. Errors: "json"
  // (syntax, with line and column) or "io" (reading).
  Result<std::optional<mg::Json>> next_value();
  // The file line (1-based, blank lines before the first value included)
  // on which the value that next_value() last began starts.
  std::uint64_t value_line() const { return leading_lines_ + value_line_; }

  // Array mode: takes the "[", then hands out each element; after the
  // last, checks that only blanks follow. With `build` false the elements
  // are only checked (for a first pass over a file).
  Status begin_array();
  Result<std::optional<mg::Json>> next_element(bool build = true);

 private:
  Result<int> peek();
  Result<int> take();
  Result<int> skip_blanks();
  AppError syntax(const std::string& what) const;
  Status parse_value(mg::Json* out, int depth);
  Status parse_string(std::string* out);
  Status parse_number(mg::Json* out);
  Status parse_literal(const char* word, mg::Json value, mg::Json* out);

  FileReader reader_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;
  std::uint64_t leading_lines_ = 0;
  std::uint64_t value_line_ = 1;
  bool first_element_ = true;
  bool array_done_ = false;
  const CancelToken* cancel_ = nullptr;
  std::uint64_t values_ = 0;
};

}  // namespace mg::transfer
