/*
 * Renders a BSON command as grouping text by recursion: each builder returns finished text, and
 * its caller pastes that into a larger one. Control runs from command_shape, which picks the
 * command and converts it, through command_shape_of, which checks it, to write_shape, which
 * chooses the parts for the operation. Nested filters come back through filter_shape and nested
 * pipelines through pipeline_shape. Keys are sorted where order does not matter (filters,
 * operators, projections) and kept in place where it may (sorts, stages, updates). Keys are held
 * as views into the BSON, so the document must outlive the rendering; the finished strings own
 * their text.
 */
#include "analysis/query_shape.hpp"

#include <bson/bson.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/command_shape.hpp"
#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/json.hpp"

namespace mg::analysis {
namespace {

using bson::DocumentView;

constexpr std::string_view kPlaceholder = "?";

// The view points into the BSON buffer and takes its length from the element, so a text with an
// embedded zero byte is not cut short. Callers check for a string first.
std::string_view shape_text_of(const bson_iter_t& it) {
  uint32_t length = 0;
  const char* text = bson_iter_utf8(&it, &length);
  return {text, length};
}

bool is_type(const bson_iter_t& it, bson_type_t type) { return bson_iter_type(&it) == type; }

// Dereferences without a test, so callers must first make sure that the element is a document or
// an array.
DocumentView child(const bson_iter_t& it) { return *bson::child_of(it); }

// The first key alone decides: {$gt: 5} is an operator document, {b: 1} is a plain value. An empty
// document has no first key and counts as plain.
bool first_key_is_operator(DocumentView doc) {
  auto first = bson::elements(doc).begin();
  return first != std::default_sentinel && bson::key_of(*first).starts_with('$');
}

// A number that is not 0; NaN counts as not 0.
bool nonzero_number(const bson_iter_t& it) {
  auto number = bson_number(it);
  return number && !(*number == 0);
}

using Entry = std::pair<std::string_view, std::string>;

// Keeps the order it is given; callers that want a canonical order sort first. One entry gives "{
// a: ? }", none gives "{}" without inner spaces.
std::string render_entries(const std::vector<Entry>& entries) {
  if (entries.empty()) return "{}";
  std::string out = "{ ";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out += ", ";
    first = false;
    out += render_shape_key(key);
    out += ": ";
    out += value;
  }
  out += " }";
  return out;
}

// Reorders the caller's vector by key bytes, so {b: 1, a: 2} and {a: 2, b: 1} render alike. The
// sort is stable, so repeated keys stay in document order.
std::string render_sorted(std::vector<Entry>& entries) {
  std::ranges::stable_sort(entries, {}, &Entry::first);
  return render_entries(entries);
}

std::string render_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  out += "]";
  return out;
}

// A string value kept unchanged in the shape: the placeholder text renders
// bare, any other text quoted.
std::string render_text_value(std::string_view text) {
  return text == kPlaceholder ? std::string(kPlaceholder) : quoted_shape_text(text);
}

// A value kept unchanged ($type and $options operands).
std::string render_unchanged(const bson_iter_t& it) {
  // Recurses through arrays and documents in their own order: the operand [2, "string"] renders as
  // [2, "string"], not as [?]. Types without a case of their own fall back to relaxed Extended
  // JSON.
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8:
      return render_text_value(shape_text_of(it));
    case BSON_TYPE_BOOL:
      return bson_iter_bool(&it) ? "true" : "false";
    case BSON_TYPE_NULL:
      return "null";
    case BSON_TYPE_INT32:
      return std::to_string(bson_iter_int32(&it));
    case BSON_TYPE_INT64:
      return std::to_string(bson_iter_int64(&it));
    case BSON_TYPE_ARRAY: {
      std::vector<std::string> items;
      for (const bson_iter_t& element : bson::elements(child(it))) items.push_back(render_unchanged(element));
      return render_list(items);
    }
    case BSON_TYPE_DOCUMENT: {
      std::vector<Entry> entries;
      for (const bson_iter_t& element : bson::elements(child(it))) {
        entries.emplace_back(bson::key_of(element), render_unchanged(element));
      }
      return render_entries(entries);
    }
    default:
      return bson::to_json(it, bson::JsonMode::relaxed).dump();
  }
}

std::string value_shape(const bson_iter_t& it);

// A regular expression matched against a field (logged as {$regex, $options}
// and read back as one value) keeps its operator and its options, as the
// operator form does: it is not an equality.
std::string regex_shape(const bson_iter_t& it) {
  // Writes $options before $regex because operator_shape sorts its keys that way. The value /a/i
  // and {$regex: "a", $options: "i"} thus both give { $options: "i", $regex: ? }. Empty options
  // are left out.
  const char* options = nullptr;
  bson_iter_regex(&it, &options);
  std::string shape = "{ ";
  if (options && *options) {
    shape += "$options: ";
    shape += render_text_value(options);
    shape += ", ";
  }
  shape += "$regex: ?";
  shape += " }";
  return shape;
}

// Keys stay in document order, unlike in filter_shape.
std::string value_shape_document(DocumentView doc) {
  std::vector<Entry> entries;
  for (const bson_iter_t& element : bson::elements(doc))
    entries.emplace_back(bson::key_of(element), value_shape(element));
  return render_entries(entries);
}

// A string starting with "$" is kept, quoted, since in an expression it names a field or variable;
// other strings and all other scalars become "?". Arrays and documents are descended into, so
// their structure stays visible.
std::string value_shape(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8: {
      auto text = shape_text_of(it);
      return text.starts_with('$') ? quoted_shape_text(text) : std::string(kPlaceholder);
    }
    case BSON_TYPE_ARRAY: {
      std::vector<std::string> items;
      for (const bson_iter_t& element : bson::elements(child(it))) {
        // Comparing with the last kept shape drops neighbours only: [1, 2, "$a", 3] becomes [?,
        // "$a", ?], and a long list of constants shrinks to [?].
        std::string shape = value_shape(element);
        // Runs of equal shapes collapse to their first.
        if (items.empty() || items.back() != shape) items.push_back(std::move(shape));
      }
      return render_list(items);
    }
    case BSON_TYPE_DOCUMENT:
      return value_shape_document(child(it));
    default:
      return std::string(kPlaceholder);
  }
}

std::string operator_shape(DocumentView operators);

// $elemMatch takes either operators on the element itself, as in {$gt: 5}, or a filter on its
// fields, as in {sku: "A1"}; the first key tells which builder applies.
std::string elem_match_shape(const bson_iter_t& it) {
  if (!is_type(it, BSON_TYPE_DOCUMENT)) return std::string(kPlaceholder);
  DocumentView doc = child(it);
  return first_key_is_operator(doc) ? operator_shape(doc) : filter_shape(doc);
}

// Sorted by operator name, so {$lt: 9, $gt: 5} and {$gt: 1, $lt: 2} both give { $gt: ?, $lt: ? }.
std::string operator_shape(DocumentView operators) {
  std::vector<Entry> entries;
  for (const bson_iter_t& it : bson::elements(operators)) {
    const std::string_view key = bson::key_of(it);
    std::string shape;
    if (key == "$in" || key == "$nin" || key == "$all") {
      // The operand is not read, so lists of 3 and of 300 values fall into the same pattern.
      shape = "[?]";
    } else if (key == "$not") {
      // A $not over operators is descended into; over a regular expression it becomes "?".
      shape = is_type(it, BSON_TYPE_DOCUMENT) ? operator_shape(child(it)) : std::string(kPlaceholder);
    } else if (key == "$type" || key == "$options") {
      shape = render_unchanged(it);
    } else if (key == "$exists") {
      // Numbers work as flags here: 1 gives true and 0 gives false. A value that is neither a
      // boolean nor a number gives false.
      const bool exists = is_type(it, BSON_TYPE_BOOL) ? bson_iter_bool(&it) : nonzero_number(it);
      shape = exists ? "true" : "false";
    } else if (key == "$elemMatch") {
      shape = elem_match_shape(it);
    } else {
      shape = kPlaceholder;
    }
    entries.emplace_back(key, std::move(shape));
  }
  return render_sorted(entries);
}

// $and, $or, $nor: branch shapes ordered by their text, duplicates dropped.
std::string branches_shape(const bson_iter_t& it) {
  // Elements that are not documents are skipped, and an operand that is not an array gives "[]".
  // For example, [{b: 1}, {a: 1}, {a: 2}] becomes [{ a: ? }, { b: ? }].
  std::vector<std::string> branches;
  if (is_type(it, BSON_TYPE_ARRAY)) {
    for (const bson_iter_t& element : bson::elements(child(it))) {
      if (is_type(element, BSON_TYPE_DOCUMENT)) branches.push_back(filter_shape(child(element)));
    }
  }
  std::ranges::sort(branches);
  // std::unique drops only adjacent duplicates, so the sort has to come first.
  branches.erase(std::unique(branches.begin(), branches.end()), branches.end());
  return render_list(branches);
}

// Goes one level below the operators and stops: {$set: {qty: 5}} gives { $set: { qty: ? } }, and
// whatever a field is set to, even a document, is a plain "?".
std::string update_operators_shape(DocumentView update) {
  std::vector<Entry> entries;
  for (const bson_iter_t& it : bson::elements(update)) {
    if (is_type(it, BSON_TYPE_DOCUMENT)) {
      std::vector<Entry> fields;
      for (const bson_iter_t& field : bson::elements(child(it))) fields.emplace_back(bson::key_of(field), "?");
      entries.emplace_back(bson::key_of(it), render_entries(fields));
    } else {
      entries.emplace_back(bson::key_of(it), value_shape(it));
    }
  }
  return render_entries(entries);
}

std::string pipeline_shape(DocumentView pipeline);

// Plain strings such as the "from" collection are kept here, where value_shape would turn them
// into "?". A nested pipeline is rendered stage by stage, so its $match gets filter treatment.
std::string lookup_options_shape(DocumentView options) {
  std::vector<Entry> entries;
  for (const bson_iter_t& it : bson::elements(options)) {
    const std::string_view key = bson::key_of(it);
    if (key == "pipeline" && is_type(it, BSON_TYPE_ARRAY)) {
      entries.emplace_back(key, pipeline_shape(child(it)));
    } else if (is_type(it, BSON_TYPE_UTF8)) {
      entries.emplace_back(key, render_text_value(shape_text_of(it)));
    } else {
      entries.emplace_back(key, value_shape(it));
    }
  }
  return render_entries(entries);
}

// Reads the first key alone, as a stage is named by it. The type checks matter: a known stage with
// an operand of unexpected type falls through to value_shape instead of reaching child() with the
// wrong type.
std::string stage_shape(DocumentView stage) {
  auto first = bson::elements(stage).begin();
  if (first == std::default_sentinel) return "{}";
  const bson_iter_t& it = *first;
  const std::string_view name = bson::key_of(it);
  const bool is_document = is_type(it, BSON_TYPE_DOCUMENT);
  std::string shape;
  if (name == "$match" && is_document) {
    shape = filter_shape(child(it));
  } else if (name == "$sort" && is_document) {
    shape = sort_shape(child(it));
  } else if (name == "$project" && is_document) {
    shape = projection_shape(child(it));
  } else if (name == "$skip" || name == "$limit" || name == "$sample") {
    // The amount is dropped, so pages of different size or offset share a pattern.
    shape = kPlaceholder;
  } else if ((name == "$lookup" || name == "$graphLookup") && is_document) {
    shape = lookup_options_shape(child(it));
  } else if ((name == "$out" || name == "$merge" || name == "$count" || name == "$unwind") &&
             is_type(it, BSON_TYPE_UTF8)) {
    // These stages can take a bare string that names a collection or field, so the text is kept.
    // Their document forms go through value_shape below.
    shape = render_text_value(shape_text_of(it));
  } else {
    shape = value_shape(it);
  }
  return render_entries({{name, std::move(shape)}});
}

// Stage order is kept because it changes what the pipeline computes. Elements that are not
// documents are skipped.
std::string pipeline_shape(DocumentView pipeline) {
  std::vector<std::string> stages;
  for (const bson_iter_t& it : bson::elements(pipeline)) {
    if (is_type(it, BSON_TYPE_DOCUMENT)) stages.push_back(stage_shape(child(it)));
  }
  return render_list(stages);
}

// A missing member and an empty filter both give "{}", so the two ways of asking for everything
// group together.
std::string filter_of(DocumentView doc, std::string_view key) {
  return filter_shape(document_field(doc, key).value_or(DocumentView()));
}

// The first statement of an update or delete batch, or the empty document.
DocumentView first_statement_of(DocumentView command, std::string_view key) {
  // The loop returns on its first pass, so a batch is represented by its first statement alone. An
  // empty array, or a first element that is not a document, gives the empty document.
  auto it = bson::find(command, key);
  if (!it || !is_type(*it, BSON_TYPE_ARRAY)) return {};
  for (const bson_iter_t& element : bson::elements(child(*it))) {
    return is_type(element, BSON_TYPE_DOCUMENT) ? child(element) : DocumentView();
  }
  return {};
}

// Strict about the type: a number 1 does not count as true.
bool is_true(DocumentView doc, std::string_view key) {
  auto it = bson::find(doc, key);
  return it && is_type(*it, BSON_TYPE_BOOL) && bson_iter_bool(&*it);
}

// Adds the separating space only when something precedes, so the shape never starts with one.
void add_part(std::string& shape, std::string_view part) {
  if (!shape.empty()) shape += ' ';
  shape += part;
}

void add_named(std::string& shape, std::string_view name, const std::string& rendered) {
  add_part(shape, name);
  shape += ' ';
  shape += rendered;
}

// The member as document_field takes it: a document with at least one key.
std::optional<DocumentView> nonempty_document(const std::optional<bson_iter_t>& it) {
  if (!it || !is_type(*it, BSON_TYPE_DOCUMENT)) return std::nullopt;
  auto doc = bson::child_of(*it);
  if (!doc || doc->empty()) return std::nullopt;
  return doc;
}

// A find's shape from its members, found in one walk of the command (the
// first of each name, as bson::find finds it) rather than one walk each.
void write_find_shape(DocumentView command, std::string& shape) {
  // The positions in this array are used as indexes into found below, so the order of the names
  // must match those uses. {find: "orders", filter: {qty: 5}, sort: {qty: -1}, limit: 20} gives {
  // qty: ? } sort { qty: -1 } limit ?.
  constexpr std::string_view kNames[] = {"filter", "sort", "projection", "skip", "limit"};
  std::optional<bson_iter_t> found[std::size(kNames)];
  for (const bson_iter_t& it : bson::elements(command)) {
    const std::string_view key = bson::key_of(it);
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (key == kNames[i]) {
        // Keeps the first of repeated names; a later one must not overwrite it.
        if (!found[i]) found[i] = it;
        break;
      }
    }
  }
  add_part(shape, filter_shape(nonempty_document(found[0]).value_or(DocumentView())));
  if (auto sort = nonempty_document(found[1])) add_named(shape, "sort", sort_shape(*sort));
  if (auto projection = nonempty_document(found[2])) add_named(shape, "projection", projection_shape(*projection));
  // Positions 3 and 4 are skip and limit. A zero leaves no part, the same as a missing member,
  // while 20 and 50 both show as "?".
  for (std::size_t i : {3, 4}) {
    if (found[i] && nonzero_number(*found[i])) add_named(shape, kNames[i], "?");
  }
}

// Needs a command with at least one key, since the first is read without a test; command_shape_of
// makes sure of that. Both spellings of findAndModify are matched because the name comes from the
// raw command, not from the normalised result.
void write_shape(DocumentView command, std::string& shape) {
  const std::string_view op = bson::key_of(*bson::elements(command).begin());
  if (op == "find") {
    write_find_shape(command, shape);
  } else if (op == "count") {
    add_part(shape, filter_of(command, "query"));
  } else if (op == "distinct") {
    add_part(shape, filter_of(command, "query"));
    // The trailing space lets the field name be appended directly: a distinct on "sku" without a
    // query gives "{} key sku".
    add_part(shape, "key ");
    if (auto key = bson::find(command, "key"); key && is_type(*key, BSON_TYPE_UTF8)) shape += shape_text_of(*key);
  } else if (op == "update" || op == "delete") {
    DocumentView statement = first_statement_of(command, op == "update" ? "updates" : "deletes");
    add_part(shape, filter_of(statement, "q"));
    // The form of "u" picks the text: an array is a pipeline, a document led by an operator is an
    // update, any other document is a replacement. {q: {sku: "A1"}, u: {$set: {qty: 5}}, multi:
    // true} gives { sku: ? } update { $set: { qty: ? } } multi.
    if (auto u = bson::find(statement, "u")) {
      if (is_type(*u, BSON_TYPE_ARRAY)) {
        add_named(shape, "update", pipeline_shape(child(*u)));
      } else if (is_type(*u, BSON_TYPE_DOCUMENT)) {
        if (first_key_is_operator(child(*u))) {
          add_named(shape, "update", update_operators_shape(child(*u)));
        } else {
          // The field names of a replacement are left out, so replacements through the same filter
          // group together whatever they write.
          add_part(shape, "replace ?");
        }
      }
    }
    if (is_true(statement, "multi")) add_part(shape, "multi");
    if (is_true(statement, "upsert")) add_part(shape, "upsert");
  } else if (op == "aggregate") {
    auto pipeline = bson::find(command, "pipeline");
    add_part(shape, pipeline && is_type(*pipeline, BSON_TYPE_ARRAY) ? pipeline_shape(child(*pipeline)) : "[]");
  } else if (op == "findAndModify" || op == "findandmodify") {
    add_part(shape, filter_of(command, "query"));
    if (auto sort = document_field(command, "sort")) add_named(shape, "sort", sort_shape(*sort));
    // A removal takes precedence, so "update" is not looked at. Otherwise the update goes through
    // value_shape, which keeps the field names of a replacement as well.
    if (is_true(command, "remove")) {
      add_part(shape, "remove");
    } else if (auto update = bson::find(command, "update")) {
      add_named(shape, "update", value_shape(*update));
    }
  }
  // insert: no part.
}

// Gate for write_shape: a new operation needs an entry here and a branch there. An insert passes
// without a branch and so ends with an empty shape.
bool accepted(std::string_view op) {
  return op == "find" || op == "count" || op == "distinct" || op == "update" || op == "delete" || op == "insert" ||
         op == "aggregate" || op == "findAndModify" || op == "findandmodify";
}

}  // namespace

// Sorting by key makes {sku: "A1", qty: {$gt: 5}} and the reverse order both give { qty: { $gt: ?
// }, sku: ? }.
std::string filter_shape(DocumentView filter) {
  std::vector<Entry> entries;
  for (const bson_iter_t& it : bson::elements(filter)) {
    const std::string_view key = bson::key_of(it);
    // A comment does not affect matching, so queries that differ only in it stay in one pattern.
    if (key == "$comment") continue;
    std::string shape;
    if (key == "$and" || key == "$or" || key == "$nor") {
      shape = branches_shape(it);
    } else if (key == "$expr" || key == "$text" || key == "$function") {
      // Through value_shape an $expr keeps its field paths, such as "$qty", while its constants
      // become "?".
      shape = value_shape(it);
    } else if (key == "$where") {
      shape = kPlaceholder;
    } else if (is_type(it, BSON_TYPE_DOCUMENT) && first_key_is_operator(child(it))) {
      shape = operator_shape(child(it));
    } else if (is_type(it, BSON_TYPE_REGEX)) {
      shape = regex_shape(it);
    } else {
      shape = kPlaceholder;
    }
    entries.emplace_back(key, std::move(shape));
  }
  return render_sorted(entries);
}

// Order is kept because {a: 1, b: -1} and {b: -1, a: 1} sort differently. Numbers reduce to their
// sign, and a value such as {$meta: "textScore"} goes through value_shape.
std::string sort_shape(DocumentView sort) {
  std::vector<Entry> entries;
  for (const bson_iter_t& it : bson::elements(sort)) {
    auto number = bson_number(it);
    entries.emplace_back(bson::key_of(it), number ? (*number < 0 ? "-1" : "1") : value_shape(it));
  }
  return render_entries(entries);
}

// Flags are unified and keys sorted: {qty: true, _id: 0} gives { _id: 0, qty: 1 }. Computed fields
// go through value_shape and keep their field paths.
std::string projection_shape(DocumentView projection) {
  std::vector<Entry> entries;
  for (const bson_iter_t& it : bson::elements(projection)) {
    std::string shape;
    if (auto number = bson_number(it)) {
      shape = *number == 0 ? "0" : "1";
    } else if (is_type(it, BSON_TYPE_BOOL)) {
      shape = bson_iter_bool(&it) ? "1" : "0";
    } else {
      shape = value_shape(it);
    }
    entries.emplace_back(bson::key_of(it), std::move(shape));
  }
  return render_sorted(entries);
}

// Decodes whole code points, so letters outside ASCII stay bare too. "a.b" stays bare; "unit
// price", an empty key or one with malformed UTF-8 (a negative c) is quoted.
std::string render_shape_key(std::string_view key) {
  if (key.empty()) return quoted_shape_text(key);
  const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
  const auto length = static_cast<int32_t>(key.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): inside ICU's own macro
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return quoted_shape_text(key);
    if (!(u_isalnum(c) || c == '_' || c == '$' || c == '.')) return quoted_shape_text(key);
  }
  return std::string(key);
}

// Escaping line breaks and control characters keeps the shape on one line, and escaping quotes and
// backslashes keeps the end of the text unambiguous.
std::string quoted_shape_text(std::string_view text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    // U8_NEXT moves i past the code point, so its start is saved to copy the original bytes of a
    // printable character below.
    const int32_t start = i;
    UChar32 c = 0;
    // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): inside ICU's own macro
    U8_NEXT(bytes, i, length, c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c >= 0 && u_isprint(c)) {
          out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
          // Controls, unassigned code points and bytes that are not UTF-8
          // (shown as U+FFFD) are written as escapes.
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c < 0 ? 0xFFFD : c));
          out += escape;
        }
    }
  }
  out += '"';
  return out;
}

// Relies on key order: the first key is the operation and its value the collection. A first value
// that is not a string, as in {aggregate: 1}, gives nullopt.
std::optional<CommandShape> command_shape_of(bson::DocumentView command) {
  auto first = bson::elements(command).begin();
  if (first == std::default_sentinel || !is_type(*first, BSON_TYPE_UTF8)) return std::nullopt;
  const std::string_view op = bson::key_of(*first);
  const std::string_view coll = shape_text_of(*first);
  if (coll.empty() || !accepted(op)) return std::nullopt;
  CommandShape result;
  // Both spellings get one name here, so they do not split a pattern.
  result.op = op == "findandmodify" ? "findAndModify" : std::string(op);
  result.coll = std::string(coll);
  write_shape(command, result.shape);
  return result;
}

std::optional<CommandShape> command_shape(std::string_view op, const mg::Json& command,
                                          const mg::Json* originating_command) {
  // A later batch of a cursor counts under the command that opened it.
  const mg::Json& source = op == "getMore" && originating_command ? *originating_command : command;
  // A getMore without its originating command is judged by its own text and ends as nullopt, since
  // accepted() does not list it. In the result, op comes from the command's first key, not from
  // the argument.
  if (!source.is_object()) return std::nullopt;
  auto doc = bson::from_json(source);
  if (!doc) return std::nullopt;
  return command_shape_of(*doc);
}

}  // namespace mg::analysis
