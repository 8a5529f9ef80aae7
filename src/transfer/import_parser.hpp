#pragma once
// Parsing of import files: a JSON array, a stream of JSON values (JSON
// lines) or a CSV file with a header row, turned into one item per value or
// row, in file order: a document, or the error of that one record.
//
// JSON values are read as Extended JSON (canonical or relaxed); a value that
// is not a document is "import.notObject" {found}. In a stream the first
// error item ends the reading; in an array or a CSV file reading goes on. A
// JSON array is checked whole before its first element is handed on (a
// syntax error anywhere is the call's "json" error), then read again element
// by element, so memory does not grow with the file.
//
// CSV: the header's "name.type()" fields declare types (fieldTypes
// overrides them), cells convert by cell_conversion.hpp, dotted names build
// sub-documents, and a bad cell is an error item with `line` (the header is
// line 1) and `column`; a record that is not well-formed CSV is a "csv"
// error item with its `line`.
//
// Blocking file work on the calling thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bson/document.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "query/value.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

// Receives each item; returns whether to go on.
using ImportSink = std::function<bool(Result<bson::Document>)>;

// Returns the CSV column names (empty for JSON), or the error that ended
// the whole file: "io" (open, read), "json" (an array that does not parse),
// "csv" (the header, or a column nested deeper than kMaxCsvDepth levels),
// "job.cancelled" (`cancel`, when given, was set inside one long value).
// When a stream of JSON values ends at a bad record, `stopped_at_line` (if
// given) receives that record's line.
Result<std::vector<std::string>> parse_import_file(const std::string& path, const ReadOptions& options,
                                                   const ImportSink& sink, const CancelToken* cancel = nullptr,
                                                   std::optional<std::uint64_t>* stopped_at_line = nullptr);

// Dotted levels a CSV column may have: the nesting a server stores.
inline constexpr std::size_t kMaxCsvDepth = 100;

// A JSON value as an import document: "other" for a bad Extended JSON
// wrapper, "import.notObject" {found} for any other kind of value.
Result<bson::Document> ensure_import_object(const mg::Json& value);

// "price.double()" -> {"price", "double"}; a field without "()" at its end
// or without a "." before it -> {field, none}.
std::pair<std::string, std::optional<std::string>> split_typed_header(std::string_view field);

}  // namespace mg::transfer
