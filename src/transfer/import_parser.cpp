#include "transfer/import_parser.hpp"

#include <algorithm>

#include "bson/extended_json.hpp"
#include "core/name_table.hpp"
#include "query/to_bson.hpp"
#include "transfer/cell_conversion.hpp"
#include "transfer/csv.hpp"
#include "transfer/file_stream.hpp"
#include "transfer/json_stream.hpp"

namespace mg::transfer {
namespace {

using Json = mg::Json;
constexpr std::size_t kImportBuffer = 8192;

Result<FileReader> open_import(const std::string& path) {
  return FileReader::open(path, Compression::none, kImportBuffer);
}

Result<std::vector<std::string>> parse_json(const std::string& path, const ImportSink& sink, const CancelToken* cancel,
                                            std::optional<std::uint64_t>* stopped_at_line) {
  JsonStream stream(TRY(open_import(path)), cancel);
  int first = TRY(stream.skip_leading());
  if (first < 0) return std::vector<std::string>();
  if (first == '[') {
    // First pass: the whole array must parse before anything is handed on.
    TRY(stream.begin_array());
    while (TRY(stream.next_element(false))) {
    }
    JsonStream again(TRY(open_import(path)), cancel);
    TRY(again.skip_leading());
    TRY(again.begin_array());
    while (auto element = TRY(again.next_element(true))) {
      if (!sink(ensure_import_object(*element))) break;
    }
    return std::vector<std::string>();
  }
  for (;;) {
    auto value = stream.next_value();
    if (!value) {
      if (value.error().code() == "job.cancelled") return fail(std::move(value).error());
      if (stopped_at_line != nullptr) *stopped_at_line = stream.value_line();
      sink(std::unexpected(std::move(value).error()));
      break;
    }
    if (!*value) break;
    auto item = ensure_import_object(**value);
    const bool ok = item.has_value();
    if (!ok && stopped_at_line != nullptr) *stopped_at_line = stream.value_line();
    if (!sink(std::move(item)) || !ok) break;
  }
  return std::vector<std::string>();
}

std::string quoted_column(std::string_view name) {
  constexpr std::size_t kShown = 64;
  return "\"" + std::string(name.substr(0, kShown)) + (name.size() > kShown ? "...\"" : "\"");
}

// A column that is also the parent of another ("v" and "v.x"), or two
// columns of one name, would put two values in one place: one of them would
// be lost without a word. Such a header is refused before any row is read.
Status check_distinct_paths(const std::vector<std::string>& names) {
  // The names by position, indexed in one batch; the first that comes
  // again is the one named.
  NamePositions seen;
  const auto name_at = [&names](std::size_t at) -> const std::string& { return names[at]; };
  std::size_t repeated = NamePositions::kNone;
  seen.add_all(
      names.size(), name_at, name_at, [](std::size_t i) { return i; },
      [&repeated](std::size_t i, std::size_t position) {
        if (position != i && repeated == NamePositions::kNone) repeated = i;
      });
  if (repeated != NamePositions::kNone) {
    const std::string& name = names[repeated];
    return fail(app_error_from_csv("the column " + quoted_column(name) + " appears more than once")
                    .with_param("reason", "columnTwice")
                    .with_param("column", quoted_column(name)));
  }
  for (const auto& name : names) {
    for (auto dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
      std::string_view parent = std::string_view(name).substr(0, dot);
      if (seen.find(parent, name_at) != NamePositions::kNone) {
        return fail(app_error_from_csv("the columns " + quoted_column(parent) + " and " + quoted_column(name) +
                                       " conflict: " + quoted_column(parent) +
                                       " cannot hold a value and a sub-document at once")
                        .with_param("reason", "columnConflict")
                        .with_param("parent", quoted_column(parent))
                        .with_param("column", quoted_column(name)));
      }
    }
  }
  return {};
}

// How a row's cells become a document, worked out once from the header:
// the dotted column names as a tree of nodes, each a name under its parent
// (node 0 is the row itself). A row is then built by linking each present
// cell's node under its parent, creating the parents it lacks, and
// appending every member, so a row of n cells costs O(n) steps whatever
// the names: no member is looked for among its siblings. Members keep the
// order in which the row first reached them, as placing each cell by its
// path would give.
class RowPlan {
 public:
  // `names` are the header's, distinct, none the parent of another.
  explicit RowPlan(const std::vector<std::string>& names) : leaf_(names.size()) {
    nodes_.reserve(names.size() + 1);
    nodes_.push_back({kNone, {}, kNone, 0});
    children_.emplace_back();
    // Only dotted names make paths.
    NameMap<std::size_t> by_path;
    for (std::size_t column = 0; column < names.size(); ++column) {
      const std::string_view name = names[column];
      std::size_t parent = 0;
      std::size_t start = 0;
      for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
        const std::string_view path = name.substr(0, dot);
        auto [it, added] = by_path.try_emplace(std::string(path), nodes_.size());
        if (added) {
          nodes_.push_back({parent, name.substr(start, dot - start), kNone, children_.size()});
          children_.emplace_back();
        }
        parent = it->second;
        start = dot + 1;
      }
      leaf_[column] = nodes_.size();
      nodes_.push_back({parent, name.substr(start), column, kNone});
    }
    made_in_row_.assign(nodes_.size(), 0);
  }

  // The document of one row, taking the values out of `cells` (one per
  // column, empty where the row has none).
  query::Document build(std::vector<std::optional<query::Value>>& cells) {
    ++row_;
    children_[0].clear();
    made_in_row_[0] = row_;
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (!cells[column]) continue;
      // Link the cell's node and each ancestor this row has not reached yet.
      for (std::size_t node = leaf_[column]; made_in_row_[node] != row_; node = nodes_[node].parent) {
        made_in_row_[node] = row_;
        const std::size_t parent = nodes_[node].parent;
        std::vector<std::size_t>& members = children_[nodes_[parent].children];
        // A parent's members of an earlier row go when this row first
        // reaches it.
        if (made_in_row_[parent] != row_) members.clear();
        members.push_back(node);
      }
    }
    return assemble(0, cells);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Node {
    std::size_t parent;
    std::string_view key;  // in the header's names, which outlive the plan
    std::size_t column;    // kNone for a sub-document
    std::size_t children;  // a sub-document's list in children_; kNone for a cell
  };

  // The header's depth is bounded (kMaxCsvDepth), and so is this recursion.
  query::Document assemble(std::size_t node, std::vector<std::optional<query::Value>>& cells) const {
    const std::vector<std::size_t>& members = children_[nodes_[node].children];
    query::Document doc;
    doc.reserve(members.size());
    for (const std::size_t child : members) {
      const Node& n = nodes_[child];
      if (n.column != kNone) {
        doc.append(std::string(n.key), std::move(*cells[n.column]));
      } else {
        doc.append(std::string(n.key), query::Value::document(assemble(child, cells)));
      }
    }
    return doc;
  }

  std::vector<Node> nodes_;
  std::vector<std::size_t> leaf_;  // column -> node
  // Per node, the row that last reached it.
  std::vector<std::uint64_t> made_in_row_;
  // Per sub-document (the row first), its members in the row that last
  // reached it.
  std::vector<std::vector<std::size_t>> children_;
  std::uint64_t row_ = 0;
};

Result<std::vector<std::string>> parse_csv(const std::string& path, const ReadOptions& options,
                                           const ImportSink& sink) {
  const char delimiter = options.delimiter && !options.delimiter->empty() ? (*options.delimiter)[0] : ',';
  CsvReader reader(TRY(open_import(path)), delimiter);
  auto header = reader.next();
  if (!header) return std::vector<std::string>();
  if (!*header) return fail(std::move(*header).error());
  // Each column's name, and its type as an index into the types named.
  std::vector<std::string> names;
  std::vector<std::uint32_t> column_types;
  std::vector<std::string> types;
  names.reserve((*header)->size());
  column_types.reserve((*header)->size());
  for (const auto& field : **header) {
    auto [name, declared] = split_typed_header(field);
    std::optional<std::string> type = declared;
    if (options.field_types) {
      for (const auto& [key, value] : *options.field_types) {
        if (key == name) type = value;
      }
    }
    if (static_cast<std::size_t>(std::count(name.begin(), name.end(), '.')) >= kMaxCsvDepth) {
      return fail(app_error_from_csv("the column \"" + name.substr(0, 64) + "...\" has more than " +
                                     std::to_string(kMaxCsvDepth) + " dotted levels")
                      .with_param("reason", "columnTooDeep")
                      .with_param("column", "\"" + name.substr(0, 64) + "...\"")
                      .with_param("levels", kMaxCsvDepth));
    }
    // Columns mostly share the type of the one before.
    std::string type_name = unicode_lower(type.value_or("auto"));
    if (types.empty() || types.back() != type_name) types.push_back(std::move(type_name));
    column_types.push_back(static_cast<std::uint32_t>(types.size() - 1));
    names.push_back(std::move(name));
  }
  TRY(check_distinct_paths(names));
  RowPlan plan(names);
  // Made with the first row: a header alone needs none.
  std::vector<std::optional<query::Value>> cells;
  std::uint64_t record = 0;
  while (auto row = reader.next()) {
    const std::uint64_t line = record + 2;
    ++record;
    if (!*row) {
      if (!sink(std::unexpected(std::move(*row).error().with_param("line", line)))) break;
      continue;
    }
    std::optional<AppError> error;
    const auto& fields = **row;
    const std::size_t n = std::min(fields.size(), names.size());
    if (cells.empty()) cells.resize(names.size());
    for (auto& cell : cells) cell.reset();
    for (std::size_t i = 0; i < n && !error; ++i) {
      if (fields[i].empty() && options.ignore_empty) continue;
      auto value = convert_cell(types[column_types[i]], fields[i]);
      if (!value) {
        error = std::move(value).error().with_param("line", line).with_param("column", names[i]);
      } else if (*value) {
        cells[i] = std::move(**value);
      }
    }
    Result<bson::Document> item =
        error ? Result<bson::Document>(std::unexpected(std::move(*error))) : query::to_bson(plan.build(cells));
    if (!item && !error) {
      item = std::unexpected(std::move(item).error().with_param("line", line));
    }
    if (!sink(std::move(item))) break;
  }
  return names;
}

}  // namespace

Result<bson::Document> ensure_import_object(const Json& value) {
  bson::Value converted = TRY(bson::value_from_json(value));
  if (converted.get().value_type != BSON_TYPE_DOCUMENT) {
    return fail(AppError("import.notObject").with_param("found", converted.type_name()));
  }
  return bson::Document::from_data(
      std::span<const std::uint8_t>(converted.get().value.v_doc.data, converted.get().value.v_doc.data_len));
}

std::pair<std::string, std::optional<std::string>> split_typed_header(std::string_view field) {
  if (field.size() >= 2 && field.ends_with("()")) {
    std::string_view head = field.substr(0, field.size() - 2);
    auto dot = head.rfind('.');
    if (dot != std::string_view::npos) {
      return {std::string(head.substr(0, dot)), unicode_lower(head.substr(dot + 1))};
    }
  }
  return {std::string(field), std::nullopt};
}

Result<std::vector<std::string>> parse_import_file(const std::string& path, const ReadOptions& options,
                                                   const ImportSink& sink, const CancelToken* cancel,
                                                   std::optional<std::uint64_t>* stopped_at_line) {
  if (options.format == "csv") return parse_csv(path, options, sink);
  return parse_json(path, sink, cancel, stopped_at_line);
}

}  // namespace mg::transfer
