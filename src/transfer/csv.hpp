#pragma once
// CSV for the transfer jobs: the writer's one dialect (comma, double quote,
// quoting only where a field holds a comma, a quote, CR or LF, LF after
// every record, a record with nothing in it written as ""), the reader of
// import files (one-byte delimiter, quotes, CR/LF/CRLF record ends, a UTF-8
// byte-order mark skipped, records of any length, fields checked as UTF-8),
// and how documents become rows: flattening into dotted column names and the
// text of each value.
//
// Not thread-safe: each reader or writer belongs to one job.

#include <bson/bson.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bson/document.hpp"
#include "core/error.hpp"
#include "transfer/file_stream.hpp"

namespace mg::transfer {

// "csv" with the reader's or writer's message as detail.
AppError app_error_from_csv(std::string_view message);

// Appends one record in the writer's dialect to `out`.
void append_csv_record(std::string& out, const std::vector<std::string>& fields);

// Appends a document's (column, cell text) pairs: a column is the key, or
// "prefix.key" under a non-empty prefix; a non-empty sub-document is
// flattened with its column as prefix; arrays and every other value are one
// cell.
void flatten_document(std::string_view prefix, bson::DocumentView doc,
                      std::vector<std::pair<std::string, std::string>>& out);
// The header of an export of `sample`: every column of their flattened
// pairs, once, in the order first met.
std::vector<std::string> csv_header_of(std::span<const bson::Document> sample);
// The cell text of the value an iterator stands on.
std::string csv_cell_text(const bson_iter_t& it);
// One data row for `header`: the later of two pairs of one name wins; a
// column that no pair names but that leads through an array to a value
// ("nums.0") takes that value; any other missing column is empty.
std::vector<std::string> csv_row(const std::vector<std::string>& header, bson::DocumentView doc);
// The same from the document's flattened pairs, made by the caller.
std::vector<std::string> csv_row_of(const std::vector<std::string>& header, bson::DocumentView doc,
                                    const std::vector<std::pair<std::string, std::string>>& pairs);

// Reads records from a file. Records larger than kMaxRecord end the reading
// with an error.
class CsvReader {
 public:
  static constexpr std::size_t kMaxRecord = std::size_t{64} * 1024 * 1024;
  CsvReader(FileReader reader, char delimiter);

  // The next record; std::nullopt at the end. A record that is not valid
  // UTF-8 is a "csv" error and reading can go on; a read failure is "csv"
  // too and ends the file.
  std::optional<Result<std::vector<std::string>>> next();

 private:
  Result<int> get();
  FileReader reader_;
  char delimiter_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  bool started_ = false;
  std::uint64_t record_number_ = 0;
  // The fields of the last record: the room the next one starts with.
  std::size_t last_fields_ = 0;
};

}  // namespace mg::transfer
