// Entry points: the treatment of the whole text, blank input, and the shape
// of value each caller needs.

#include "query/shell_syntax.hpp"

#include "query/parser_internal.hpp"
#include "query/text.hpp"

namespace mg::query {

namespace {

// Comments do not count as blank here, although the cursor's skip_blanks passes over them.
bool is_blank_text(std::string_view text) { return text::trim_blanks(text).empty(); }

// "found" names the type of the value after normalising, not the way it was typed.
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

// Normalising waits until the whole text has parsed, so syntax errors, trailing text included,
// come first.
Result<Value> parse_shell_value(std::string_view text) {
  detail::Cursor cur(text);
  Value value = TRY(parse_whole(cur));
  normalize_extended_json(value);
  return value;
}

Result<Document> parse_shell_object(std::string_view text) {
  // Must come before the parse, which fails on blank text.
  if (is_blank_text(text)) return Document{};
  Value value = TRY(parse_shell_value(text));
  // An object that spelled an Extended JSON value is no longer a document by now, so {$numberInt:
  // '5'} is refused here.
  if (!value.is(Kind::Document)) return fail(shape_error("parse.expectedObject", value));
  return std::move(value.as_document());
}

Status for_each_pipeline_stage(std::string_view text, const StageVisit& each) {
  if (is_blank_text(text)) return {};
  detail::Cursor cur(text);
  cur.skip_blanks();
  // A text of comments only is not blank above but reaches its end here; it goes to parse_whole
  // and does not count as an empty pipeline.
  if (cur.at_end() || cur.peek() != '[') {
    Value value = TRY(parse_whole(cur));
    normalize_extended_json(value);
    if (!value.is(Kind::Document)) return fail(shape_error("parse.expectedPipeline", value));
    return each(std::move(value.as_document()), 0);
  }
  // The first stage that is no document; the text is read to its end
  // first, so that a fault of its syntax comes before.
  if (cur.stopped()) return fail(AppError("parse.stopped"));
  std::optional<AppError> not_object;
  std::size_t index = 0;
  TRY(detail::parse_array_items(cur, [&](Value&& item) -> Status {
    // Counted for every item, so that `at` stays the item's place in the array.
    const std::size_t at = index++;
    normalize_extended_json(item);
    // After the first item that is no document, the rest are read only for their syntax and no
    // longer handed to `each`. Stages before it have already been handed over, so a caller must
    // discard them if the walk fails.
    if (not_object) return {};
    if (!item.is(Kind::Document)) {
      // The reported index is 1-based, unlike the one given to `each`: for [{}, 5] it is 2.
      not_object = shape_error("parse.stageNotObject", item).with_param("index", at + 1);
      return {};
    }
    return each(std::move(item.as_document()), at);
  }));
  cur.skip_blanks();
  // Trailing text is reported ahead of a stage that is no document.
  if (!cur.at_end()) return fail(cur.error_here("parse.trailing"));
  if (not_object) return fail(std::move(*not_object));
  return {};
}

// On an error the stages collected so far are dropped with the vector.
Result<std::vector<Document>> parse_shell_pipeline(std::string_view text) {
  std::vector<Document> stages;
  TRY(for_each_pipeline_stage(text, [&stages](Document&& stage, std::size_t) -> Status {
    stages.push_back(std::move(stage));
    return {};
  }));
  return stages;
}

Result<std::vector<Document>> parse_shell_documents(std::string_view text) {
  // Blank text is an error here, not an empty list.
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
    // One item of another kind fails the whole call; the documents already moved out are dropped.
    if (!item.is(Kind::Document)) return fail(shape_error("parse.itemsNotObjects", item));
    docs.push_back(std::move(item.as_document()));
  }
  return docs;
}

Result<std::optional<std::string>> first_repeated_key(std::string_view text) {
  if (is_blank_text(text)) return std::optional<std::string>();
  detail::Cursor cur(text);
  cur.note_repeats = true;
  // The parsed value is thrown away; only the key that the parse noted in the cursor is wanted.
  TRY(parse_whole(cur));
  return std::move(cur.repeated_key);
}

Result<std::optional<Document>> parse_optional_object(std::optional<std::string_view> text) {
  if (!text) return std::optional<Document>{};
  Document doc = TRY(parse_shell_object(*text));
  // "{}" and blank text both arrive as an empty document and give none, just as absent text does.
  if (doc.empty()) return std::optional<Document>{};
  return std::optional<Document>(std::move(doc));
}

}  // namespace mg::query
