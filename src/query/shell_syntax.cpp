// Entry points: the treatment of the whole text, blank input, and the shape
// of value each caller needs.

#include "query/shell_syntax.hpp"

#include "query/parser_internal.hpp"
#include "query/text.hpp"

namespace mg::query {

namespace {

bool is_blank_text(std::string_view text) { return text::trim_blanks(text).empty(); }

AppError shape_error(std::string code, const Value& found) {
  return AppError(std::move(code)).with_param("found", bson_type_name(found));
}

// One value that fills the whole text but for blanks.
Result<Value> parse_whole(detail::Cursor& cur) {
  cur.skip_blanks();
  Value value = TRY(detail::parse_value_at(cur));
  cur.skip_blanks();
  if (!cur.at_end()) return fail(cur.error_here("parse.trailing"));
  return value;
}

}  // namespace

Result<Value> parse_shell_value(std::string_view text) {
  detail::Cursor cur(text);
  Value value = TRY(parse_whole(cur));
  normalize_extended_json(value);
  return value;
}

Result<Document> parse_shell_object(std::string_view text) {
  if (is_blank_text(text)) return Document{};
  Value value = TRY(parse_shell_value(text));
  if (!value.is(Kind::Document)) return fail(shape_error("parse.expectedObject", value));
  return std::move(value.as_document());
}

Result<std::vector<Document>> parse_shell_pipeline(std::string_view text) {
  std::vector<Document> stages;
  if (is_blank_text(text)) return stages;
  Value value = TRY(parse_shell_value(text));
  if (value.is(Kind::Document)) {
    stages.push_back(std::move(value.as_document()));
    return stages;
  }
  if (!value.is(Kind::Array)) return fail(shape_error("parse.expectedPipeline", value));
  Array& items = value.as_array();
  stages.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is(Kind::Document)) {
      return fail(shape_error("parse.stageNotObject", items[i]).with_param("index", i + 1));
    }
    stages.push_back(std::move(items[i].as_document()));
  }
  return stages;
}

Result<std::vector<Document>> parse_shell_documents(std::string_view text) {
  Value value = TRY(parse_shell_value(text));
  std::vector<Document> docs;
  if (value.is(Kind::Document)) {
    docs.push_back(std::move(value.as_document()));
    return docs;
  }
  if (!value.is(Kind::Array)) return fail(shape_error("parse.expectedObjectOrArray", value));
  Array& items = value.as_array();
  docs.reserve(items.size());
  for (Value& item : items) {
    if (!item.is(Kind::Document)) return fail(shape_error("parse.itemsNotObjects", item));
    docs.push_back(std::move(item.as_document()));
  }
  return docs;
}

Result<std::optional<std::string>> first_repeated_key(std::string_view text) {
  if (is_blank_text(text)) return std::optional<std::string>();
  detail::Cursor cur(text);
  cur.note_repeats = true;
  TRY(parse_whole(cur));
  return std::move(cur.repeated_key);
}

Result<std::optional<Document>> parse_optional_object(std::optional<std::string_view> text) {
  if (!text) return std::optional<Document>{};
  Document doc = TRY(parse_shell_object(*text));
  if (doc.empty()) return std::optional<Document>{};
  return std::optional<Document>(std::move(doc));
}

}  // namespace mg::query
