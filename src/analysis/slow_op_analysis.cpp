#include "analysis/slow_op_analysis.hpp"

#include <bson/bson.h>
#include "analysis/handlers.hpp"
#include "core/json.hpp"
#include "ipc/error_shape.hpp"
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
// The finding of an index listing the server cut short.
constexpr std::string_view kPartialListing = "an.indexListPartial";
// How long the explain and the index listing wait for the driver to find a
// server it took for down (its check takes a fraction of a second).
constexpr std::chrono::milliseconds kSecondLook{1000};
// A collection holds at most 64 indexes: more batches than this are no
// listing of ours.
constexpr std::size_t kMaxIndexBatches = 64;
// The server's time limit of the explain (which only plans) and of the
// index listing: a server that takes longer ends them.
constexpr std::int64_t kServerTimeLimitMs = 60000;

mg::Json document_or_null(const std::optional<bson::Document>& doc) {
  return doc ? bson::to_json(*doc, bson::JsonMode::relaxed) : mg::Json();
}

Analysis not_analysable(mongo::Client& client, bson::DocumentView command, std::string db, std::string coll,
                        const LoggedStats& stats) {
  Analysis a;
  auto first = bson::elements(command).begin();
  if (first != std::default_sentinel) a.op = std::string(bson::key_of(*first));
  const auto listing = fetch_index_keys(client, db, coll);
  a.findings.push_back(Finding("an.notAnalyzable", "info").with_text("op", a.op));
  if (a.op == "insert" && listing.indexes.size() >= kManyIndexes) {
    a.findings.push_back(Finding("an.manyIndexesWrite", "info").with_count("n", listing.indexes.size()));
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

const ipc::ReplySpec<Analysis>& reply_spec(std::type_identity<Analysis>) {
  using namespace ipc::replies;
  using ipc::shape::json, ipc::shape::map, ipc::shape::nullable, ipc::shape::texts;
  using A = Analysis;
  // Documents as relaxed Extended JSON.
  auto document = [](std::string_view key, std::optional<bson::Document> A::*member) {
    return computed(key, nullable(map(json())), [member](const A& a) { return document_or_null(a.*member); });
  };
  static const ipc::ReplySpec<A> spec{
      "Analysis",
      {field("op", &A::op), field("db", &A::db), field("coll", &A::coll),
       field("verdict", &A::verdict, texts({"good", "warn", "bad", "na", "unknown"})),
       field("indexUsed", &A::index_used), document("indexUsedKeys", &A::index_used_keys),
       field("planStages", &A::plan_stages), field("docsExamined", &A::docs_examined),
       field("keysExamined", &A::keys_examined), field("returned", &A::returned), field("findings", &A::findings),
       field("suggestion", &A::suggestion), document("filter", &A::filter), document("sort", &A::sort),
       document("explain", &A::explain), field("explainError", &A::explain_error)}};
  return spec;
}

namespace {

bson::Document sample_document(std::string_view text) {
  auto doc = bson::from_json(mg::Json::parse(text));
  return doc ? std::move(*doc) : bson::Document();
}

}  // namespace

Analysis json_sample(std::type_identity<Analysis>) {
  Analysis a;
  a.op = "find";
  a.db = "shop";
  a.coll = "orders";
  a.verdict = "bad";
  a.index_used = "sku_1";
  a.index_used_keys = sample_document(R"({"sku": 1})");
  a.plan_stages = {"FETCH", "IXSCAN"};
  a.docs_examined = 1000;
  a.keys_examined = 1000;
  a.returned = 3;
  a.findings = {Finding("an.lowSelectivity", "warn")
                    .with_integer("docs", 1000)
                    .with_integer("ratio", 333)
                    .with_integer("returned", 3)};
  a.suggestion = json_sample(std::type_identity<IndexSuggestion>{});
  a.filter = sample_document(R"({"sku": "A1", "qty": {"$gt": 0}})");
  a.sort = sample_document(R"({"qty": -1})");
  a.explain = sample_document(R"({"queryPlanner": {"winningPlan": {"stage": "FETCH"}}})");
  a.explain_error = AppError("conn.notConnected");
  return a;
}

IndexListing fetch_index_keys(mongo::Client& client, std::string_view db, std::string_view coll) {
  IndexListing listing;
  std::vector<IndexKeys>& keys = listing.indexes;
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
                                                                             : bson::Document(),
                      std::nullopt});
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
  auto reply = monitor::run_monitoring_command(client, db, command.get(), kSecondLook, *real_clock());
  if (!reply) return {};
  add_batch(*reply, "cursor.firstBatch");
  // Every batch of the cursor, however the server splits them.
  std::int64_t id = cursor_id(*reply);
  for (std::size_t batches = 0; id != 0 && batches < kMaxIndexBatches; ++batches) {
    bson::Document more;
    bson_append_int64(more.mutable_get(), "getMore", -1, id);
    bson_append_utf8(more.mutable_get(), "collection", -1, coll.data(), static_cast<int>(coll.size()));
    auto next = monitor::run_monitoring_command(client, db, more.get());
    if (!next) {
      // What the earlier batches named still exists.
      listing.partial = true;
      return listing;
    }
    add_batch(*next, "cursor.nextBatch");
    id = cursor_id(*next);
  }
  // A cursor still open after the most batches a listing takes.
  listing.partial = id != 0;
  return listing;
}

namespace {

// Adds to `indexes` since when the server keeps each one's statistics
// ($indexStats "accesses.since").
void add_index_times(mongo::Client& client, std::string_view db, std::string_view coll,
                     std::vector<IndexKeys>& indexes) {
  bson::Document command;
  bson_append_utf8(command.mutable_get(), "aggregate", -1, coll.data(), static_cast<int>(coll.size()));
  bson_t pipeline;
  bson_t stage;
  bson_t empty;
  bson_append_array_begin(command.mutable_get(), "pipeline", -1, &pipeline);
  bson_append_document_begin(&pipeline, "0", -1, &stage);
  bson_append_document_begin(&stage, "$indexStats", -1, &empty);
  bson_append_document_end(&stage, &empty);
  bson_append_document_end(&pipeline, &stage);
  bson_append_array_end(command.mutable_get(), &pipeline);
  bson_t cursor;
  bson_append_document_begin(command.mutable_get(), "cursor", -1, &cursor);
  bson_append_document_end(command.mutable_get(), &cursor);
  // A server without index statistics (or a user without the right to
  // them) leaves the times unknown.
  auto reply = monitor::run_monitoring_command(client, db, command.get());
  if (!reply) return;
  auto batch = monitor::get_path(*reply, "cursor.firstBatch");
  if (!batch || !BSON_ITER_HOLDS_ARRAY(&*batch)) return;
  auto entries = bson::child_of(*batch);
  if (!entries) return;
  for (const bson_iter_t& element : bson::elements(*entries)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&element)) continue;
    auto entry = bson::child_of(element);
    if (!entry) continue;
    auto name = monitor::string_at(*entry, "name");
    auto since = monitor::get_path(*entry, "accesses.since");
    if (!name || !since || !BSON_ITER_HOLDS_DATE_TIME(&*since)) continue;
    for (IndexKeys& index : indexes) {
      if (index.name == *name) index.since_ms = bson_iter_date_time(&*since);
    }
  }
}

}  // namespace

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
  // A server known to be away fails the analysis within the driver's second
  // look, as it fails the monitor's readings: neither the plan nor the
  // indexes could be read.
  auto explained = monitor::run_monitoring_command(client, db, explain_command.get(), kSecondLook, *real_clock());
  if (!explained && explained.error().detail() == monitor::kNoServerUp) return std::unexpected(explained.error());
  if (explained && !explain_reply_readable(explained->view())) {
    // Read as no plan: the findings then come from the logged figures.
    a.explain_error = AppError("other").with_detail("the explain reply is nested too deeply to read");
  } else if (explained) {
    a.explain = std::move(*explained);
  } else {
    a.explain_error = std::move(explained.error());
  }
  auto listing = fetch_index_keys(client, db, coll);
  // Whether an index came after the logged run needs the index's age.
  if (!stats.logged_at.empty() && !listing.indexes.empty()) add_index_times(client, db, coll, listing.indexes);
  std::optional<bson::DocumentView> reply;
  if (a.explain) reply = a.explain->view();
  PlanFindings judged = analyze_plan(*normalized, stats, reply, listing.indexes);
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
  // The advice rests on the indexes read; the user learns that some may be
  // missing from them.
  if (listing.partial) a.findings.push_back(Finding(std::string(kPartialListing), "info"));
  a.suggestion = std::move(judged.suggestion);
  a.filter = std::move(normalized->filter);
  a.sort = std::move(normalized->sort);
  return a;
}

namespace {

// The logged statistics: an object, or an array of four to six values in
// declaration order (hasSortStage and the time may be left off).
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
          record::defaulted("t", &LoggedStats::logged_at, ipc::decode::text),
      }};
  return spec;
}

}  // namespace

const ipc::record::RecordSpec<AnalyzeSlowOpArgs>& record_spec(std::type_identity<AnalyzeSlowOpArgs>) {
  namespace record = ipc::record;
  static const record::RecordSpec<AnalyzeSlowOpArgs> spec{
      "AnalyzeSlowOpArgs",
      {
          record::required("connId", &AnalyzeSlowOpArgs::conn_id, ipc::decode::text),
          record::required("ns", &AnalyzeSlowOpArgs::ns, ipc::decode::text),
          record::required("command", &AnalyzeSlowOpArgs::command, ipc::decode::any),
          record::required("stats", &AnalyzeSlowOpArgs::stats, record::decoder(logged_stats_spec())),
      }};
  return spec;
}

ipc::Answer<Analysis> analyze_slow_op_command(ipc::Invocation& in, const AnalyzeSlowOpArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto client = TRY(state::client_by_conn_id(*state, args.conn_id));
  return analyze_command(*client, args.ns, args.command, args.stats);
}

}  // namespace mg::analysis
