/*
 * Splits a raw command into its query parts and, alongside, builds a second document meant for
 * explain. normalize_command takes the operation from the first key and hands the command to one
 * normalize_ function, which fills the shared NormalizedCommand in place. The small helpers look a
 * member up, check its BSON type and copy it, so a missing or mistyped member becomes a default
 * instead of an error. The order of appends matters: the server reads a command's name from its
 * first key, so the operation goes in before anything else.
 */
#include "analysis/command_shape.hpp"

#include <utility>
#include <vector>

#include "bson/elements.hpp"
#include "core/numeric.hpp"
#include "data/reply_numbers.hpp"

namespace mg::analysis {
namespace {

using bson::Document;
using bson::DocumentView;

const bson_value_t& value_at(const bson_iter_t& it) { return data::value_of(it); }

// Copies the member `key` of `from` into `to` unchanged, whatever its type.
void copy_member(bson_t& to, DocumentView from, std::string_view key) {
  // A missing key leaves `to` untouched, so callers can list optional members without testing for
  // them first.
  if (auto it = bson::find(from, key)) {
    bson_append_value(&to, key.data(), static_cast<int>(key.size()), &value_at(*it));
  }
}

void append_text(bson_t& to, std::string_view key, std::string_view text) {
  // An empty view may carry no pointer; libbson would write null for it.
  if (text.empty()) text = "";
  // The length is passed explicitly because a string_view need not end in a null byte.
  bson_append_utf8(&to, key.data(), static_cast<int>(key.size()), text.data(), static_cast<int>(text.size()));
}

void append_document(bson_t& to, std::string_view key, DocumentView doc) {
  bson_t child;
  // Only wraps the bytes of `doc`, without copying or owning them; the append below makes the
  // copy, so `child` needs no bson_destroy.
  bson_init_static(&child, doc.data(), doc.size());
  bson_append_document(&to, key.data(), static_cast<int>(key.size()), &child);
}

Document copy_or_empty(std::optional<DocumentView> doc) { return doc ? Document::copy_of(*doc) : Document(); }

// Keeps "absent" distinct from "present", unlike copy_or_empty, so later code can tell that a
// command has no sort or projection.
std::optional<Document> copy_optional(std::optional<DocumentView> doc) {
  if (!doc) return std::nullopt;
  return Document::copy_of(*doc);
}

// The first element of the array `key` when it is a document (the first
// statement of an update or delete batch).
std::optional<DocumentView> first_statement(DocumentView command, std::string_view key) {
  auto it = bson::find(command, key);
  if (!it || bson_iter_type(&*it) != BSON_TYPE_ARRAY) return std::nullopt;
  auto array = bson::child_of(*it);
  if (!array) return std::nullopt;
  // The body returns on its first pass, so [{q: 1}, {q: 2}] gives {q: 1}, and [5, {q: 2}] gives
  // nullopt rather than moving on to the second element.
  for (const bson_iter_t& element : bson::elements(*array)) {
    if (bson_iter_type(&element) != BSON_TYPE_DOCUMENT) return std::nullopt;
    return bson::child_of(element);
  }
  return std::nullopt;
}

void normalize_find(DocumentView command, NormalizedCommand& out) {
  out.filter = copy_or_empty(document_field(command, "filter"));
  out.sort = copy_optional(document_field(command, "sort"));
  out.projection = copy_optional(document_field(command, "projection"));
  out.skip = integer_field(command, "skip");
  out.limit = integer_field(command, "limit");
  bson_t* explain = out.explain_command.mutable_get();
  append_text(*explain, "find", out.coll);
  // Uses the stored filter, not the raw member, so a missing or non-document filter is explained
  // as {}. The members below are copied raw: a limit of 10.7 is stored as 10 in `out` but stays
  // 10.7 here.
  append_document(*explain, "filter", out.filter);
  for (std::string_view key : {"sort", "projection", "skip", "limit", "hint", "collation"}) {
    copy_member(*explain, command, key);
  }
}

void normalize_count(DocumentView command, NormalizedCommand& out) {
  out.filter = copy_or_empty(document_field(command, "query"));
  bson_t* explain = out.explain_command.mutable_get();
  append_text(*explain, "count", out.coll);
  append_document(*explain, "query", out.filter);
}

// update and delete: only the first statement of the batch is analysed.
bool normalize_write(DocumentView command, std::string_view batch_key, NormalizedCommand& out) {
  auto statement = first_statement(command, batch_key);
  if (!statement) return false;
  out.filter = copy_or_empty(document_field(*statement, "q"));
  bson_t* explain = out.explain_command.mutable_get();
  append_text(*explain, out.op, out.coll);
  bson_t array;
  // Until bson_append_array_end runs, `explain` is being written through `array` and must not be
  // appended to directly.
  bson_append_array_begin(explain, batch_key.data(), static_cast<int>(batch_key.size()), &array);
  // The statement goes in whole, so members beside `q`, such as the update itself or a hint, stay
  // with it. "0" is its array index, as BSON stores arrays under decimal keys.
  append_document(array, "0", *statement);
  bson_append_array_end(explain, &array);
  return true;
}

void normalize_distinct(DocumentView command, NormalizedCommand& out) {
  out.filter = copy_or_empty(document_field(command, "query"));
  std::string_view key;
  // A missing or non-string key leaves the view empty, and append_text then writes an empty
  // string.
  if (auto it = bson::find(command, "key"); it && bson_iter_type(&*it) == BSON_TYPE_UTF8) {
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&*it, &length);
    key = {text, length};
  }
  bson_t* explain = out.explain_command.mutable_get();
  append_text(*explain, "distinct", out.coll);
  append_text(*explain, "key", key);
  append_document(*explain, "query", out.filter);
}

// For [{$match: {a: 1}}, {$match: {b: 2}}, {$sort: {c: 1}}, {$match: {d: 1}}, {$out: "x"}] the
// filter is {$and: [{a: 1}, {b: 2}]}, the sort is {c: 1}, and the first four stages are explained.
// The later $match stays out of the filter because the walk has already ended.
void normalize_aggregate(DocumentView command, NormalizedCommand& out) {
  std::optional<DocumentView> pipeline;
  if (auto it = bson::find(command, "pipeline"); it && bson_iter_type(&*it) == BSON_TYPE_ARRAY) {
    pipeline = bson::child_of(*it);
  }
  // Leading $match stages make the filter; the first other stage ends the
  // walk and gives the sort when it is a $sort.
  std::vector<DocumentView> matches;
  bool walking = true;
  bson_t* explain = out.explain_command.mutable_get();
  append_text(*explain, "aggregate", out.coll);
  bson_t stages;
  bson_append_array_begin(explain, "pipeline", 8, &stages);
  std::uint32_t kept = 0;
  if (pipeline) {
    for (const bson_iter_t& element : bson::elements(*pipeline)) {
      // Skipped without ending the walk, so a $match after such an element still counts as
      // leading.
      if (bson_iter_type(&element) != BSON_TYPE_DOCUMENT) continue;
      DocumentView stage = *bson::child_of(element);
      if (walking) {
        auto match = bson::find(stage, "$match");
        if (match && bson_iter_type(&*match) == BSON_TYPE_DOCUMENT) {
          matches.push_back(*bson::child_of(*match));
        } else {
          walking = false;
          auto sort = bson::find(stage, "$sort");
          if (sort && bson_iter_type(&*sort) == BSON_TYPE_DOCUMENT)
            out.sort = Document::copy_of(*bson::child_of(*sort));
        }
      }
      // Stages that write ($out, $merge) are never explained.
      if (bson::find(stage, "$out") || bson::find(stage, "$merge")) continue;
      char index_text[16];
      const char* key = nullptr;
      // `kept` counts appended stages, not pipeline positions, so the array keys stay consecutive
      // after a skipped stage. libbson may point `key` at its own static text instead of
      // index_text, so `key` is what must be read.
      std::size_t length = bson_uint32_to_string(kept++, &key, index_text, sizeof index_text);
      append_document(stages, std::string_view(key, length), stage);
    }
  }
  bson_append_array_end(explain, &stages);
  // The aggregate command expects a cursor option; an empty document asks for the default batch
  // size.
  bson_t cursor;
  bson_append_document_begin(explain, "cursor", 6, &cursor);
  bson_append_document_end(explain, &cursor);
  copy_member(*explain, command, "hint");
  copy_member(*explain, command, "collation");

  // A single $match is used as it stands, without an $and around it; with none, the filter stays
  // the empty document. The views in `matches` borrow from `command`, so they are copied here.
  if (matches.size() == 1) {
    out.filter = Document::copy_of(matches.front());
  } else if (matches.size() > 1) {
    bson_t* filter = out.filter.mutable_get();
    bson_t all;
    bson_append_array_begin(filter, "$and", 4, &all);
    for (std::size_t i = 0; i < matches.size(); ++i) {
      append_document(all, std::to_string(i), matches[i]);
    }
    bson_append_array_end(filter, &all);
  }
}

void normalize_find_and_modify(DocumentView command, NormalizedCommand& out) {
  out.filter = copy_or_empty(document_field(command, "query"));
  out.sort = copy_optional(document_field(command, "sort"));
  bson_t* explain = out.explain_command.mutable_get();
  // Written in this one spelling even when the command said findandmodify; out.op keeps the
  // original.
  append_text(*explain, "findAndModify", out.coll);
  append_document(*explain, "query", out.filter);
  // The server requires either `update` or `remove` in this command, so whichever is present is
  // carried over.
  for (std::string_view key : {"sort", "update", "remove"}) copy_member(*explain, command, key);
}

}  // namespace

std::optional<double> bson_number(const bson_value_t& value) { return data::number_as_f64(value); }
std::optional<double> bson_number(const bson_iter_t& it) { return data::number_as_f64(it); }

std::optional<bson::DocumentView> document_field(bson::DocumentView doc, std::string_view key) {
  auto it = bson::find(doc, key);
  if (!it || bson_iter_type(&*it) != BSON_TYPE_DOCUMENT) return std::nullopt;
  auto child = bson::child_of(*it);
  // An empty document counts as missing, so `sort: {}` leaves the sort unset.
  if (!child || child->empty()) return std::nullopt;
  return child;
}

std::optional<std::int64_t> integer_field(bson::DocumentView doc, std::string_view key) {
  auto it = bson::find(doc, key);
  if (!it) return std::nullopt;
  // The value passes through a double, which is exact for integers up to 2^53; a fraction is cut,
  // so 2.9 gives 2.
  auto number = bson_number(*it);
  if (!number) return std::nullopt;
  return saturate_to_i64(*number);
}

std::optional<NormalizedCommand> normalize_command(bson::DocumentView command) {
  auto first = bson::elements(command).begin();
  if (first == std::default_sentinel) return std::nullopt;
  NormalizedCommand out;
  out.op = std::string(bson::key_of(*first));
  // A database-level command such as {aggregate: 1} has a number here and leaves coll empty.
  if (bson_iter_type(&*first) == BSON_TYPE_UTF8) {
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&*first, &length);
    out.coll.assign(text, length);
  }
  // A view into out.op, so out.op must not change while the branches below compare against it.
  const std::string_view op = out.op;
  if (op == "find") {
    normalize_find(command, out);
  } else if (op == "count") {
    normalize_count(command, out);
  } else if (op == "update") {
    if (!normalize_write(command, "updates", out)) return std::nullopt;
  } else if (op == "delete") {
    if (!normalize_write(command, "deletes", out)) return std::nullopt;
  } else if (op == "distinct") {
    normalize_distinct(command, out);
  } else if (op == "aggregate") {
    normalize_aggregate(command, out);
  } else if (op == "findAndModify" || op == "findandmodify") {
    normalize_find_and_modify(command, out);
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace mg::analysis
