#include "mongo/write_gate.hpp"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

namespace mg::mongo {

namespace {

thread_local const WriterScope::Named* current_writer = nullptr;

// Commands that change no data.
constexpr std::string_view kReadOnly[] = {
    "hello",
    "isMaster",
    "ismaster",
    "ping",
    "buildInfo",
    "buildinfo",
    "listCollections",
    "listIndexes",
    "listDatabases",
    "find",
    "getMore",
    "count",
    "distinct",
    "collStats",
    "dbStats",
    "dbstats",
    "serverStatus",
    "currentOp",
    "explain",
    "connectionStatus",
    "hostInfo",
    "getLog",
    "getParameter",
    "top",
    "replSetGetStatus",
    "replSetGetConfig",
    "listShards",
    "balancerStatus",
    "getCmdLineOpts",
    "killCursors",
    "killOp",
    "profile",
    "endSessions",
    "validate",
    "dataSize",
    "usersInfo",
    "rolesInfo",
    "connPoolStats",
    "lockInfo",
    "whatsmyuri",
    "saslStart",
    "saslContinue",
    "authenticate",
    "getnonce",
    "logout",
    "features",
    "listCommands",
    "getDefaultRWConcern",
    "shardConnPoolStats",
    "isdbgrid",
    "getShardMap",
    "shardingState",
    "$query",
};

// Commands that write the collection their first value names.
constexpr std::string_view kCollectionWrites[] = {
    "insert",          "update",
    "delete",          "findAndModify",
    "findandmodify",   "drop",
    "create",          "createIndexes",
    "dropIndexes",     "deleteIndexes",
    "collMod",         "compact",
    "convertToCapped", "cloneCollectionAsCapped",
};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::optional<std::string_view> utf8_of(const bson_iter_t& it) {
  if (!BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  std::uint32_t length = 0;
  const char* text = bson_iter_utf8(&it, &length);
  return std::string_view(text, length);
}

// "db.coll" as a target; a text with no dot is a database.
WriteTarget target_of_namespace(std::string_view ns) {
  const auto dot = ns.find('.');
  if (dot == std::string_view::npos) return {std::string(ns), {}};
  return {std::string(ns.substr(0, dot)), std::string(ns.substr(dot + 1))};
}

// The databases an aggregation's $out or $merge stage writes, besides `db`;
// none when it has no such stage.
std::optional<std::vector<WriteTarget>> aggregate_targets(std::string_view db, const bson_t& command) {
  bson_iter_t it;
  bson_iter_t stages;
  if (!bson_iter_init_find(&it, &command, "pipeline") || !BSON_ITER_HOLDS_ARRAY(&it) ||
      !bson_iter_recurse(&it, &stages)) {
    return std::nullopt;
  }
  std::optional<std::vector<WriteTarget>> out;
  while (bson_iter_next(&stages)) {
    bson_iter_t stage;
    if (!BSON_ITER_HOLDS_DOCUMENT(&stages) || !bson_iter_recurse(&stages, &stage) || !bson_iter_next(&stage)) {
      continue;
    }
    const std::string_view key = bson_iter_key(&stage);
    if (key != "$out" && key != "$merge") continue;
    if (!out) out.emplace().push_back({std::string(db), {}});
    bson_iter_t spec;
    bson_iter_t into;
    if (BSON_ITER_HOLDS_DOCUMENT(&stage) && bson_iter_recurse(&stage, &spec)) {
      // {$out: {db, coll}}, {$merge: {into: {db, coll}}}
      if (key == "$merge" && bson_iter_find(&spec, "into") && BSON_ITER_HOLDS_DOCUMENT(&spec) &&
          bson_iter_recurse(&spec, &into)) {
        spec = into;
      }
      if (bson_iter_find(&spec, "db")) {
        if (auto other = utf8_of(spec)) out->push_back({std::string(*other), {}});
      }
    }
  }
  return out;
}

}  // namespace

WriterScope::WriterScope(Writer writer, std::optional<Writer> what, std::optional<CancelToken> token)
    : writer_{writer, what.value_or(writer), std::move(token)}, previous_(std::exchange(current_writer, &writer_)) {}

WriterScope::~WriterScope() { current_writer = previous_; }

std::vector<WriteTarget> command_targets(std::string_view db, const bson_t& command) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &command) || !bson_iter_next(&it)) return {};
  const std::string_view name = bson_iter_key(&it);
  if (listed(kReadOnly, name)) return {};
  if (name == "aggregate") return aggregate_targets(db, command).value_or(std::vector<WriteTarget>{});
  if (name == "dropDatabase") return {{std::string(db), {}}};
  if (name == "renameCollection") {
    std::vector<WriteTarget> out;
    if (auto from = utf8_of(it)) out.push_back(target_of_namespace(*from));
    bson_iter_t to;
    if (bson_iter_init_find(&to, &command, "to")) {
      if (auto ns = utf8_of(to)) out.push_back(target_of_namespace(*ns));
    }
    // A rename whose namespaces cannot be read holds the database it runs on.
    if (out.size() != 2) return {{std::string(db), {}}};
    return out;
  }
  if (listed(kCollectionWrites, name)) {
    if (auto coll = utf8_of(it); coll && !coll->empty()) return {{std::string(db), std::string(*coll)}};
  }
  return {{std::string(db), {}}};
}

Result<GatedWrite> GatedWrite::open(const Lease& lease, std::vector<WriteTarget> targets, Writer writer,
                                    std::uint64_t documents) {
  const WriterScope::Named* scope = current_writer;
  const Writer who = scope != nullptr ? scope->writer : writer;
  const Writer what = scope != nullptr ? scope->what : writer;
  CancelToken token;
  if (scope != nullptr && scope->token) {
    token = *scope->token;
  } else if (const CancelToken* bound = ThreadCancel::current()) {
    token = *bound;
  }
  // A time-series collection's documents go into its buckets: a write
  // there writes the collection the user knows too.
  constexpr std::string_view kBuckets = "system.buckets.";
  for (std::size_t i = 0, n = targets.size(); i < n; ++i) {
    if (targets[i].coll.size() > kBuckets.size() && targets[i].coll.starts_with(kBuckets)) {
      targets.push_back({targets[i].db, targets[i].coll.substr(kBuckets.size())});
    }
  }
  std::sort(targets.begin(), targets.end(),
            [](const WriteTarget& a, const WriteTarget& b) { return std::tie(a.db, a.coll) < std::tie(b.db, b.coll); });
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  // The fences of the client it writes with: its application's.
  WriteFences& fences = *lease.owner().fences();
  for (const WriteTarget& target : targets) TRY(fences.wait_for_fence(target.db, target.coll, who, token));
  GatedWrite write;
  write.gate_ = lease.gate();
  if (write.gate_) write.gate_->set_writing(true);
  const auto closed = lease.owner().closed_flag();
  for (WriteTarget& target : targets) {
    write.holds_.push_back(fences.hold_write(
        FencedNamespace{std::move(target.db), std::move(target.coll), what, documents}, {token, closed}));
  }
  write.uncut_ = std::make_unique<AwaitWriteReply>();
  return write;
}

bool GatedWrite::close(bool ok, const bson_error_t& error) {
  uncut_.reset();
  const bool unknown = !ok && outcome_unknown(gate_.get(), error);
  if (gate_) gate_->set_writing(false);
  for (FenceHold& hold : holds_) {
    if (unknown) {
      hold.leave();
    } else {
      hold.release();
    }
  }
  holds_.clear();
  return unknown;
}

GatedWrite::~GatedWrite() {
  uncut_.reset();
  if (gate_ && !holds_.empty()) gate_->set_writing(false);
  for (FenceHold& hold : holds_) hold.leave();
}

bool outcome_unknown(const ConnectionGate* gate, const bson_error_t& error) {
  const bool network =
      (error.domain == MONGOC_ERROR_STREAM && error.code != MONGOC_ERROR_STREAM_CONNECT &&
       error.code != MONGOC_ERROR_STREAM_NAME_RESOLUTION && error.code != MONGOC_ERROR_STREAM_INVALID_TYPE) ||
      error.domain == MONGOC_ERROR_PROTOCOL;
  if (!network) return false;
  return gate == nullptr || gate->data_sent();
}

}  // namespace mg::mongo
