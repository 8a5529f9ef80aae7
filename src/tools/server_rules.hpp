#pragma once
// What a server (or the driver in front of it) refuses in what the tools
// send, whatever the data: read from the documents and pipelines of a call
// before it runs, at every depth, so that nobody is asked to approve a call
// that can only fail. The copilot and MCP reach these through the tools'
// own checks (readiness, guards and the write tools' argument readers),
// and a tool's run makes the same checks before it sends anything.
//
// Each refusal is a tool message naming the argument and where in it the
// refused name is. Pure; any thread. The walks are linear in what the
// parser already read (its depth bound is theirs); they end soon after the
// token bound to the thread (ThreadCancel) is cancelled, with the stop text.

#include <cstddef>
#include <span>
#include <string_view>

#include "bson/document.hpp"
#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::tools {

// An inserted document (`number` counts from 1 in its argument): a field
// name that begins with "$" at any depth, inside arrays and "_id" too
// (below the top level a DBRef's own "$ref", "$id" and "$db", in that
// order, excepted), or that holds a ".".
Status check_inserted_document(bson::DocumentView document, std::size_t number);

// A filter given as `argument`: a top-level "$" key must be a top-level
// query operator ($and, $expr, ...); a field's value that begins with a
// "$" key is an operator document whose every key must be a field operator
// ($gt, $in, ...). The same inside the filters of $and, $or and $nor and
// the operators of $not.
Status check_filter(bson::DocumentView filter, std::string_view argument);

// An update given as an operator document: every top-level key is an
// update operator a server knows ($set, $inc, ...).
Status check_update_operators(const query::Document& update);

enum class PipelineUse { aggregate, update };

// A pipeline given as `argument`: every stage is one key, a stage name a
// server knows; for an update, only the stages an update pipeline takes.
// The pipelines inside an aggregation's stages ($lookup's and $unionWith's
// "pipeline", each output of $facet) follow the same rules.
Status check_stages(std::span<const query::Document> stages, std::string_view argument, PipelineUse use);

}  // namespace mg::tools
