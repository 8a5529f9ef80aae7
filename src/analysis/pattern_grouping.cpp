#include "analysis/pattern_grouping.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "analysis/command_shape.hpp"
#include "analysis/index_suggestion.hpp"
#include "analysis/query_shape.hpp"
#include "bson/extended_json.hpp"
#include "core/json.hpp"
#include "core/name_table.hpp"
#include "monitor/command_structure.hpp"

namespace mg::analysis {
namespace {

constexpr std::size_t kPlansKept = 5;
constexpr double kLowSelectivityDocsPerExecution = 100;
constexpr double kLowSelectivityRatio = 10;
constexpr std::uint64_t kHighLoadExecutions = 10;
constexpr double kHighLoadShare = 0.1;

struct TargetTotals {
  std::string server;
  std::uint64_t executions = 0;
  double total_ms = 0;
};

struct PatternGroup {
  // op, NUL, coll, NUL, shape: what the index finds the group by, and the
  // text the id hashes.
  std::string key;
  std::size_t op_size = 0;
  std::size_t coll_size = 0;
  std::uint64_t id = 0;  // FNV-1a 64 of the key, taken while the key is at hand
  std::uint64_t executions = 0;
  std::uint64_t slow_executions = 0;
  double total_ms = 0;
  double max_ms = 0;
  double docs_examined = 0;
  double keys_examined = 0;
  double returned = 0;
  bool collscan = false;
  bool in_memory_sort = false;
  std::map<std::pair<std::string, std::string>, TargetTotals, std::less<>> targets;  // (connId, db)
  std::set<std::string, std::less<>> apps;
  std::set<std::string, std::less<>> hosts;
  std::set<std::string, std::less<>> plans;
  // The last target added to, which the next operation most often shares.
  const std::pair<std::string, std::string>* last_target_key = nullptr;
  TargetTotals* last_target = nullptr;
  const ObservedOp* sample = nullptr;
};

// FNV-1a 64 of bytes, continuing from `hash`.
std::uint64_t fnv_mix(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;

// FNV-1a 64 of op, NUL, coll, NUL, shape: the number a pattern's id writes.
std::uint64_t pattern_hash(std::string_view op, std::string_view coll, std::string_view shape) {
  std::uint64_t hash = fnv_mix(kFnvBasis, op);
  hash = fnv_mix(hash, std::string_view("\0", 1));
  hash = fnv_mix(hash, coll);
  hash = fnv_mix(hash, std::string_view("\0", 1));
  return fnv_mix(hash, shape);
}

// The hash as 16 lower-case hex digits, written by hand: a formatted print
// cost a twentieth of a large grouping.
std::string id_text(std::uint64_t hash) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (std::size_t i = 16; i-- > 0; hash >>= 4) text[i] = kDigits[hash & 0xF];
  return text;
}

// The command a pattern's sample stands for: a getMore counts as the command
// that opened its cursor.
const mg::Json& sample_command(const monitor::SlowOp& op) {
  if (op.op == "getMore" && !op.originating_command.is_null()) return op.originating_command.tree();
  return op.command.tree();
}

std::optional<PatternSuggestion> suggestion_for(const monitor::SlowOp& sample) {
  const mg::Json& command = sample_command(sample);
  if (!command.is_object()) return std::nullopt;
  auto doc = bson::from_json(command);
  if (!doc) return std::nullopt;
  auto normalized = normalize_command(*doc);
  if (!normalized) return std::nullopt;
  const bson::Document keys = suggest_index_for_command(*normalized);
  if (keys.empty()) return std::nullopt;
  return PatternSuggestion{bson::to_json_text(keys, bson::JsonMode::relaxed), format_index_keys(keys),
                           index_name_from_directions(keys)};
}

// A logged command copied as its text: its tree, when one was parsed, is
// parsed again from the text only if someone asks for it, rather than
// copied node by node for every pattern.
monitor::LoggedCommand command_copy(const monitor::LoggedCommand& command) {
  if (command.is_null()) return {};
  return monitor::LoggedCommand::from_text(command.text());
}

void copy_sample(const monitor::SlowOp& from, monitor::SlowOp& to) {
  to.t = from.t;
  to.ns = from.ns;
  to.op = from.op;
  to.duration_ms = from.duration_ms;
  to.plan_summary = from.plan_summary;
  to.docs_examined = from.docs_examined;
  to.keys_examined = from.keys_examined;
  to.nreturned = from.nreturned;
  to.app_name = from.app_name;
  to.client = from.client;
  to.command = command_copy(from.command);
  to.has_sort_stage = from.has_sort_stage;
  to.query_shape_hash = from.query_shape_hash;
  to.originating_command = command_copy(from.originating_command);
  to.sampled = from.sampled;
  to.structure_key = from.structure_key;
  to.line_key = from.line_key;
}

// Fills `p`, a pattern made in its place in the list, from its group.
void classify_pattern(PatternGroup& group, double grand_total, std::uint64_t id, QueryPattern& p) {
  if (group.collscan) p.reasons.emplace_back("collscan");
  if (group.in_memory_sort) p.reasons.emplace_back("inMemorySort");
  const double per_execution = group.docs_examined / static_cast<double>(group.executions);
  if (!group.collscan && per_execution >= kLowSelectivityDocsPerExecution &&
      group.docs_examined > kLowSelectivityRatio * std::max(group.returned, 1.0)) {
    p.reasons.emplace_back("lowSelectivity");
  }
  if (group.executions >= kHighLoadExecutions && grand_total > 0 && group.total_ms / grand_total >= kHighLoadShare) {
    p.reasons.emplace_back("highLoad");
  }
  p.kind = group.slow_executions > 0 ? "slow" : !p.reasons.empty() ? "fastImprovable" : "ok";
  // An index helps scans, sorts and poor selectivity; load alone gets none.
  if (group.collscan || group.in_memory_sort || std::ranges::find(p.reasons, "lowSelectivity") != p.reasons.end()) {
    p.suggestion = suggestion_for(group.sample->op);
  }
  std::set<std::string_view> servers;
  for (const auto& [key, totals] : group.targets) {
    p.databases.push_back(
        {key.first, totals.server, key.second, totals.executions, totals.total_ms, std::nullopt, false});
    servers.insert(key.first);
  }
  p.db_count = p.databases.size();
  p.server_count = servers.size();
  p.apps.assign(group.apps.begin(), group.apps.end());
  p.hosts.assign(group.hosts.begin(), group.hosts.end());
  p.plans.assign(group.plans.begin(), group.plans.end());
  p.id = id_text(id);
  const std::string_view key = group.key;
  p.op = key.substr(0, group.op_size);
  p.coll = key.substr(group.op_size + 1, group.coll_size);
  p.shape = key.substr(group.op_size + group.coll_size + 2);
  p.executions = group.executions;
  p.slow_executions = group.slow_executions;
  p.total_ms = group.total_ms;
  p.avg_ms = group.total_ms / static_cast<double>(group.executions);
  p.max_ms = group.max_ms;
  p.docs_examined = group.docs_examined;
  p.keys_examined = group.keys_examined;
  p.returned = group.returned;
  copy_sample(group.sample->op, p.sample);
  p.sample_conn_id = group.sample->conn_id;
}

// Inserts `text` into `set` unless it is there (no copy made for a hit).
void insert_text(std::set<std::string, std::less<>>& set, std::string_view text) {
  if (auto it = set.lower_bound(text); it == set.end() || *it != text) set.emplace_hint(it, text);
}

// The host part of a client address, as client_host, without a copy.
std::string_view client_host_view(std::string_view client) {
  if (client.starts_with('[')) {
    const auto end = client.find(']');
    return client.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  }
  const auto colon = client.find(':');
  if (colon != std::string_view::npos && client.find(':', colon + 1) == std::string_view::npos) {
    const std::string_view port = client.substr(colon + 1);
    if (std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return client.substr(0, colon);
  }
  return client;
}

TargetTotals& target_of(PatternGroup& group, const ObservedOp& observed, std::string_view db) {
  if (group.last_target && group.last_target_key->first == observed.conn_id && group.last_target_key->second == db) {
    return *group.last_target;
  }
  auto [target, created] = group.targets.try_emplace({observed.conn_id, std::string(db)});
  if (created) target->second.server = observed.name;
  group.last_target_key = &target->first;
  group.last_target = &target->second;
  return target->second;
}

void add_operation(PatternGroup& group, const ObservedOp& observed, std::string_view db) {
  const monitor::SlowOp& op = observed.op;
  const double d = op.duration_ms;
  ++group.executions;
  if (d >= observed.slow_threshold_ms) ++group.slow_executions;  // NaN on either side fails
  group.total_ms += d;
  group.docs_examined += op.docs_examined.value_or(0);
  group.keys_examined += op.keys_examined.value_or(0);
  group.returned += op.nreturned.value_or(0);
  // Looked for only until the group has met one.
  if (!group.collscan && op.plan_summary.find("COLLSCAN") != std::string::npos) group.collscan = true;
  if (op.has_sort_stage) group.in_memory_sort = true;
  TargetTotals& target = target_of(group, observed, db);
  ++target.executions;
  target.total_ms += d;
  if (!op.app_name.empty()) insert_text(group.apps, op.app_name);
  if (!op.client.empty()) insert_text(group.hosts, client_host_view(op.client));
  if (!op.plan_summary.empty() && group.plans.size() < kPlansKept) insert_text(group.plans, op.plan_summary);
  if (d > group.max_ms) group.max_ms = d;  // a NaN leaves it
  if (!group.sample || d > group.sample->op.duration_ms) group.sample = &observed;
}

constexpr std::size_t kLeftOut = static_cast<std::size_t>(-1);

void prefetch_lines(const void* at, std::size_t bytes) {
  const char* first = static_cast<const char*>(at);
  for (std::size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(first + offset);
}

void prefetch_group(const PatternGroup& group) { prefetch_lines(&group, sizeof group); }

// What classify_pattern reads through the group, in two steps, each asked
// for only once what it is found through has come: the sample, then the
// sample's command text and the group's first target and key.
void prefetch_sample(const PatternGroup& group) {
  if (group.sample != nullptr) prefetch_lines(group.sample, sizeof *group.sample);
}

void prefetch_sample_parts(const PatternGroup& group) {
  if (group.sample != nullptr) __builtin_prefetch(group.sample->op.command.text().data());
  if (!group.targets.empty()) __builtin_prefetch(&*group.targets.begin());
  __builtin_prefetch(group.key.data());
}

// Asks memory for what a walk of `value` reads `level` steps of pointers
// below it: 0 the list or text `value` points to, 1 that list's members,
// 2 the lists they point to, and so on. The steps above are read, and
// should have come by now.
void prefetch_json(const mg::Json& value, int level) {
  const auto prefetch_list = [level](const auto& list, const auto& value_of) {
    if (level == 0) {
      __builtin_prefetch(&list);
    } else if (level == 1) {
      prefetch_lines(list.data(), list.size() * sizeof *list.data());
    } else {
      for (const auto& item : list) prefetch_json(*value_of(item), level - 2);
    }
  };
  if (value.is_object()) {
    prefetch_list(value.get_ref<const mg::Json::object_t&>(), [](const auto& member) { return &member.second; });
  } else if (value.is_array()) {
    prefetch_list(value.get_ref<const mg::Json::array_t&>(), [](const mg::Json& item) { return &item; });
  } else if (value.is_string() && level == 0) {
    __builtin_prefetch(&value.get_ref<const std::string&>());
  }
}

// The texts add_operation reads of an operation, which a long one keeps
// apart from it.
void prefetch_texts(const ObservedOp& observed) {
  __builtin_prefetch(observed.op.plan_summary.data());
  __builtin_prefetch(observed.op.app_name.data());
  __builtin_prefetch(observed.op.client.data());
}

// How many operations ahead their texts are asked for.
constexpr std::size_t kTextsAhead = 4;

// The command whose structure an operation without a structure key is
// grouped by, when its tree is at hand.
const mg::Json* walked_tree(const monitor::SlowOp& op) {
  if (op.structure_key) return nullptr;
  if (op.op == "getMore" && !op.originating_command.is_null()) return op.originating_command.parsed_tree();
  return op.command.parsed_tree();
}

// The trees of the operations ahead whose structures are still to find,
// asked of memory a step at a time: the tree of the operation kSteps + 1
// ahead gets its root asked for, and each operation nearer asks for the
// next step of its tree, so that a walk finds the upper levels of its tree
// come rather than waiting on each in turn.
class TreesAhead {
 public:
  static constexpr std::size_t kSteps = 6;

  // Called before the operation at `at` (and the structure of the one
  // after it) is looked at.
  void prefetch(const std::vector<ObservedOp>& ops, std::size_t at) {
    const std::size_t farthest = at + kSteps + 1;
    const mg::Json* tree = farthest < ops.size() ? walked_tree(ops[farthest].op) : nullptr;
    const mg::Json*& slot = trees_[farthest % kRing];
    held_ += static_cast<int>(tree != nullptr) - static_cast<int>(slot != nullptr);
    slot = tree;
    if (tree != nullptr) __builtin_prefetch(tree);
    // Operations that carry their structure key (as the log reader sets
    // it) have no tree to walk: nothing more to ask.
    if (held_ == 0) return;
    for (std::size_t ahead = 2; ahead <= kSteps; ++ahead) {
      if (const mg::Json* near = trees_[(at + ahead) % kRing]) prefetch_json(*near, static_cast<int>(kSteps - ahead));
    }
  }

 private:
  static constexpr std::size_t kRing = 8;
  static_assert(kRing > kSteps);
  std::array<const mg::Json*, kRing> trees_{};
  int held_ = 0;  // trees in trees_
};

// Groups in blocks of a fixed size that never move once made.
class GroupBlocks {
 public:
  static constexpr std::size_t kPerBlock = 64;

  PatternGroup& operator[](std::size_t at) { return blocks_[at / kPerBlock][at % kPerBlock]; }
  const PatternGroup& operator[](std::size_t at) const { return blocks_[at / kPerBlock][at % kPerBlock]; }
  std::size_t size() const { return size_; }

  PatternGroup& emplace_back() {
    if (size_ == blocks_.size() * kPerBlock) blocks_.push_back(std::make_unique<PatternGroup[]>(kPerBlock));
    return (*this)[size_++];
  }

 private:
  std::vector<std::unique_ptr<PatternGroup[]>> blocks_;
  std::size_t size_ = 0;
};

// The group of each structure key met, or kLeftOut: open addressing over
// the keys themselves, which are already hashes under the process's own key
// (monitor/command_structure.hpp), 16 bytes a structure and no allocation
// per structure.
class StructureIndex {
 public:
  // The group recorded for `key` (kLeftOut included), or none.
  std::optional<std::size_t> find(std::uint64_t key) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = spread(key) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.group == kEmpty) return std::nullopt;
      if (slot.key == key) return slot.group == kLeftOutSlot ? kLeftOut : slot.group;
    }
  }

  // Asks memory for the slot where `key` is looked for first.
  void prefetch(std::uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[spread(key) & mask_]);
  }

  // Records `group` (or kLeftOut) for `key`, which find did not know.
  void add(std::uint64_t key, std::size_t group) {
    if (group != kLeftOut && group >= kLeftOutSlot) throw std::length_error("too many patterns");
    if (2 * (size_ + 1) > slots_.size()) grow();
    place({key, group == kLeftOut ? kLeftOutSlot : static_cast<std::uint32_t>(group)});
    ++size_;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kLeftOutSlot = 0xFFFFFFFEu;

  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t group = kEmpty;
  };

  static std::uint64_t spread(std::uint64_t key) { return key ^ (key >> 29); }

  void place(const Slot& slot) {
    std::size_t i = spread(slot.key) & mask_;
    while (slots_[i].group != kEmpty) i = (i + 1) & mask_;
    slots_[i] = slot;
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.group != kEmpty) place(slot);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

std::string client_host(std::string_view client) { return std::string(client_host_view(client)); }

std::string pattern_id(std::string_view op, std::string_view coll, std::string_view shape) {
  return id_text(pattern_hash(op, coll, shape));
}

std::vector<QueryPattern> group_query_patterns(const std::vector<ObservedOp>& ops) {
  // Groups in order of first appearance, in blocks that never move (a
  // group holds maps and sets that a growing vector would move again and
  // again), found by their key through an index of positions.
  GroupBlocks groups;
  NamePositions index;
  auto key_at = [&groups](std::size_t at) -> std::string_view { return groups[at].key; };
  // Operations of one structure share their shape, which is built once per
  // structure: structural hash -> group, or kLeftOut.
  StructureIndex by_structure;
  std::string key;
  const auto structure_of = [](const monitor::SlowOp& op) -> std::optional<std::uint64_t> {
    if (op.structure_key) return op.structure_key;
    return monitor::command_structure_key(op.op, op.command.tree(),
                                          op.originating_command.is_null() ? nullptr : &op.originating_command.tree());
  };
  // Each operation's structure is found one operation ahead, and its slot
  // asked of memory, so that a large index's wait overlaps the work on the
  // operation before.
  TreesAhead trees_ahead;
  std::optional<std::uint64_t> next_structure = ops.empty() ? std::nullopt : structure_of(ops.front().op);
  for (std::size_t at = 0; at < ops.size(); ++at) {
    const ObservedOp& observed = ops[at];
    const monitor::SlowOp& op = observed.op;
    const std::optional<std::uint64_t> structure = next_structure;
    trees_ahead.prefetch(ops, at);
    if (at + kTextsAhead < ops.size()) prefetch_texts(ops[at + kTextsAhead]);
    if (at + 1 < ops.size()) {
      next_structure = structure_of(ops[at + 1].op);
      if (next_structure) by_structure.prefetch(*next_structure);
    }
    // The commands' trees are parsed only when a structure is met first.
    auto origin = [&op]() -> const mg::Json* {
      return op.originating_command.is_null() ? nullptr : &op.originating_command.tree();
    };
    std::size_t slot = kLeftOut;
    if (const std::optional<std::size_t> known = structure ? by_structure.find(*structure) : std::nullopt) {
      slot = *known;
    } else {
      if (auto shape = command_shape(op.op, op.command.tree(), origin())) {
        key.clear();
        key.append(shape->op).push_back('\0');
        key.append(shape->coll).push_back('\0');
        key.append(shape->shape);
        slot = index.find_or_add(key, groups.size(), key_at);
        if (slot == groups.size()) {
          PatternGroup& group = groups.emplace_back();
          group.key = key;
          group.op_size = shape->op.size();
          group.coll_size = shape->coll.size();
          group.id = fnv_mix(kFnvBasis, key);
        }
      }
      if (structure) by_structure.add(*structure, slot);
    }
    if (slot == kLeftOut) continue;
    const std::string_view ns = op.ns;
    add_operation(groups[slot], observed, ns.substr(0, ns.find('.')));
  }
  double grand_total = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) grand_total += groups[i].total_ms;
  // The order is found on a small record per pattern, and each pattern is
  // then made in its place: sorting the patterns themselves would move
  // hundreds of bytes each, log n times over, which is what a large
  // capture's grouping spent most of its time on. The id's text is its
  // number in fixed-width hex, so the numbers sort as the texts do.
  struct Place {
    double total_ms;
    std::uint64_t id;
    std::size_t group;
  };
  std::vector<Place> order;
  order.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    order.push_back({groups[i].total_ms, groups[i].id, i});
  }
  std::ranges::sort(order, [](const Place& a, const Place& b) {
    if (auto by_time = std::strong_order(b.total_ms, a.total_ms); by_time != 0) return by_time < 0;
    return a.id != b.id ? a.id < b.id : a.group < b.group;
  });
  std::vector<QueryPattern> patterns;
  patterns.reserve(groups.size());
  // The groups are met in the order of their totals, not where they lie:
  // each is asked of memory some patterns ahead, its sample later and what
  // the sample leads to later still, so that the waits overlap instead of
  // coming one after another, and no step waits for the one before it.
  constexpr std::size_t kGroupAhead = 12;
  constexpr std::size_t kSampleAhead = 8;
  constexpr std::size_t kPartsAhead = 4;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kGroupAhead < order.size()) prefetch_group(groups[order[i + kGroupAhead].group]);
    if (i + kSampleAhead < order.size()) prefetch_sample(groups[order[i + kSampleAhead].group]);
    if (i + kPartsAhead < order.size()) prefetch_sample_parts(groups[order[i + kPartsAhead].group]);
    classify_pattern(groups[order[i].group], grand_total, order[i].id, patterns.emplace_back());
  }
  return patterns;
}

const ipc::ReplySpec<PatternDatabase>& reply_spec(std::type_identity<PatternDatabase>) {
  using namespace ipc::replies;
  using T = PatternDatabase;
  static const ipc::ReplySpec<T> spec{
      "PatternDatabase",
      {field("connId", &T::conn_id), field("server", &T::server), field("db", &T::db),
       field("executions", &T::executions), finite("totalMs", &T::total_ms), field("existingIndex", &T::existing_index),
       field("indexCheckFailed", &T::index_check_failed)}};
  return spec;
}

PatternDatabase json_sample(std::type_identity<PatternDatabase>) {
  return {"c1", "db1:27017", "shop", 4, 1000, "sku_1", true};
}

const ipc::ReplySpec<PatternSuggestion>& reply_spec(std::type_identity<PatternSuggestion>) {
  using namespace ipc::replies;
  using S = PatternSuggestion;
  static const ipc::ReplySpec<S> spec{
      "PatternSuggestion", {field("keys", &S::keys), field("keysText", &S::keys_text), field("name", &S::name)}};
  return spec;
}

PatternSuggestion json_sample(std::type_identity<PatternSuggestion>) { return {R"({"sku":1})", "{ sku: 1 }", "sku_1"}; }

const ipc::ReplySpec<QueryPattern>& reply_spec(std::type_identity<QueryPattern>) {
  using namespace ipc::replies;
  using ipc::shape::list, ipc::shape::texts;
  using P = QueryPattern;
  static const ipc::ReplySpec<P> spec{
      "QueryPattern",
      {field("id", &P::id), field("op", &P::op), field("coll", &P::coll), field("shape", &P::shape),
       field("kind", &P::kind, texts({"slow", "fastImprovable", "ok"})),
       field("reasons", &P::reasons, list(texts({"collscan", "inMemorySort", "lowSelectivity", "highLoad"}))),
       field("executions", &P::executions), field("slowExecutions", &P::slow_executions),
       finite("totalMs", &P::total_ms), finite("avgMs", &P::avg_ms), finite("maxMs", &P::max_ms),
       finite("docsExamined", &P::docs_examined), finite("keysExamined", &P::keys_examined),
       finite("returned", &P::returned), field("databases", &P::databases), field("dbCount", &P::db_count),
       field("serverCount", &P::server_count), field("apps", &P::apps), field("hosts", &P::hosts),
       field("plans", &P::plans), field("suggestion", &P::suggestion),
       // The slowest run seen, as the monitor writes a slow operation.
       field("sample", &P::sample), field("sampleConnId", &P::sample_conn_id)}};
  return spec;
}

QueryPattern json_sample(std::type_identity<QueryPattern>) {
  QueryPattern pattern;
  pattern.id = "0123456789abcdef";
  pattern.op = "find";
  pattern.coll = "orders";
  pattern.shape = R"({"sku":"?"})";
  pattern.kind = "slow";
  pattern.reasons = {"collscan"};
  pattern.executions = 4;
  pattern.slow_executions = 2;
  pattern.total_ms = pattern.max_ms = 1000;
  pattern.avg_ms = 250;
  pattern.docs_examined = 4000;
  pattern.returned = 4;
  pattern.databases = {json_sample(std::type_identity<PatternDatabase>{})};
  pattern.db_count = pattern.server_count = 1;
  pattern.apps = {"app"};
  pattern.hosts = {"127.0.0.1"};
  pattern.plans = {"COLLSCAN"};
  pattern.suggestion = json_sample(std::type_identity<PatternSuggestion>{});
  // The slowest run seen, as the monitor logged it.
  monitor::SlowOp& op = pattern.sample;
  op.t = "2026-01-01T10:00:00.000+00:00";
  op.ns = "shop.orders";
  op.op = "find";
  op.duration_ms = 400;
  op.plan_summary = "COLLSCAN";
  op.docs_examined = 1000;
  op.nreturned = 1;
  pattern.sample_conn_id = "c1";
  return pattern;
}

}  // namespace mg::analysis
