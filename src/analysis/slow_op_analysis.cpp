#include "analysis/slow_op_analysis.hpp"

#include <bson/bson.h>
#include "analysis/handlers.hpp"
#include "core/json.hpp"
#include "ipc/record.hpp"
#include "monitor/quick_command.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "analysis/command_shape.hpp"
#include "analysis/explain_summary.hpp"
#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "mongo/operations.hpp"
#include "monitor/reply_reading.hpp"
#include "state/app_state.hpp"

namespace mg::analysis {
namespace {

// Indexes at or above this count make every insert noticeably dearer.
constexpr std::size_t kManyIndexes = 6;
// How long an index listing waits for the driver to find a server it took
// for down (its check takes a fraction of a second).
constexpr std::chrono::milliseconds kIndexListingRecheck{1000};
// A collection holds at most 64 indexes: more batches than this are no
// listing of ours.
constexpr std::size_t kMaxIndexBatches = 64;
// The server's time limit of the explain (which only plans) and of the
// index listing: a server that takes longer ends them.
constexpr std::int64_t kServerTimeLimitMs = 60000;

mg::Json document_or_null(const std::optional<bson::Document>& doc) {
  return doc ? bson::to_json(*doc, bson::JsonMode::relaxed) : mg::Json();
}

mg::Json counter(std::optional<double> value) { return value && std::isfinite(*value) ? mg::Json(*value) : mg::Json(); }

Analysis not_analysable(mongo::Client& client, bson::DocumentView command, std::string db, std::string coll,
                        const LoggedStats& stats) {
  Analysis a;
  auto first = bson::elements(command).begin();
  if (first != std::default_sentinel) a.op = std::string(bson::key_of(*first));
  const auto indexes = fetch_index_keys(client, db, coll);
  a.findings.push_back(Finding("an.notAnalyzable", "info").with_text("op", a.op));
  if (a.op == "insert" && indexes.size() >= kManyIndexes) {
    a.findings.push_back(Finding("an.manyIndexesWrite", "info").with_count("n", indexes.size()));
  }
  a.db = std::move(db);
  a.coll = std::move(coll);
  a.verdict = "na";
  a.docs_examined = stats.docs_examined;
  a.keys_examined = stats.keys_examined;
  a.returned = stats.nreturned;
  return a;
}

}  // namespace

void to_json(mg::Json& out, const Analysis& a) {
  out = mg::Json::object();
  out["op"] = a.op;
  out["db"] = a.db;
  out["coll"] = a.coll;
  out["verdict"] = a.verdict;
  out["indexUsed"] = a.index_used ? mg::Json(*a.index_used) : mg::Json();
  out["indexUsedKeys"] = document_or_null(a.index_used_keys);
  out["planStages"] = a.plan_stages;
  out["docsExamined"] = counter(a.docs_examined);
  out["keysExamined"] = counter(a.keys_examined);
  out["returned"] = counter(a.returned);
  out["findings"] = a.findings;
  out["suggestion"] = a.suggestion ? mg::Json(*a.suggestion) : mg::Json();
  out["filter"] = document_or_null(a.filter);
  out["sort"] = document_or_null(a.sort);
  out["explain"] = document_or_null(a.explain);
  out["explainError"] = a.explain_error ? a.explain_error->to_json() : mg::Json();
}

std::vector<IndexKeys> fetch_index_keys(mongo::Client& client, std::string_view db, std::string_view coll) {
  std::vector<IndexKeys> keys;
  auto add_batch = [&](bson::DocumentView reply, const char* batch) {
    auto list = monitor::get_path(reply, batch);
    if (!list || !BSON_ITER_HOLDS_ARRAY(&*list)) return;
    auto entries = bson::child_of(*list);
    if (!entries) return;
    for (const bson_iter_t& element : bson::elements(*entries)) {
      if (!BSON_ITER_HOLDS_DOCUMENT(&element)) continue;
      auto spec = bson::child_of(element);
      if (!spec) continue;
      auto key = bson::find(*spec, "key");
      auto pattern = key ? bson::child_of(*key) : std::nullopt;
      keys.push_back({monitor::string_at(*spec, "name").value_or(""),
                      pattern && bson_iter_type(&*key) == BSON_TYPE_DOCUMENT ? bson::Document::copy_of(*pattern)
                                                                             : bson::Document()});
    }
  };
  auto cursor_id = [](bson::DocumentView reply) -> std::int64_t {
    auto id = monitor::get_path(reply, "cursor.id");
    return id && BSON_ITER_HOLDS_INT64(&*id) ? bson_iter_int64(&*id) : 0;
  };

  bson::Document command;
  bson_append_utf8(command.mutable_get(), "listIndexes", -1, coll.data(), static_cast<int>(coll.size()));
  bson_append_int64(command.mutable_get(), "maxTimeMS", -1, kServerTimeLimitMs);
  // This read often follows a failed one (the explain): the driver is made
  // to look at the server again first, so a dropped connection does not
  // read as a server without indexes, while a server that is away still
  // fails the listing soon.
  auto reply = monitor::run_monitoring_command(client, db, command.get(), kIndexListingRecheck);
  if (!reply) return {};
  add_batch(*reply, "cursor.firstBatch");
  // Every batch of the cursor, however the server splits them.
  std::int64_t id = cursor_id(*reply);
  for (std::size_t batches = 0; id != 0 && batches < kMaxIndexBatches; ++batches) {
    bson::Document more;
    bson_append_int64(more.mutable_get(), "getMore", -1, id);
    bson_append_utf8(more.mutable_get(), "collection", -1, coll.data(), static_cast<int>(coll.size()));
    auto next = monitor::run_monitoring_command(client, db, more.get());
    if (!next) return {};
    add_batch(*next, "cursor.nextBatch");
    id = cursor_id(*next);
  }
  return keys;
}

Result<Analysis> analyze_command(mongo::Client& client, std::string_view ns, const mg::Json& command,
                                 const LoggedStats& stats) {
  const auto dot = ns.find('.');
  std::string db(ns.substr(0, dot));
  std::string coll(dot == std::string_view::npos ? std::string_view() : ns.substr(dot + 1));
  if (!command.is_object()) {
    // Reading a value that is not an object still reports a bad wrapper
    // ({"$numberLong": "x"} inside an array) before the type.
    if (auto value = bson::value_from_json(command); !value) return std::unexpected(value.error());
    return std::unexpected(AppError("an.badCommand"));
  }
  bson::Document doc = TRY(bson::from_json(command));
  auto normalized = normalize_command(doc);
  if (!normalized) return not_analysable(client, doc, std::move(db), std::move(coll), stats);

  if (!normalized->coll.empty()) coll = normalized->coll;
  bson::Document explain_command;
  bson_t inner;
  bson_init_static(&inner, normalized->explain_command.data(), normalized->explain_command.size());
  bson_append_document(explain_command.mutable_get(), "explain", 7, &inner);
  bson_append_utf8(explain_command.mutable_get(), "verbosity", 9, "queryPlanner", 12);
  bson_append_int64(explain_command.mutable_get(), "maxTimeMS", -1, kServerTimeLimitMs);

  Analysis a;
  auto explained = mongo::run_command(client, db, explain_command.get());
  if (explained && !explain_reply_readable(explained->view())) {
    // Read as no plan: the findings then come from the logged figures.
    a.explain_error = AppError("other").with_detail("the explain reply is nested too deeply to read");
  } else if (explained) {
    a.explain = std::move(*explained);
  } else {
    a.explain_error = std::move(explained.error());
  }
  const auto indexes = fetch_index_keys(client, db, coll);
  std::optional<bson::DocumentView> reply;
  if (a.explain) reply = a.explain->view();
  PlanFindings judged = analyze_plan(*normalized, stats, reply, indexes);
  ExplainSummary summary = reply ? summarize_explain(*reply) : ExplainSummary{};

  a.index_used = summary.index_name;
  if (!a.index_used && stats.plan_summary && stats.plan_summary->size() >= 7 &&
      stats.plan_summary->starts_with("IXSCAN ")) {
    a.index_used = stats.plan_summary->substr(7);
  }
  a.op = normalized->op;
  a.db = std::move(db);
  a.coll = std::move(coll);
  a.verdict = std::move(judged.verdict);
  a.index_used_keys = std::move(summary.key_pattern);
  a.plan_stages = std::move(summary.stages);
  a.docs_examined = stats.docs_examined;
  a.keys_examined = stats.keys_examined;
  a.returned = stats.nreturned;
  a.findings = std::move(judged.findings);
  a.suggestion = std::move(judged.suggestion);
  a.filter = std::move(normalized->filter);
  a.sort = std::move(normalized->sort);
  return a;
}

namespace {

// The logged statistics: an object, or an array of four or five values in
// declaration order (hasSortStage may be left off).
const ipc::record::RecordSpec<LoggedStats>& logged_stats_spec() {
  namespace record = ipc::record;
  static const record::RecordSpec<LoggedStats> spec{
      "LoggedStats",
      {
          record::optional("docsExamined", &LoggedStats::docs_examined, ipc::decode::number),
          record::optional("keysExamined", &LoggedStats::keys_examined, ipc::decode::number),
          record::optional("nreturned", &LoggedStats::nreturned, ipc::decode::number),
          record::optional("planSummary", &LoggedStats::plan_summary, ipc::decode::text),
          record::defaulted("hasSortStage", &LoggedStats::has_sort_stage, ipc::decode::boolean),
      }};
  return spec;
}

}  // namespace

ipc::Reply analyze_slow_op_command(ipc::Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto ns = ARG(in.text("ns"));
  auto command = ARG(in.json("command"));
  auto stats = ARG(in.record<LoggedStats>(
      "stats", [](const mg::Json& v) { return ipc::record::decode_record(logged_stats_spec(), v); }));
  auto client = TRY(state::client_by_conn_id(*state, conn_id));
  return ipc::reply(analyze_command(*client, ns, command, stats));
}

}  // namespace mg::analysis
