/*
 * Checks inserted documents, filters, update documents and pipelines against rules a MongoDB
 * server enforces, and words the refusal as a tool message. Three of the four entry functions
 * build a walker for that one call, which goes down through nested values depth first and stops at
 * the first violation; the update check is a flat loop over the top keys. Names are looked up in
 * the fixed tables below. Values of an unexpected shape mostly pass, because the server is left to
 * refuse them. The walkers take their stop signal from the token bound to the current thread, so a
 * caller that wants a long walk to be stoppable must bind one first.
 */
#include "tools/server_rules.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bson/elements.hpp"
#include "core/cancel.hpp"
#include "tools/tool_error.hpp"

namespace mg::tools {
namespace {

// The stages a server runs in an aggregation, those of hosted search
// included; a name beginning with "$_" is a server's internal stage, left
// to it.
constexpr std::array<std::string_view, 54> kStageNames{"$addFields",
                                                       "$backupCursor",
                                                       "$backupCursorExtend",
                                                       "$bucket",
                                                       "$bucketAuto",
                                                       "$changeStream",
                                                       "$changeStreamSplitLargeEvent",
                                                       "$collStats",
                                                       "$count",
                                                       "$currentOp",
                                                       "$densify",
                                                       "$documents",
                                                       "$facet",
                                                       "$fill",
                                                       "$geoNear",
                                                       "$graphLookup",
                                                       "$group",
                                                       "$indexStats",
                                                       "$limit",
                                                       "$listCatalog",
                                                       "$listClusterCatalog",
                                                       "$listLocalSessions",
                                                       "$listMqlEntities",
                                                       "$listSampledQueries",
                                                       "$listSearchIndexes",
                                                       "$listSessions",
                                                       "$lookup",
                                                       "$match",
                                                       "$merge",
                                                       "$out",
                                                       "$planCacheStats",
                                                       "$project",
                                                       "$querySettings",
                                                       "$queryStats",
                                                       "$rankFusion",
                                                       "$redact",
                                                       "$replaceRoot",
                                                       "$replaceWith",
                                                       "$sample",
                                                       "$score",
                                                       "$scoreFusion",
                                                       "$search",
                                                       "$searchBeta",
                                                       "$searchMeta",
                                                       "$set",
                                                       "$setWindowFields",
                                                       "$shardedDataDistribution",
                                                       "$skip",
                                                       "$sort",
                                                       "$sortByCount",
                                                       "$unionWith",
                                                       "$unset",
                                                       "$unwind",
                                                       "$vectorSearch"};

// The stages an update pipeline takes.
constexpr std::array<std::string_view, 6> kUpdateStageNames{"$addFields", "$set",         "$project",
                                                            "$unset",     "$replaceRoot", "$replaceWith"};

// The operators of an update document.
constexpr std::array<std::string_view, 15> kUpdateOperators{
    "$currentDate", "$inc",      "$min", "$max",  "$mul",  "$rename",  "$set", "$setOnInsert",
    "$unset",       "$addToSet", "$pop", "$pull", "$push", "$pullAll", "$bit"};

// The operators that stand at the top of a filter, beside the fields.
constexpr std::array<std::string_view, 11> kTopLevelOperators{
    "$and",     "$or",         "$nor",        "$expr",        "$where",     "$text",
    "$comment", "$jsonSchema", "$alwaysTrue", "$alwaysFalse", "$sampleRate"};

// The operators of a field's condition, the legacy geospatial ones
// included.
constexpr std::array<std::string_view, 28> kFieldOperators{
    "$eq",           "$ne",         "$gt",          "$gte",           "$lt",
    "$lte",          "$in",         "$nin",         "$not",           "$exists",
    "$type",         "$regex",      "$options",     "$elemMatch",     "$size",
    "$all",          "$mod",        "$geoWithin",   "$geoIntersects", "$near",
    "$nearSphere",   "$within",     "$maxDistance", "$minDistance",   "$bitsAllSet",
    "$bitsAllClear", "$bitsAnySet", "$bitsAnyClear"};

// An exact, case-sensitive scan, so "$Match" is not found where "$match" is. The order of a table
// does not matter, but its written size does: a size larger than the number of names would leave
// empty entries, and these would match an empty name.
template <std::size_t N>
bool known_name(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Counts the nodes a walk visits and looks at the thread's token now and
// then: a walk over a large argument stops soon after a stop.
class Steps {
 public:
  Status next() {
    // Counting comes first, so the token is looked at on node 4096, then 8192 and so on. A walk
    // over fewer nodes ends without looking at it.
    if (++count_ % 4096 != 0) return {};
    // With no token bound to the thread the walk simply runs to its end.
    const CancelToken* cancel = ThreadCancel::current();
    if (cancel != nullptr && cancel->is_cancelled()) return fail(tool_message(std::string(kStoppedText)));
    return {};
  }

 private:
  std::size_t count_ = 0;
};

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// ---------------------------------------------------------------- inserts

// A DBRef's own keys, in their order: "$ref" first, "$id" second and "$db"
// third, each only after the ones before it.
bool dbref_key(std::string_view key, std::size_t index, bool& dbref) {
  // The caller keeps the flag for one document and passes it for each "$" key in turn. Only a
  // "$ref" at index 0 raises it, and later keys must then match their own position: in {$ref, x,
  // $id} the "$id" stands at index 2, where "$db" is expected, and is refused.
  if (index == 0) dbref = key == "$ref";
  if (!dbref) return false;
  static constexpr std::array<std::string_view, 3> kOrder{"$ref", "$id", "$db"};
  return index < kOrder.size() && key == kOrder[index];
}

// Walks one document to be inserted. A single object serves all nesting levels, so the step count
// covers the whole document and every message names the same document number.
class InsertWalk {
 public:
  explicit InsertWalk(std::size_t number) : where_("Document " + std::to_string(number) + " of 'documents'") {}

  // Calls itself for each nested document or array, extending the dotted path as it goes. For {a:
  // [{$x: 1}]} the path grows from empty to "a" and then "a.0", so the refusal names the key '$x'
  // in 'a.0'.
  Status document(bson::DocumentView doc, const std::string& path, bool array) {
    std::size_t index = 0;
    // The index and the flag belong to this level alone, so a nested document starts its own DBRef
    // test and cannot disturb that of its parent.
    bool dbref = false;
    for (const bson_iter_t& it : bson::elements(doc)) {
      TRY(steps_.next());
      const std::string_view key = bson::key_of(it);
      // The keys of a BSON array are its element numbers, not names the user chose, so only their
      // values are looked into.
      if (!array) TRY(check_key(key, path, index, dbref));
      ++index;
      if (!BSON_ITER_HOLDS_DOCUMENT(&it) && !BSON_ITER_HOLDS_ARRAY(&it)) continue;
      auto child = bson::child_of(it);
      if (!child) continue;
      const std::string inner = path.empty() ? std::string(key) : path + "." + std::string(key);
      TRY(document(*child, inner, BSON_ITER_HOLDS_ARRAY(&it)));
    }
    return {};
  }

 private:
  Status check_key(std::string_view key, const std::string& path, std::size_t index, bool& dbref) {
    const std::string at = path.empty() ? std::string() : " in " + in_quotes(path);
    if (key.starts_with('$')) {
      // This comes before the DBRef test on purpose: at the top level even "$ref" is refused,
      // while deeper down it may open a DBRef.
      if (path.empty()) {
        return fail(tool_message(where_ + " has the top-level key " + in_quotes(key) +
                                 "; a server refuses an inserted document whose field name begins with '$'."));
      }
      if (dbref_key(key, index, dbref)) return {};
      return fail(tool_message(where_ + " has the key " + in_quotes(key) + at +
                               "; a server refuses an inserted document whose field name begins with '$', at "
                               "any depth."));
    }
    // Reached only by keys without a leading "$". A dot anywhere counts, so "a.b" is refused and
    // the message suggests {a: {b: ...}} instead.
    if (key.find('.') != std::string_view::npos) {
      return fail(tool_message(where_ + " has the key " + in_quotes(key) + at +
                               "; a server refuses an inserted document whose field name holds a '.' (nest the "
                               "field in a document instead)."));
    }
    return {};
  }

  std::string where_;
  Steps steps_;
};

// ---------------------------------------------------------------- filters

class FilterWalk {
 public:
  explicit FilterWalk(std::string_view argument) : argument_(argument) {}

  // Used for the whole filter and again, through filters_in, for each member of $and, $or and
  // $nor, so the same top-level rules hold at each of those levels.
  Status filter(bson::DocumentView doc) {
    for (const bson_iter_t& it : bson::elements(doc)) {
      TRY(steps_.next());
      const std::string_view key = bson::key_of(it);
      if (key.starts_with('$')) {
        if (!known_name(kTopLevelOperators, key)) {
          return fail(tool_message(in_quotes(argument_) + " uses the operator " + in_quotes(key) +
                                   " at its top level; a server knows no such operator there (filters combine "
                                   "fields with $and, $or, $nor, $expr)."));
        }
        // Only these three hold further filters. The values of the other top-level operators, such
        // as $expr, are accepted here without being read.
        if (key == "$and" || key == "$or" || key == "$nor") TRY(filters_in(it));
        continue;
      }
      // A value that is not a document, as in {age: 5}, is a plain comparison and holds no
      // operator to check.
      if (!BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
      auto condition = bson::child_of(it);
      if (condition) TRY(operators(*condition, key));
    }
    return {};
  }

 private:
  // The filters of $and, $or and $nor; a value that is no array of
  // documents is the server's to refuse.
  Status filters_in(const bson_iter_t& it) {
    if (!BSON_ITER_HOLDS_ARRAY(&it)) return {};
    auto list = bson::child_of(it);
    if (!list) return {};
    for (const bson_iter_t& element : bson::elements(*list)) {
      // An element that is no document is passed over, and the ones after it are still checked.
      if (!BSON_ITER_HOLDS_DOCUMENT(&element)) continue;
      if (auto inner = bson::child_of(element)) TRY(filter(*inner));
    }
    return {};
  }

  // A field's condition: a document whose first key begins with "$" is an
  // operator document (a DBRef, whose first key is "$ref", is a value).
  Status operators(bson::DocumentView condition, std::string_view field) {
    bool first = true;
    for (const bson_iter_t& it : bson::elements(condition)) {
      TRY(steps_.next());
      const std::string_view key = bson::key_of(it);
      // The first key decides for the whole condition. {x: 1, $gt: 2} is taken as a value to
      // compare with and is not read further, whereas {$gt: 1, lt: 5} is an operator document, so
      // its second key is looked up too and 'lt' is refused.
      if (first && (!key.starts_with('$') || key == "$ref" || key == "$id" || key == "$db")) return {};
      first = false;
      if (!known_name(kFieldOperators, key)) {
        return fail(tool_message(in_quotes(argument_) + " gives the field " + in_quotes(field) + " the operator " +
                                 in_quotes(key) + "; a server knows no such query operator."));
      }
      // $not negates another condition on the same field, so its document follows the same rules
      // and messages keep the outer field's name. A $not holding something else, such as a regular
      // expression, has no operators to read.
      if (key == "$not" && BSON_ITER_HOLDS_DOCUMENT(&it)) {
        if (auto inner = bson::child_of(it)) TRY(operators(*inner, field));
      }
    }
    return {};
  }

  // Only a view: the argument's name must outlive the walk, which holds because check_filter
  // builds and uses the walker in a single expression.
  std::string_view argument_;
  Steps steps_;
};

// ---------------------------------------------------------------- pipelines

class StageWalk {
 public:
  explicit StageWalk(PipelineUse use) : use_(use) {}

  // The stages, each read where it is (a nested pipeline is not copied).
  Status pipeline(std::span<const query::Document* const> stages, const std::string& where) {
    for (std::size_t i = 0; i < stages.size(); ++i) {
      TRY(steps_.next());
      // Stages are counted from 1 for the reader. The text also nests: a bad first stage inside a
      // $lookup reads "Stage 1 of the 'pipeline' of $lookup in stage 2 of 'pipeline'".
      const std::string at = "Stage " + std::to_string(i + 1) + " of " + where;
      TRY(stage(*stages[i], at));
    }
    return {};
  }

 private:
  Status stage(const query::Document& stage, const std::string& at) {
    // Must come before the key is read below, since an empty stage has no first entry. The message
    // gives the count, 0 for an empty stage and 2 for {$match, $sort}.
    if (stage.size() != 1) {
      return fail(tool_message(at + " has " + std::to_string(stage.size()) +
                               " keys; a stage is exactly one key, its name (such as $match)."));
    }
    const std::string& name = stage[0].first;
    if (!name.starts_with('$')) {
      return fail(tool_message(at + " is named " + in_quotes(name) + "; stage names begin with '$'."));
    }
    // An update pipeline is judged by its own short table and returns either way, so nested
    // pipelines are looked for only in an aggregation.
    if (use_ == PipelineUse::update) {
      if (known_name(kUpdateStageNames, name)) return {};
      return fail(tool_message(at + " is named " + in_quotes(name) +
                               "; an update pipeline takes only $addFields, $set, $project, $unset, $replaceRoot "
                               "and $replaceWith."));
    }
    if (!known_name(kStageNames, name) && !name.starts_with("$_")) {
      return fail(tool_message(at + " is named " + in_quotes(name) +
                               "; a server knows no such stage (such as $match, $group, $project, $sort)."));
    }
    return inner_pipelines(name, stage[0].second, at);
  }

  // The pipelines a stage holds: $lookup's and $unionWith's "pipeline",
  // and each output of $facet.
  Status inner_pipelines(std::string_view name, const query::Value& spec, const std::string& at) {
    // Some stages take a plain value, as $unionWith does when it is given just a collection name;
    // there is no inner pipeline then.
    if (!spec.is(query::Kind::Document)) return {};
    const query::Document& body = spec.as_document();
    if (name == "$lookup" || name == "$unionWith") {
      // The key is optional: a $lookup that joins by localField and foreignField has none, and
      // that passes.
      const query::Value* inner = body.find("pipeline");
      if (inner != nullptr) TRY(nested(*inner, "the 'pipeline' of " + std::string(name) + " in " + lowered(at)));
      return {};
    }
    if (name == "$facet") {
      for (const auto& [output, inner] : body) {
        TRY(nested(inner, "the output " + in_quotes(output) + " of $facet in " + lowered(at)));
      }
    }
    return {};
  }

  // A value that is no array of documents is the server's to refuse.
  Status nested(const query::Value& value, const std::string& where) {
    if (!value.is(query::Kind::Array)) return {};
    // Holds pointers into the parsed value, which stays owned by the caller's stages and must not
    // change while the walk runs.
    std::vector<const query::Document*> stages;
    for (const query::Value& element : value.as_array()) {
      // One element that is no document ends the check of this whole array, including the stages
      // gathered before it.
      if (!element.is(query::Kind::Document)) return {};
      stages.push_back(&element.as_document());
    }
    return pipeline(stages, where);
  }

  // Lowers the first letter of "Stage 2 of ..." because the text moves to the middle of a longer
  // sentence.
  static std::string lowered(std::string text) {
    if (!text.empty() && text[0] == 'S') text[0] = 's';
    return text;
  }

  PipelineUse use_;
  Steps steps_;
};

}  // namespace

// The walk starts with an empty path, which marks the top level, and the number is shown in
// messages just as it is given.
Status check_inserted_document(bson::DocumentView document, std::size_t number) {
  return InsertWalk(number).document(document, std::string(), false);
}

Status check_filter(bson::DocumentView filter, std::string_view argument) {
  return FilterWalk(argument).filter(filter);
}

// Reads the keys only, not the values under them. A plain field such as {name: "x"} is refused
// because it is no operator, while an empty update has no key to object to and passes.
Status check_update_operators(const query::Document& update) {
  for (const auto& [key, value] : update) {
    if (known_name(kUpdateOperators, key)) continue;
    return fail(tool_message("'update' has the key " + in_quotes(key) +
                             "; an update document takes only update operators ($set, $unset, $inc, $mul, $min, "
                             "$max, $rename, $currentDate, $setOnInsert, $push, $addToSet, $pop, $pull, $pullAll, "
                             "$bit)."));
  }
  return {};
}

// The walk takes pointers so that the stages given here and those found inside a nested value can
// go through the same function without being copied. The pointers refer to the caller's span and
// are used only during this call.
Status check_stages(std::span<const query::Document> stages, std::string_view argument, PipelineUse use) {
  std::vector<const query::Document*> pointers;
  pointers.reserve(stages.size());
  for (const query::Document& stage : stages) pointers.push_back(&stage);
  return StageWalk(use).pipeline(pointers, in_quotes(argument));
}

}  // namespace mg::tools
