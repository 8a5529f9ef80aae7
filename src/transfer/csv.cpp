#include "transfer/csv.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "core/json.hpp"

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/civil_date.hpp"
#include "core/name_table.hpp"
#include "core/utf8.hpp"
#include "query/text.hpp"

namespace mg::transfer {
namespace {

// Nesting beyond this is written as one cell of Extended JSON, so that a
// deep document cannot exhaust the stack.
constexpr int kMaxFlattenDepth = 100;

std::string two(unsigned v) {
  char b[3] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), 0};
  return b;
}

std::string date_text(std::int64_t ms) {
  std::int64_t days = ms / 86400000;
  std::int64_t rem = ms % 86400000;
  if (rem < 0) {
    rem += 86400000;
    days -= 1;
  }
  CivilDate d = civil_from_days(days);
  if (d.year < 0 || d.year > 9999) return std::to_string(ms);
  char year[8];
  std::snprintf(year, sizeof year, "%04d", static_cast<int>(d.year));
  auto secs = rem / 1000;
  auto millis = static_cast<unsigned>(rem % 1000);
  std::string out = std::string(year) + "-" + two(d.month) + "-" + two(d.day) + "T" +
                    two(static_cast<unsigned>(secs / 3600)) + ":" + two(static_cast<unsigned>(secs / 60 % 60)) + ":" +
                    two(static_cast<unsigned>(secs % 60));
  if (millis != 0) {
    char frac[5];
    std::snprintf(frac, sizeof frac, ".%03u", millis);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

bool needs_quotes(std::string_view field) {
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// The members of a document's top level: the fewest columns it makes.
std::size_t member_count(bson::DocumentView doc) {
  std::size_t count = 0;
  for ([[maybe_unused]] const bson_iter_t& it : bson::elements(doc)) ++count;
  return count;
}

// Walks a document as the export flattens it: each column's name, dotted
// under its parents, handed to `column` with its value as it is made.
// Nesting past kMaxFlattenDepth makes one column.
template <class Column>
void walk_columns(std::string_view prefix, bson::DocumentView doc, const Column& column, int depth) {
  for (const bson_iter_t& it : bson::elements(doc)) {
    std::string_view key = bson::key_of(it);
    std::string name = prefix.empty() ? std::string(key) : std::string(prefix) + "." + std::string(key);
    if (bson_iter_type(&it) == BSON_TYPE_DOCUMENT && depth < kMaxFlattenDepth) {
      auto child = bson::child_of(it);
      if (child && !child->empty()) {
        walk_columns(name, *child, column, depth + 1);
        continue;
      }
    }
    column(std::move(name), it);
  }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The name of the pair at a position.
struct PairNameAt {
  const Pairs* pairs;
  const std::string& operator()(std::size_t at) const { return (*pairs)[at].first; }
};

// A row's cells found by their column's name: the positions of the
// flattened pairs in an index of their names, indexed in one batch; a name
// that comes again gives its last cell.
class RowCells {
 public:
  explicit RowCells(const Pairs& pairs) : pairs_(pairs) {
    index_.add_all(
        pairs.size(), name_at(), name_at(), [](std::size_t i) { return i; },
        [this](std::size_t i, std::size_t position) {
          if (position == i) return;
          if (last_.empty()) {
            last_.resize(pairs_.size());
            for (std::size_t k = 0; k < last_.size(); ++k) last_[k] = k;
          }
          last_[position] = i;
        });
  }

  bool contains(std::string_view name) const { return index_.find(name, name_at()) != NamePositions::kNone; }

  // `found(i, text)` for each column of `columns` in order, with the text
  // of its cell or nullptr; the columns are looked up in batches.
  template <class Found>
  void find_all(const std::vector<std::string>& columns, const Found& found) const {
    index_.find_all(
        columns.size(), [&columns](std::size_t i) -> const std::string& { return columns[i]; }, name_at(),
        [&](std::size_t i, std::size_t position) {
          if (position == NamePositions::kNone) {
            found(i, nullptr);
          } else {
            found(i, &pairs_[last_.empty() ? position : last_[position]].second);
          }
        });
  }

 private:
  PairNameAt name_at() const { return {&pairs_}; }

  const Pairs& pairs_;
  NamePositions index_;
  std::vector<std::size_t> last_;  // by first position, the last; empty when no name comes twice
};

// The values inside a document's cells that hold an array (or a document
// too deep to flatten), for columns that name a place inside one ("nums.0",
// "items.2.price"): each cell is indexed the first time a column looks
// inside it, every value under it by its dotted path, so a row costs one
// pass over what its columns reach instead of a search from the top per
// column.
class InsideCells {
 public:
  InsideCells(bson::DocumentView doc, const RowCells& cells) : doc_(doc), cells_(cells) {}

  // The value at `column`, a dotted path no cell names; nullopt when it
  // leads nowhere.
  std::optional<bson_iter_t> find(std::string_view column) {
    std::string_view cell;
    for (auto dot = column.find('.'); dot != std::string_view::npos; dot = column.find('.', dot + 1)) {
      if (cells_.contains(column.substr(0, dot))) {
        cell = column.substr(0, dot);
        break;
      }
    }
    if (cell.empty()) return std::nullopt;
    if (!located_) {
      std::string path;
      locate(doc_, path, 0);
      located_ = true;
    }
    if (expanded_.insert(std::string(cell)).second) {
      if (auto at = containers_.find(cell); at != containers_.end()) {
        std::string path(cell);
        if (auto child = bson::child_of(at->second)) expand(*child, path, 0);
      }
    }
    auto found = values_.find(column);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

 private:
  // Finds the cells that hold an array or a document, walking as
  // flatten_document does.
  void locate(bson::DocumentView doc, std::string& path, int depth) {
    for (const bson_iter_t& it : bson::elements(doc)) {
      const std::size_t size = path.size();
      if (!path.empty()) path += '.';
      path += bson::key_of(it);
      const bson_type_t type = bson_iter_type(&it);
      auto child = bson::child_of(it);
      if (type == BSON_TYPE_DOCUMENT && depth < kMaxFlattenDepth && child && !child->empty()) {
        locate(*child, path, depth + 1);
      } else if (child) {
        containers_.insert_or_assign(path, it);
      }
      path.resize(size);
    }
  }

  // Indexes every value under `doc`, the first of a repeated path kept.
  void expand(bson::DocumentView doc, std::string& path, std::size_t depth) {
    if (depth > bson::kMaxDepth) return;
    for (const bson_iter_t& it : bson::elements(doc)) {
      const std::size_t size = path.size();
      path += '.';
      path += bson::key_of(it);
      values_.try_emplace(path, it);
      if (auto child = bson::child_of(it)) expand(*child, path, depth + 1);
      path.resize(size);
    }
  }

  bson::DocumentView doc_;
  const RowCells& cells_;
  bool located_ = false;
  NameMap<bson_iter_t> containers_;
  NameSet expanded_;
  NameMap<bson_iter_t> values_;
};

}  // namespace

AppError app_error_from_csv(std::string_view message) { return AppError("csv").with_detail(std::string(message)); }

void append_csv_record(std::string& out, const std::vector<std::string>& fields) {
  if (fields.empty() || (fields.size() == 1 && fields[0].empty())) {
    out += "\"\"\n";
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& f = fields[i];
    if (!needs_quotes(f)) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

std::string csv_cell_text(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8: {
      std::uint32_t len = 0;
      const char* s = bson_iter_utf8(&it, &len);
      return repaired_utf8(std::string_view(s, len));
    }
    case BSON_TYPE_INT32:
      return std::to_string(bson_iter_int32(&it));
    case BSON_TYPE_INT64:
      return std::to_string(bson_iter_int64(&it));
    case BSON_TYPE_DOUBLE:
      return query::text::shortest_positional(bson_iter_double(&it));
    case BSON_TYPE_BOOL:
      return bson_iter_bool(&it) ? "true" : "false";
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
      return {};
    case BSON_TYPE_OID: {
      char hex[25];
      bson_oid_to_string(bson_iter_oid(&it), hex);
      return hex;
    }
    case BSON_TYPE_DATE_TIME:
      return date_text(bson_iter_date_time(&it));
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(&it, &dec);
      char text[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, text);
      return text;
    }
    case BSON_TYPE_DOCUMENT: {
      auto child = bson::child_of(it);
      if (child && child->empty()) return "{}";
      [[fallthrough]];
    }
    default:
      return bson::to_json(it, bson::JsonMode::relaxed).dump(-1, ' ', false, mg::Json::error_handler_t::replace);
  }
}

void flatten_document(std::string_view prefix, bson::DocumentView doc,
                      std::vector<std::pair<std::string, std::string>>& out) {
  walk_columns(
      prefix, doc,
      [&out](std::string&& name, const bson_iter_t& it) { out.emplace_back(std::move(name), csv_cell_text(it)); }, 0);
}

std::vector<std::string> csv_header_of(std::span<const bson::Document> sample) {
  std::vector<std::string> header;
  // Each name's place in the header, found through an index of positions.
  // Names wait in batches before they are looked up, so that the index's
  // slots for a batch are asked of memory together: a wide sample's index
  // is out of the processor's caches, and one wait per name cost it most
  // of its time.
  NamePositions in_header;
  const auto header_at = [&header](std::size_t at) -> const std::string& { return header[at]; };
  constexpr std::size_t kBatch = 16;
  std::array<std::string, kBatch> waiting;
  std::size_t waiting_count = 0;
  const auto settle = [&] {
    in_header.add_all(
        waiting_count, [&waiting](std::size_t i) -> const std::string& { return waiting[i]; }, header_at,
        [&header](std::size_t) { return header.size(); },
        [&](std::size_t i, std::size_t position) {
          if (position == header.size()) header.push_back(std::move(waiting[i]));
        });
    waiting_count = 0;
  };
  for (const bson::Document& doc : sample) {
    // At least the first document's columns, in one block rather than a
    // growing one.
    if (header.empty()) {
      header.reserve(member_count(doc));
      in_header.reserve(header.capacity());
    }
    walk_columns(
        "", doc,
        [&](std::string&& name, const bson_iter_t&) {
          waiting[waiting_count++] = std::move(name);
          if (waiting_count == kBatch) settle();
        },
        0);
    settle();
  }
  return header;
}

std::vector<std::string> csv_row(const std::vector<std::string>& header, bson::DocumentView doc) {
  Pairs pairs;
  pairs.reserve(member_count(doc));
  flatten_document("", doc, pairs);
  return csv_row_of(header, doc, pairs);
}

std::vector<std::string> csv_row_of(const std::vector<std::string>& header, bson::DocumentView doc,
                                    const std::vector<std::pair<std::string, std::string>>& pairs) {
  const RowCells cells(pairs);
  InsideCells inside(doc, cells);
  std::vector<std::string> row;
  row.reserve(header.size());
  cells.find_all(header, [&](std::size_t i, const std::string* text) {
    if (text != nullptr) {
      row.emplace_back(*text);
      return;
    }
    // A dotted column may name a position inside an array ("nums.0"),
    // which flattening keeps as one cell.
    row.emplace_back();
    const std::string& column = header[i];
    if (column.find('.') == std::string::npos || column.find('\0') != std::string::npos) return;
    const std::optional<bson_iter_t> at = inside.find(column);
    if (!at) return;
    const bson_iter_t& found = *at;
    if (bson_iter_type(&found) == BSON_TYPE_DOCUMENT) {
      auto child = bson::child_of(found);
      if (child && !child->empty()) return;
    }
    row.back() = csv_cell_text(found);
  });
  return row;
}

// ---------------------------------------------------------------- reader

CsvReader::CsvReader(FileReader reader, char delimiter)
    : reader_(std::move(reader)), delimiter_(delimiter), buffer_(8192) {}

Result<int> CsvReader::get() {
  if (pos_ == end_) {
    if (eof_) return -1;
    std::size_t n = TRY(reader_.read(buffer_.data(), buffer_.size()));
    pos_ = 0;
    end_ = n;
    if (n == 0) {
      eof_ = true;
      return -1;
    }
  }
  return buffer_[pos_++];
}

std::optional<Result<std::vector<std::string>>> CsvReader::next() {
  if (failed_) return std::nullopt;
  auto read_error = [&](const AppError& e) -> std::optional<Result<std::vector<std::string>>> {
    failed_ = true;
    return Result<std::vector<std::string>>(std::unexpected(app_error_from_csv(e.detail().value_or(e.to_text()))));
  };
  if (!started_) {
    started_ = true;
    // A UTF-8 byte-order mark at the very start is not data.
    auto c = get();
    if (!c) return read_error(c.error());
    if (*c == 0xEF) {
      auto c2 = get();
      auto c3 = c2 && *c2 == 0xBB ? get() : c2;
      if (!(c2 && *c2 == 0xBB && c3 && *c3 == 0xBF)) {
        // Not a mark: read from the start again.
        pos_ = 0;
      }
    } else if (*c >= 0) {
      --pos_;
    }
  }
  for (;;) {
    std::vector<std::string> fields;
    fields.reserve(last_fields_);
    std::string field;
    std::size_t size = 0;
    bool any = false;     // something belongs to this record
    bool quoted = false;  // inside quotes
    bool was_quoted = false;
    // The reason's key (a parameter the interface words in its own language) and its text.
    std::optional<std::pair<std::string_view, std::string_view>> malformed;
    for (;;) {
      auto r = get();
      if (!r) return read_error(r.error());
      int c = *r;
      if (c < 0) {
        if (quoted) {
          malformed = {"unclosedQuote", "a quoted field is not closed before the end of the file"};
          break;
        }
        if (!any && field.empty() && fields.empty()) return std::nullopt;
        fields.push_back(std::move(field));
        break;
      }
      if (++size > kMaxRecord) {
        failed_ = true;
        return Result<std::vector<std::string>>(
            std::unexpected(app_error_from_csv("record " + std::to_string(record_number_ + 1) + " is too large")
                                .with_param("reason", "recordTooLarge")
                                .with_param("record", record_number_ + 1)));
      }
      if (quoted) {
        if (c == '"') {
          auto n = get();
          if (!n) return read_error(n.error());
          if (*n == '"') {
            field.push_back('"');
          } else {
            quoted = false;
            if (*n >= 0) --pos_;
          }
        } else {
          field.push_back(static_cast<char>(c));
        }
        continue;
      }
      if (c == '"' && field.empty() && !was_quoted) {
        quoted = was_quoted = any = true;
        continue;
      }
      if (c == static_cast<unsigned char>(delimiter_)) {
        fields.push_back(std::move(field));
        field.clear();
        was_quoted = false;
        any = true;
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (c == '\r') {
          auto n = get();
          if (!n) return read_error(n.error());
          if (*n >= 0 && *n != '\n') --pos_;
        }
        if (!any && field.empty() && fields.empty()) continue;  // blank line
        fields.push_back(std::move(field));
        break;
      }
      if (was_quoted) {
        // Text after a closing quote: the record is not well formed. The
        // rest of its line is passed over so that the next record follows.
        malformed = {"textAfterQuote", "a closing quote is followed by text instead of a delimiter"};
        for (;;) {
          auto n = get();
          if (!n) return read_error(n.error());
          if (*n < 0 || *n == '\n') break;
          if (*n == '\r') {
            auto m = get();
            if (!m) return read_error(m.error());
            if (*m >= 0 && *m != '\n') --pos_;
            break;
          }
        }
        break;
      }
      field.push_back(static_cast<char>(c));
      any = true;
    }
    ++record_number_;
    if (malformed) {
      return Result<std::vector<std::string>>(std::unexpected(
          app_error_from_csv("record " + std::to_string(record_number_) + ": " + std::string(malformed->second))
              .with_param("reason", std::string(malformed->first))
              .with_param("record", record_number_)));
    }
    for (const auto& f : fields) {
      if (!is_valid_utf8(f)) {
        return Result<std::vector<std::string>>(
            std::unexpected(app_error_from_csv("invalid UTF-8 in record " + std::to_string(record_number_))
                                .with_param("reason", "invalidUtf8")
                                .with_param("record", record_number_)));
      }
    }
    last_fields_ = fields.size();
    return Result<std::vector<std::string>>(std::move(fields));
  }
}

}  // namespace mg::transfer
