#pragma once
// The winning plan of an explain reply, reduced to what plan analysis reads.
//
// Explain replies come as a plain query plan, a plan split into a classic
// and a slot-based part, one plan per shard behind a router, and for
// aggregations a plan nested in the first pipeline stage. Only the planner's
// chosen plan is read; execution statistics are ignored. Pure; safe on any
// thread; never fails (a reply without a plan gives the empty summary).
//
// Replies are outside input: the walk keeps its own list of nodes to visit,
// so a plan of any depth is read whole without exhausting the stack, and a
// reply nested deeper than the JSON writer accepts is no plan at all
// (explain_reply_readable).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bson/document.hpp"

namespace mg::analysis {

struct ExplainSummary {
  // Stage names of the winning plan, a node before its children, a single
  // input before a list of inputs.
  std::vector<std::string> stages;
  // The index of the first node in walk order that names one.
  std::optional<std::string> index_name;
  // That same node's key pattern, when it is a document.
  std::optional<bson::Document> key_pattern;
  std::size_t rejected_plans = 0;
};

ExplainSummary summarize_explain(bson::DocumentView reply);

// Adds the stages of `root` and all its inputs, at every depth, to
// `summary`.
void collect_plan_stages(bson::DocumentView root, ExplainSummary& summary);

// Whether a reply can be read and sent on: documents and arrays nested no
// deeper than the JSON writer's limit. The check itself is bounded by that
// limit.
bool explain_reply_readable(bson::DocumentView reply);

}  // namespace mg::analysis
