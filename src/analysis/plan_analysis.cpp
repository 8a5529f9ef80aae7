/*
 * Turns one logged command, its logged figures, an optional explain reply and the collection's
 * indexes into coded findings, an overall verdict and at most one index suggestion. The filter
 * scan and the plan facts are worked out first, and plan, ratio, filter and size findings follow
 * from them. Index advice comes next, since it needs the same facts and ratio, and the check for a
 * coverable projection needs the finished suggestion. The verdict is taken last, from the
 * severities of the findings gathered. Nothing is kept between calls.
 */
#include "analysis/plan_analysis.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <cmath>

#include "analysis/explain_summary.hpp"
#include "analysis/filter_scan.hpp"
#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "bson/scalar_text.hpp"
#include "core/json.hpp"
#include "core/numeric.hpp"

namespace mg::analysis {
namespace {

// Examined-to-returned ratios above this are poor selectivity.
constexpr double kRatioLimit = 10;
// Both this limit and the next are inclusive: a skip of exactly 1000 is reported, and so is a
// result of exactly 1000 documents.
constexpr std::int64_t kLargeSkip = 1000;
constexpr double kLargeResult = 1000;

// Compares whole stage names, so asking for "SORT" does not match a longer name that merely
// contains it.
bool has_stage(const ExplainSummary& summary, std::string_view name) {
  return std::ranges::find(summary.stages, name) != summary.stages.end();
}

// What the plan did, merged from the explain summary and the logged plan summary, so that the
// later checks need not ask which of the two was there.
struct PlanFacts {
  bool collscan = false;
  bool id_lookup = false;
  bool in_memory_sort = false;
  bool covered = false;
};

// Either source is enough for a collection scan, an id lookup or a sort. The logged text is
// searched for a substring, while the explain's stages must match in full.
PlanFacts plan_facts(const ExplainSummary& summary, std::string_view plan_summary, bool has_sort_stage) {
  PlanFacts facts;
  facts.collscan = plan_summary.find("COLLSCAN") != std::string_view::npos || has_stage(summary, "COLLSCAN");
  facts.id_lookup = plan_summary.find("IDHACK") != std::string_view::npos || has_stage(summary, "IDHACK") ||
                    has_stage(summary, "EXPRESS_IXSCAN");
  facts.in_memory_sort = has_sort_stage || has_stage(summary, "SORT");
  // Covered is read from the explain's stages alone: an index scan with no FETCH beside it.
  // Without an explain the stage list is empty and this stays false.
  facts.covered = has_stage(summary, "IXSCAN") && !has_stage(summary, "COLLSCAN") && !has_stage(summary, "FETCH");
  return facts;
}

// Null means that the kind of field deserves no finding of its own, and the caller then adds
// nothing.
const char* kind_finding(FieldKind kind) {
  switch (kind) {
    case FieldKind::negation:
      return "an.negation";
    case FieldKind::regex_case_insensitive:
      return "an.regexCaseInsensitive";
    case FieldKind::regex_unanchored:
      return "an.regexUnanchored";
    case FieldKind::geo:
      return "an.geo";
    default:
      return nullptr;
  }
}

// Takes two severities so that one call can ask for "bad or warn"; to ask for a single one, pass
// it twice.
bool any_severity(const std::vector<Finding>& findings, std::string_view a, std::string_view b) {
  return std::ranges::any_of(findings, [&](const Finding& f) { return f.severity == a || f.severity == b; });
}

// The first index whose pattern begins with the suggested keys.
const IndexKeys* existing_index(const std::vector<IndexKeys>& indexes, bson::DocumentView keys) {
  // The pointer returned points into `indexes`, so it is valid only while that vector is
  // unchanged.
  for (const IndexKeys& index : indexes) {
    if (index_has_prefix(index.keys, keys)) return &index;
  }
  return nullptr;
}

// Whether the plan summary names an index scan of `text` (an index's name
// or its key pattern) as a whole: "IXSCAN <text>" followed by the end or by
// the next stage.
bool scans_index(std::string_view plan_summary, std::string_view text) {
  // The character after the match decides. Looking for a_1 in "IXSCAN a_1_b_1" finds the text
  // followed by '_', which is another index, so the search goes on one character further; "IXSCAN
  // a_1, IXSCAN b_1" matches at the comma.
  const std::string wanted = "IXSCAN " + std::string(text);
  for (std::size_t at = plan_summary.find(wanted); at != std::string_view::npos;
       at = plan_summary.find(wanted, at + 1)) {
    const std::size_t end = at + wanted.size();
    if (end == plan_summary.size() || plan_summary[end] == ',') return true;
  }
  return false;
}

// Whether the plan (the explain's winning plan, else the logged summary)
// uses `index`, by name or by key pattern.
bool index_in_use(const IndexKeys& index, const ExplainSummary& summary, std::string_view plan_summary) {
  // An explain that names a different index does not settle the matter: the logged summary is
  // still consulted below, and a match there counts as use.
  if (summary.index_name) {
    if (*summary.index_name == index.name) return true;
    if (summary.key_pattern && format_index_keys(*summary.key_pattern) == format_index_keys(index.keys)) return true;
  }
  return scans_index(plan_summary, index.name) || scans_index(plan_summary, format_index_keys(index.keys));
}

// The longest index, other than _id_, that is a shorter beginning of the
// suggested keys; the later one wins a tie.
const IndexKeys* extendable_index(const std::vector<IndexKeys>& indexes, bson::DocumentView keys) {
  // With suggested keys a, b, c and indexes on a and on a, b, the second wins with two keys. An
  // index of three or more keys is passed over here, because it could not be a shorter beginning.
  std::size_t wanted = 0;
  for ([[maybe_unused]] const bson_iter_t& it : bson::elements(keys)) ++wanted;
  const IndexKeys* best = nullptr;
  std::size_t best_count = 0;
  for (const IndexKeys& index : indexes) {
    const std::size_t count = index.keys.count_keys();
    if (index.name == "_id_" || count >= wanted || !index_has_prefix(keys, index.keys)) continue;
    if (!best || count >= best_count) {
      best = &index;
      best_count = count;
    }
  }
  return best;
}

// "an.coverable" when the suggested index would cover the projection.
std::optional<Finding> coverable_finding(const NormalizedCommand& command, const IndexSuggestion& suggestion,
                                         bool covered) {
  // Each included field has to appear among the suggested keys; one that is missing ends the
  // check. For a suggestion on sku, the projection {sku: 1, _id: 0} gives "an.coverable", and
  // {sku: 1} gives "an.coverableExcludeId", since _id would still have to be fetched.
  if (!command.projection || covered) return std::nullopt;
  bool id_excluded = false;
  bool any_included = false;
  for (const bson_iter_t& it : bson::elements(*command.projection)) {
    const std::string_view key = bson::key_of(it);
    auto number = bson_number(it);
    const bool zero = number && *number == 0;
    if (key == "_id") {
      id_excluded = zero;
      continue;
    }
    if (zero) continue;
    any_included = true;
    // The suggestion's keys are JSON text, so the name is searched for with its quotes: "a" then
    // does not match inside "ab".
    std::string quoted = "\"";
    quoted += key;
    quoted += '"';
    if (suggestion.keys.find(quoted) == std::string::npos) return std::nullopt;
  }
  // A projection that only excludes fields, or names nothing but _id, includes no field to cover.
  if (!any_included) return std::nullopt;
  return Finding(id_excluded ? "an.coverable" : "an.coverableExcludeId", "info");
}

}  // namespace

// Callable only on a temporary or a moved finding, and returns that same object, so calls can be
// chained inside push_back. Setting a name again replaces its earlier value.
Finding&& Finding::with_text(std::string_view name, std::string_view text) && {
  params[std::string(name)] = std::string(text);
  return std::move(*this);
}

Finding&& Finding::with_count(std::string_view name, std::uint64_t count) && {
  params[std::string(name)] = std::to_string(count);
  return std::move(*this);
}

Finding&& Finding::with_integer(std::string_view name, std::int64_t value) && {
  params[std::string(name)] = std::to_string(value);
  return std::move(*this);
}

const ipc::ReplySpec<Finding>& reply_spec(std::type_identity<Finding>) {
  using namespace ipc::replies;
  using ipc::shape::map, ipc::shape::string, ipc::shape::texts;
  static const ipc::ReplySpec<Finding> spec{
      "Finding",
      {field("code", &Finding::code), field("severity", &Finding::severity, texts({"good", "info", "warn", "bad"})),
       computed("params", map(string()), [](const Finding& f) {
         // Numbers were already turned into text by the with_ methods, so each parameter goes out
         // as a string.
         mg::Json params = mg::Json::object();
         for (const auto& [name, value] : f.params) params[name] = value;
         return params;
       })}};
  return spec;
}

Finding json_sample(std::type_identity<Finding>) { return Finding("an.usesIndex", "info").with_text("name", "sku_1"); }

// The worst severity wins, and "info" does not count against the query. An empty list gives
// "good", so the caller must decide beforehand whether there was anything to judge.
std::string verdict_of(const std::vector<Finding>& findings) {
  if (any_severity(findings, "bad", "bad")) return "bad";
  if (any_severity(findings, "warn", "warn")) return "warn";
  return "good";
}

PlanFindings analyze_plan(const NormalizedCommand& command, const LoggedStats& stats,
                          std::optional<bson::DocumentView> explain_reply, const std::vector<IndexKeys>& indexes) {
  FilterScan scan;
  scan_filter(command.filter, scan);
  const ExplainSummary summary = explain_reply ? summarize_explain(*explain_reply) : ExplainSummary{};
  const std::string_view plan_summary = stats.plan_summary ? std::string_view(*stats.plan_summary) : "";
  const PlanFacts facts = plan_facts(summary, plan_summary, stats.has_sort_stage);

  // A missing figure counts as zero here; whether it was logged at all is asked again for the
  // verdict.
  const double docs = stats.docs_examined.value_or(0);
  const double keys = stats.keys_examined.value_or(0);
  const double returned = stats.nreturned.value_or(0);
  // With nothing returned, the documents examined stand in for the ratio, which avoids a division
  // by zero: 500 examined for 0 returned gives 500, well over the limit.
  const double ratio = returned > 0 ? docs / returned : docs;

  PlanFindings result;
  auto& findings = result.findings;

  // At most one of these access findings is added. An id lookup comes first, and the explain's
  // index name is preferred to the logged summary.
  if (facts.id_lookup) {
    findings.emplace_back("an.idLookup", "good");
  } else if (facts.collscan) {
    findings.push_back(Finding("an.collscan", "bad").with_integer("docs", saturate_to_i64(docs)));
  } else if (summary.index_name) {
    findings.push_back(Finding("an.usesIndex", "info").with_text("name", *summary.index_name));
  } else if (plan_summary.size() >= 7 && plan_summary.starts_with("IXSCAN ")) {
    // Skips the seven characters of "IXSCAN " and keeps all the rest, so a summary of several
    // stages is named whole.
    findings.push_back(Finding("an.usesIndex", "info").with_text("name", plan_summary.substr(7)));
  }

  // A collection scan has its own finding already, so the ratio is reported only for other plans.
  if (!facts.collscan && !facts.id_lookup && docs > 0 && ratio > kRatioLimit) {
    findings.push_back(Finding("an.lowSelectivity", "warn")
                           .with_integer("docs", saturate_to_i64(docs))
                           .with_integer("ratio", saturate_to_i64(std::nearbyint(ratio)))
                           .with_integer("returned", saturate_to_i64(returned)));
  }
  // Meant for waste in the index rather than in the documents: 5000 keys, 100 documents and 100
  // returned gives 50 keys per result and is reported. With 1000 documents examined, 200 is less
  // than 1000 and this finding is left out.
  if (!facts.collscan && returned > 0 && keys / returned > kRatioLimit && 2 * returned >= docs) {
    findings.push_back(Finding("an.keysRatio", "warn")
                           .with_integer("keys", saturate_to_i64(keys))
                           .with_integer("returned", saturate_to_i64(returned)));
  }
  if (facts.in_memory_sort) findings.emplace_back("an.inMemorySort", "warn");
  if (facts.covered) findings.emplace_back("an.covered", "good");
  if (command.filter.empty() && !command.sort) findings.emplace_back("an.noFilter", "warn");
  for (const FilterField& field : scan.fields) {
    if (const char* code = kind_finding(field.kind)) {
      findings.push_back(Finding(code, field.kind == FieldKind::geo ? "info" : "warn").with_text("field", field.path));
    }
  }
  if (scan.has_expr) findings.emplace_back("an.expr", "warn");
  if (scan.has_or) findings.emplace_back("an.or", "info");
  if (scan.has_text) findings.emplace_back("an.text", "info");
  if (command.skip && *command.skip >= kLargeSkip) {
    findings.push_back(Finding("an.largeSkip", "warn").with_integer("skip", *command.skip));
  }
  if (!command.limit && returned >= kLargeResult) {
    findings.push_back(Finding("an.largeResult", "info").with_integer("returned", saturate_to_i64(returned)));
  }
  if (summary.rejected_plans > 0) {
    findings.push_back(Finding("an.multiplePlans", "info").with_count("n", summary.rejected_plans));
  }

  // Index advice.
  std::optional<bson::DocumentView> sort;
  if (command.sort) sort = command.sort->view();
  const bson::Document suggested = suggest_esr_index(scan.fields, sort);
  if (!facts.id_lookup && !suggested.empty()) {
    // Only a problem earns an advice finding, but the suggestion itself is also made without one
    // when no existing index begins with the suggested keys.
    const bool problem = facts.collscan || facts.in_memory_sort || ratio > kRatioLimit;
    const IndexKeys* existing = existing_index(indexes, suggested);
    const IndexKeys* extendable = extendable_index(indexes, suggested);
    const std::string keys_text = format_index_keys(suggested);
    // Cleared only when a fitting index exists and the run shows no problem. With a problem the
    // suggestion is still given, carrying the existing index's name.
    bool suggest = true;
    if (existing) {
      const bool in_use = index_in_use(*existing, summary, plan_summary);
      const std::optional<std::int64_t> logged_at = bson::detail::parse_date_text(stats.logged_at);
      if (!problem) {
        suggest = false;
      } else if (logged_at && existing->since_ms && *existing->since_ms > *logged_at) {
        // The run predates the index: no plan of that run could use it, and
        // today's plan says nothing of that run.
        findings.push_back(Finding("an.indexNewerThanRun", "info").with_text("name", existing->name));
      } else {
        findings.push_back(Finding(in_use ? "an.bestIndexUsed" : "an.indexExistsNotUsed", in_use ? "info" : "warn")
                               .with_text("name", existing->name));
      }
    } else if (problem && extendable) {
      findings.push_back(
          Finding("an.extendIndex", "warn").with_text("keys", keys_text).with_text("name", extendable->name));
    } else if (problem) {
      findings.push_back(Finding("an.suggestIndex", "warn").with_text("keys", keys_text));
    }
    if (suggest) {
      IndexSuggestion suggestion;
      suggestion.keys = bson::to_json_text(suggested, bson::JsonMode::relaxed);
      suggestion.name = index_name_from_directions(suggested);
      if (existing) suggestion.existing = existing->name;
      if (extendable) suggestion.extends = extendable->name;
      result.suggestion = std::move(suggestion);
    }
  }

  if (scan.has_or && facts.collscan) findings.emplace_back("an.orNeedsIndexes", "warn");
  if (result.suggestion) {
    if (auto coverable = coverable_finding(command, *result.suggestion, facts.covered)) {
      findings.push_back(std::move(*coverable));
    }
  }
  // Without a plan and without logged figures nothing shows the query to be
  // efficient: the verdict is then unknown rather than good.
  const bool judged = explain_reply || stats.docs_examined || stats.keys_examined || stats.nreturned ||
                      !plan_summary.empty() || stats.has_sort_stage;
  // Must follow the checks above, since one warning among them withholds it; "info" findings do
  // not.
  if (!any_severity(findings, "bad", "warn") && !facts.id_lookup && judged) {
    findings.emplace_back("an.efficient", "good");
  }

  // A warning drawn from the command alone, such as a negation in the filter, is enough for a
  // verdict even when no plan or figure is known.
  result.verdict = judged || any_severity(findings, "bad", "warn") ? verdict_of(findings) : "unknown";
  return result;
}

}  // namespace mg::analysis
