/*
 * Works out from the raw bytes of a wire message which namespaces it may write, for the door to
 * fence. judge_message reads the length and opcode and picks a reader; the one for compressed
 * messages unpacks and calls judge_message again, while the other two end in view_targets, which
 * goes by the command's first key. A message whose framing cannot be read counts as writing
 * everything. read_handshake works on replies instead and takes the connection's number and
 * process from them. Parsed documents borrow the message's bytes or a scratch buffer, which must
 * outlive them.
 */
#include "mongo/wire_judge.hpp"

#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

namespace mg::mongo {

namespace {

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

// How deep the judge follows operations nested in operations (applyOps).
constexpr int kMostDepth = 8;

// Only read_handshake accepts this opcode. judge_message has no case for it, so there it falls to
// the default and counts as writing everything.
constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpQuery = 2004;
constexpr std::int32_t kOpCompressed = 2012;
constexpr std::int32_t kOpMsg = 2013;
// The most a compressed message may claim to hold: the servers' largest message.
constexpr std::uint32_t kMostUnpacked = 48'000'000 + 16 * 1024;

// The match is exact, case included, which is why the tables carry some commands in two spellings,
// such as "isMaster" and "ismaster".
template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The view points into the document under the iterator, so callers copy it into a std::string
// wherever it must outlast that document.
std::optional<std::string_view> utf8_of(const bson_iter_t& it) {
  if (!BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  std::uint32_t length = 0;
  const char* text = bson_iter_utf8(&it, &length);
  return std::string_view(text, length);
}

// "db.coll" as a target; a text with no dot is a database; "db.$cmd" (a
// command's namespace) the whole database.
WriteTarget target_of_namespace(std::string_view ns) {
  // The split is at the first dot because a collection's name may hold dots itself:
  // "shop.orders.old" gives database "shop" and collection "orders.old".
  const auto dot = ns.find('.');
  if (dot == std::string_view::npos) return {std::string(ns), {}};
  std::string_view coll = ns.substr(dot + 1);
  if (coll == "$cmd") coll = {};
  return {std::string(ns.substr(0, dot)), std::string(coll)};
}

// Every database: what a command writes when the judge cannot tell where.
const WriteTarget kEverything{};

// The fields of a command: its body, and the document sequences sent
// beside it, which stand for arrays of the body.
struct CommandView {
  // Borrowed, and read by for_each_in and view_targets without a null check, so it is set before
  // either is called.
  const bson_t* body = nullptr;
  // (identifier, documents): each document's bytes, or none for one only
  // counted. Bytes rather than `bson_t`s: a `bson_t` asks an alignment
  // that a vector's storage need not give, so one is made where it is read.
  std::vector<std::pair<std::string, std::vector<std::optional<std::span<const std::byte>>>>> sequences;

  // Calls `each` with every document of the array `key`, from the body or
  // a sequence; false when there is no such array.
  template <class F>
  bool for_each_in(const char* key, F&& each) const {
    // The body is searched first, and a sequence is used only when the body has no such array. An
    // element that cannot be read as a document still gets its call, with null, so that callers
    // can count it or notice that something was unreadable.
    bson_iter_t it;
    bson_iter_t items;
    if (bson_iter_init_find(&it, body, key) && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &items)) {
      while (bson_iter_next(&items)) {
        if (!BSON_ITER_HOLDS_DOCUMENT(&items)) {
          each(nullptr);
          continue;
        }
        std::uint32_t len = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_document(&items, &len, &data);
        bson_t doc;
        if (bson_init_static(&doc, data, len)) {
          each(&doc);
        } else {
          each(nullptr);
        }
      }
      return true;
    }
    for (const auto& [id, docs] : sequences) {
      if (id != key) continue;
      for (const auto& bytes : docs) {
        bson_t doc;
        // A document that was only counted has no bytes and arrives here as null too.
        if (bytes && bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size())) {
          each(&doc);
        } else {
          each(nullptr);
        }
      }
      return true;
    }
    return false;
  }
};

// The collection an aggregation stage's `$out` or `$merge` writes.
std::optional<WriteTarget> stage_output(std::string_view db, std::string_view key, const bson_iter_t& stage) {
  // A plain string names a collection in the command's own database. Forms that cannot be read
  // fall back to that whole database, which is wider than the real output but never misses a
  // collection in it.
  if (auto coll = utf8_of(stage)) return WriteTarget{std::string(db), std::string(*coll)};
  bson_iter_t spec;
  if (!BSON_ITER_HOLDS_DOCUMENT(&stage) || !bson_iter_recurse(&stage, &spec)) return WriteTarget{std::string(db), {}};
  // {$merge: {into: "coll" | {db, coll}}}
  if (key == "$merge") {
    bson_iter_t into;
    // bson_iter_find moves `spec` itself, so from here on it stands on "into" and the next lines
    // read that value.
    if (!bson_iter_find(&spec, "into")) return WriteTarget{std::string(db), {}};
    if (auto coll = utf8_of(spec)) return WriteTarget{std::string(db), std::string(*coll)};
    if (!BSON_ITER_HOLDS_DOCUMENT(&spec) || !bson_iter_recurse(&spec, &into)) return WriteTarget{std::string(db), {}};
    // From here `spec` runs over the fields inside "into", so $merge shares the {db, coll} reading
    // below with $out.
    spec = into;
  }
  // {db, coll}
  WriteTarget out{std::string(db), {}};
  // bson_iter_find only moves forward, so each field is looked up on a fresh copy. With {coll:
  // "a", db: "b"}, a search for "coll" that went on from "db" would miss it.
  bson_iter_t field = spec;
  if (bson_iter_find(&field, "db")) {
    if (auto other = utf8_of(field)) out.db = std::string(*other);
  }
  field = spec;
  if (bson_iter_find(&field, "coll")) {
    if (auto coll = utf8_of(field)) out.coll = std::string(*coll);
  }
  return out;
}

std::vector<WriteTarget> aggregate_targets(std::string_view db, const bson_t& command) {
  bson_iter_t it;
  bson_iter_t stages;
  if (!bson_iter_init_find(&it, &command, "pipeline") || !BSON_ITER_HOLDS_ARRAY(&it) ||
      !bson_iter_recurse(&it, &stages)) {
    return {};
  }
  std::vector<WriteTarget> out;
  while (bson_iter_next(&stages)) {
    bson_iter_t stage;
    // The last step moves onto the stage's first key, which is the stage's name. An empty stage
    // has none and is skipped.
    if (!BSON_ITER_HOLDS_DOCUMENT(&stages) || !bson_iter_recurse(&stages, &stage) || !bson_iter_next(&stage)) {
      continue;
    }
    const std::string_view key = bson_iter_key(&stage);
    if (key != "$out" && key != "$merge") continue;
    if (auto target = stage_output(db, key, stage)) out.push_back(std::move(*target));
  }
  return out;
}

// {mapReduce, out: "coll" | {inline: 1} | {replace|merge|reduce: coll, db}}
std::vector<WriteTarget> map_reduce_targets(std::string_view db, const bson_t& command) {
  bson_iter_t out;
  if (!bson_iter_init_find(&out, &command, "out")) return {{std::string(db), {}}};
  if (auto coll = utf8_of(out)) return {{std::string(db), std::string(*coll)}};
  bson_iter_t spec;
  if (!BSON_ITER_HOLDS_DOCUMENT(&out) || !bson_iter_recurse(&out, &spec)) return {{std::string(db), {}}};
  // Starts as the whole database and narrows only if one of the three output keys holds a string.
  // {merge: "totals", db: "stats"} ends as collection "totals" of "stats", whichever key comes
  // first.
  WriteTarget target{std::string(db), {}};
  bool named = false;
  while (bson_iter_next(&spec)) {
    const std::string_view key = bson_iter_key(&spec);
    // Inline results go back in the reply, so nothing is written, whatever other keys were read
    // before this one.
    if (key == "inline") return {};
    if (key == "db") {
      if (auto other = utf8_of(spec)) target.db = std::string(*other);
    } else if (key == "replace" || key == "merge" || key == "reduce") {
      if (auto coll = utf8_of(spec)) {
        target.coll = std::string(*coll);
        named = true;
      }
    }
  }
  if (!named) target.coll.clear();
  return {std::move(target)};
}

// {bulkWrite, ops, nsInfo: [{ns}, ...]}: every namespace it names.
std::vector<WriteTarget> bulk_write_targets(const CommandView& view) {
  std::vector<WriteTarget> out;
  bool readable = true;
  const bool found = view.for_each_in("nsInfo", [&](const bson_t* info) {
    bson_iter_t ns;
    if (info != nullptr && bson_iter_init_find(&ns, info, "ns")) {
      if (auto text = utf8_of(ns)) {
        out.push_back(target_of_namespace(*text));
        return;
      }
    }
    readable = false;
  });
  // One entry that cannot be read spoils the whole list, since the namespace it hides could be
  // any. Repeated namespaces may stay in `out`: the door sorts the targets and drops duplicates.
  if (!found || !readable) return {kEverything};
  return out;
}

// {applyOps: [{op, ns, o}, ...]}: every namespace its operations name,
// those of operations nested in them included.
bool apply_ops_targets(const bson_t& command, int depth, std::vector<WriteTarget>& out) {
  // Depth 0 is the outer command and depths 1 to 8 are nested ones; a ninth nested level gives
  // false. The limit also bounds the recursion on a message built to nest deeply.
  if (depth > kMostDepth) return false;
  bson_iter_t it;
  bson_iter_t ops;
  if (!bson_iter_init_find(&it, &command, "applyOps") || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &ops)) {
    return false;
  }
  while (bson_iter_next(&ops)) {
    bson_iter_t op;
    if (!BSON_ITER_HOLDS_DOCUMENT(&ops) || !bson_iter_recurse(&ops, &op)) return false;
    // "ns" and "o" may come in either order, so each search starts from a copy of `op`. On false,
    // `out` may already hold some targets; view_targets drops them and answers with everything.
    bson_iter_t field = op;
    if (!bson_iter_find(&field, "ns")) return false;
    auto ns = utf8_of(field);
    if (!ns) return false;
    out.push_back(target_of_namespace(*ns));
    field = op;
    if (bson_iter_find(&field, "o") && BSON_ITER_HOLDS_DOCUMENT(&field)) {
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_document(&field, &len, &data);
      bson_t inner;
      if (!bson_init_static(&inner, data, len)) return false;
      bson_iter_t nested;
      // The nested list adds to the same `out`, and its failure fails the outer call too, so a
      // list read only in part is not taken for a full answer.
      if (bson_iter_init_find(&nested, &inner, "applyOps") && !apply_ops_targets(inner, depth + 1, out)) return false;
      // A command in the list ({op: "c", ns: "db.$cmd", o: {...}}) writes
      // what it names in its database: the whole database is fenced above.
    }
  }
  return true;
}

std::vector<WriteTarget> view_targets(std::string_view fallback_db, const CommandView& view) {
  const bson_t& command = *view.body;
  bson_iter_t it;
  // `it` stays on the first field for the rest of the function: its key is the command's name, and
  // its value is what the rename and collection branches read.
  if (!bson_iter_init(&it, &command) || !bson_iter_next(&it)) return {};
  const std::string_view name = bson_iter_key(&it);
  std::string db(fallback_db);
  bson_iter_t named_db;
  // "$db" wins over the fallback. An OP_MSG names its database this way, while a legacy query has
  // it in its namespace, which arrives as `fallback_db`.
  if (bson_iter_init_find(&named_db, &command, "$db")) {
    if (auto text = utf8_of(named_db)) db = std::string(*text);
  }
  if (listed(kReadOnly, name)) return {};
  if (name == "aggregate") return aggregate_targets(db, command);
  if (name == "mapReduce" || name == "mapreduce") return map_reduce_targets(db, command);
  if (name == "bulkWrite") return bulk_write_targets(view);
  if (name == "applyOps") {
    std::vector<WriteTarget> out;
    if (!apply_ops_targets(command, 0, out)) return {kEverything};
    return out;
  }
  if (name == "dropDatabase") return {{db, {}}};
  if (name == "renameCollection") {
    std::vector<WriteTarget> out;
    // Both ends are full namespaces, which may lie in different databases: {renameCollection:
    // "a.x", to: "b.y"} gives {a, x} and {b, y}, and `db` plays no part.
    if (auto from = utf8_of(it)) out.push_back(target_of_namespace(*from));
    bson_iter_t to;
    if (bson_iter_init_find(&to, &command, "to")) {
      if (auto ns = utf8_of(to)) out.push_back(target_of_namespace(*ns));
    }
    // A rename whose namespaces cannot be read may write anywhere.
    if (out.size() != 2) return {kEverything};
    return out;
  }
  if (listed(kCollectionWrites, name)) {
    // A value that is not a string, or is empty, names no collection; the command then falls
    // through to the whole database below.
    if (auto coll = utf8_of(it); coll && !coll->empty()) {
      std::vector<WriteTarget> out{{db, std::string(*coll)}};
      bson_iter_t to;
      if (name == "cloneCollectionAsCapped" && bson_iter_init_find(&to, &command, "toCollection")) {
        if (auto other = utf8_of(to)) out.push_back({db, std::string(*other)});
      }
      return out;
    }
  }
  // Also reached by commands found in neither table. A new command that only reads is therefore
  // fenced on its whole database until it is added to kReadOnly.
  return {{db, {}}};
}

// The message's bytes, read across the pieces it is written in.
class Pieces {
 public:
  // Keeps only a view of the caller's array and of the bytes it points to, so both must outlive
  // this object.
  explicit Pieces(std::span<const std::span<const std::byte>> pieces) : pieces_(pieces) {
    for (const auto& p : pieces_) size_ += p.size();
  }
  std::size_t size() const { return size_; }

  // Copies `len` bytes at `offset` into `out`; false past the end.
  bool copy(std::size_t offset, std::size_t len, void* out) const {
    // Written as a subtraction because `offset + len` could wrap round for huge values and pass
    // the check.
    if (offset > size_ || len > size_ - offset) return false;
    auto* dest = static_cast<std::byte*>(out);
    for (const auto& p : pieces_) {
      if (len == 0) break;
      // Whole pieces before the start are skipped, then the copy runs on from the front of each
      // next piece. With pieces of 10 and 20 bytes, copy(8, 6) takes 2 bytes from the first and 4
      // from the second.
      if (offset >= p.size()) {
        offset -= p.size();
        continue;
      }
      const std::size_t n = std::min(len, p.size() - offset);
      std::memcpy(dest, p.data() + offset, n);
      dest += n;
      len -= n;
      offset = 0;
    }
    return true;
  }

  std::optional<std::int32_t> int32_at(std::size_t offset) const {
    // Read through a copy because the field may lie unaligned or across two pieces; the wire order
    // is little-endian.
    std::uint32_t raw = 0;
    if (!copy(offset, 4, &raw)) return std::nullopt;
    return static_cast<std::int32_t>(BSON_UINT32_FROM_LE(raw));
  }

  // `len` bytes at `offset`, in place when one piece holds them, otherwise
  // copied into `scratch`.
  std::optional<std::span<const std::byte>> range(std::size_t offset, std::size_t len,
                                                  std::vector<std::byte>& scratch) const {
    if (offset > size_ || len > size_ - offset) return std::nullopt;
    std::size_t at = offset;
    for (const auto& p : pieces_) {
      if (at >= p.size()) {
        at -= p.size();
        continue;
      }
      // With pieces of 10 and 20 bytes, range(12, 5) points into the second piece, while range(8,
      // 6) crosses the border and is put together in `scratch`. Such a span lives only as long as
      // `scratch` stays unchanged, so each result kept needs a buffer of its own.
      if (p.size() - at >= len) return p.subspan(at, len);
      break;
    }
    scratch.resize(len);
    copy(offset, len, scratch.data());
    return std::span<const std::byte>(scratch);
  }

 private:
  std::span<const std::span<const std::byte>> pieces_;
  std::size_t size_ = 0;
};

// A BSON document at `offset`, its length read from its first bytes.
std::optional<std::span<const std::byte>> document_at(const Pieces& bytes, std::size_t offset,
                                                      std::vector<std::byte>& scratch) {
  auto len = bytes.int32_at(offset);
  // Five bytes is the smallest BSON document: four of length and the closing zero. The test also
  // stops negative lengths before the cast to size_t.
  if (!len || *len < 5) return std::nullopt;
  return bytes.range(offset, static_cast<std::size_t>(*len), scratch);
}

bool static_bson(std::span<const std::byte> bytes, bson_t& out) {
  // Nothing is copied: `out` reads from `bytes` for as long as it is used.
  return bson_init_static(&out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string retry_key_of(const bson_t& body) {
  bson_iter_t txn;
  bson_iter_t lsid;
  bson_iter_t id;
  // An empty key means that the write carries no retry number or no session id. The door never
  // matches an empty key, so such a message is not taken for a repeat of a refused one.
  if (!bson_iter_init_find(&txn, &body, "txnNumber") || !BSON_ITER_HOLDS_INT64(&txn)) return {};
  if (!bson_iter_init_find(&lsid, &body, "lsid") || !BSON_ITER_HOLDS_DOCUMENT(&lsid) ||
      !bson_iter_recurse(&lsid, &id) || !bson_iter_find(&id, "id") || !BSON_ITER_HOLDS_BINARY(&id)) {
    return {};
  }
  bson_subtype_t subtype{};
  std::uint32_t len = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_binary(&id, &subtype, &len, &data);
  // Raw bytes, not text: the session id followed by the 8 bytes of the number, so a 16-byte id
  // gives a key of 24 bytes. The same write sent again carries the same pair and gives the same
  // key.
  std::string key(reinterpret_cast<const char*>(data), len);
  const std::int64_t number = bson_iter_int64(&txn);
  key.append(reinterpret_cast<const char*>(&number), sizeof number);
  return key;
}

JudgedMessage judge_everything(std::string name = {}) {
  JudgedMessage out;
  out.name = std::move(name);
  out.targets = {kEverything};
  return out;
}

// The body and sequences of an OP_MSG whose header has been read.
JudgedMessage judge_op_msg(const Pieces& bytes, std::size_t length) {
  constexpr std::uint32_t kChecksumPresent = 1U << 0;
  constexpr std::uint32_t kMoreToCome = 1U << 1;
  // The flags follow the 16-byte header, so the sections start at byte 20.
  auto flags_raw = bytes.int32_at(16);
  if (!flags_raw) return judge_everything();
  const auto flags = static_cast<std::uint32_t>(*flags_raw);
  std::size_t end = length;
  if ((flags & kChecksumPresent) != 0) {
    if (end < 4) return judge_everything();
    // The checksum is the message's last 4 bytes and not a section: a message of 100 bytes with
    // the flag set has its sections end at 96.
    end -= 4;
  }
  std::vector<std::byte> body_scratch;
  // Each document gets its own buffer, because the spans kept in `view` may point into it. When
  // the outer vector grows, the inner ones are moved and their storage stays where it is, so those
  // spans hold.
  std::vector<std::vector<std::byte>> sequence_scratch;
  CommandView view;
  bson_t body;
  std::size_t at = 20;
  while (at < end) {
    std::uint8_t kind = 0;
    if (!bytes.copy(at, 1, &kind)) return judge_everything();
    ++at;
    if (kind == 0) {
      auto doc = document_at(bytes, at, body_scratch);
      if (!doc || !static_bson(*doc, body)) return judge_everything();
      view.body = &body;
      at += doc->size();
    } else if (kind == 1) {
      auto size = bytes.int32_at(at);
      // The size counts its own 4 bytes, and the identifier needs at least its closing zero, hence
      // 5. `at` is at most `end` here, so the subtraction cannot wrap.
      if (!size || *size < 5 || static_cast<std::size_t>(*size) > end - at) return judge_everything();
      const std::size_t section_end = at + static_cast<std::size_t>(*size);
      std::string id;
      std::size_t p = at + 4;
      for (char c = 1; p < section_end;) {
        if (!bytes.copy(p++, 1, &c)) return judge_everything();
        if (c == '\0') break;
        id.push_back(c);
      }
      // `docs` refers into the last element of `sequences` and would dangle if that vector grew,
      // so nothing is added to it until this section is done.
      auto& docs =
          view.sequences.emplace_back(std::move(id), std::vector<std::optional<std::span<const std::byte>>>{}).second;
      // An insert's documents are only counted; other sequences (a
      // bulkWrite's namespaces) are read.
      const bool read = view.sequences.back().first != "documents";
      while (p < section_end) {
        auto len = bytes.int32_at(p);
        // Each document must end within its section; otherwise `p` would run past `section_end`
        // into the next section's bytes.
        if (!len || *len < 5 || static_cast<std::size_t>(*len) > section_end - p) return judge_everything();
        if (read) {
          auto& scratch = sequence_scratch.emplace_back();
          auto doc = document_at(bytes, p, scratch);
          // Only tests that the bytes open as a document. The span is what is kept, and
          // for_each_in makes a new bson_t from it.
          bson_t parsed;
          if (!doc || !static_bson(*doc, parsed)) return judge_everything();
          docs.emplace_back(*doc);
        } else {
          docs.emplace_back(std::nullopt);
        }
        p += static_cast<std::size_t>(*len);
      }
      at = section_end;
    } else {
      return judge_everything();
    }
  }
  if (view.body == nullptr) return judge_everything();
  JudgedMessage out;
  bson_iter_t it;
  if (bson_iter_init(&it, &body) && bson_iter_next(&it)) out.name = bson_iter_key(&it);
  // No fallback database is passed, since an OP_MSG carries its own in "$db".
  out.targets = view_targets({}, view);
  // No reply will come to such a message, so the door lets go of its fences as soon as it is sent.
  out.unanswered = (flags & kMoreToCome) != 0;
  out.retry_key = retry_key_of(body);
  if (out.name == "insert") {
    // Counts documents in the body's array or in a sequence alike. Three documents sent in a
    // sequence were stored without bytes, and their three null calls still add 3.
    view.for_each_in("documents", [&](const bson_t*) { ++out.documents; });
  }
  return out;
}

// The legacy handshake: a query of "db.$cmd".
JudgedMessage judge_op_query(const Pieces& bytes, std::size_t length) {
  std::string ns;
  // The namespace starts after the 16-byte header and 4 bytes of flags, and runs to its closing
  // zero.
  std::size_t p = 20;
  for (char c = 1; p < length;) {
    if (!bytes.copy(p++, 1, &c)) return judge_everything();
    if (c == '\0') break;
    ns.push_back(c);
  }
  std::vector<std::byte> scratch;
  // Two 4-byte numbers, how many documents to skip and to return, lie between the namespace and
  // the query. For "admin.$cmd", 10 characters and a zero, `p` ends at 31 and the document starts
  // at 39.
  auto doc = document_at(bytes, p + 8, scratch);
  bson_t query;
  if (!doc || !static_bson(*doc, query)) return judge_everything();
  // A command wrapped as {$query: {...}} is judged by what it wraps.
  bson_iter_t it;
  // Declared outside the block below because `query` becomes a copy of it, and a copied bson_t can
  // still point into the one it came from.
  bson_t inner;
  if (bson_iter_init_find(&it, &query, "$query") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
    std::uint32_t len = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    if (bson_init_static(&inner, data, len)) query = inner;
  }
  JudgedMessage out;
  if (bson_iter_init(&it, &query) && bson_iter_next(&it)) out.name = bson_iter_key(&it);
  const WriteTarget of = target_of_namespace(ns);
  out.targets = command_targets(of.db, query);
  return out;
}

// An OP_COMPRESSED message unpacked, then judged as the message it holds.
JudgedMessage judge_op_compressed(const Pieces& bytes, std::size_t length) {
  // After the header come the original opcode at 16, the unpacked size at 20, the compressor's
  // number at 24 and the packed bytes from 25.
  auto original = bytes.int32_at(16);
  auto unpacked_size = bytes.int32_at(20);
  std::uint8_t compressor = 0;
  // The claimed size is checked before anything is allocated for it, and the length before 25 is
  // subtracted from it.
  if (!original || !unpacked_size || *unpacked_size < 0 || static_cast<std::uint32_t>(*unpacked_size) > kMostUnpacked ||
      !bytes.copy(24, 1, &compressor) || length < 25) {
    return judge_everything();
  }
  std::vector<std::byte> packed_scratch;
  auto packed = bytes.range(25, length - 25, packed_scratch);
  if (!packed) return judge_everything();
  // The message rebuilt: its header with the original opcode, then the
  // unpacked rest.
  std::vector<std::byte> message(16 + static_cast<std::size_t>(*unpacked_size));
  const auto* src = reinterpret_cast<const char*>(packed->data());
  char* dest = reinterpret_cast<char*>(message.data()) + 16;
  std::size_t dest_len = message.size() - 16;
  bool ok = false;
  switch (compressor) {
    case 0:  // noop
      // Whatever the compressor, the result must fill the claimed size exactly. A shorter one
      // would leave zero bytes at the end to be judged as part of the message.
      ok = packed->size() == dest_len;
      if (ok) std::memcpy(dest, src, dest_len);
      break;
    case 1: {  // snappy
      // In and out: the room at `dest` going in, the bytes written coming out. The zlib case uses
      // its `n` the same way.
      std::size_t n = dest_len;
      ok = snappy_uncompress(src, packed->size(), dest, &n) == SNAPPY_OK && n == dest_len;
      break;
    }
    case 2: {  // zlib
      uLongf n = dest_len;
      ok =
          uncompress(reinterpret_cast<Bytef*>(dest), &n, reinterpret_cast<const Bytef*>(src), packed->size()) == Z_OK &&
          n == dest_len;
      break;
    }
    case 3: {  // zstd
      const std::size_t n = ZSTD_decompress(dest, dest_len, src, packed->size());
      ok = ZSTD_isError(n) == 0U && n == dest_len;
      break;
    }
    default:
      break;
  }
  if (!ok) return judge_everything();
  // The unpacked size leaves out the header, so the new length is 16 more: 200 unpacked bytes make
  // a message of 216.
  const auto total = static_cast<std::uint32_t>(message.size());
  const std::uint32_t le_total = BSON_UINT32_TO_LE(total);
  std::memcpy(message.data(), &le_total, 4);
  // Bytes 4 to 11, the two request ids, are taken over as they are.
  bytes.copy(4, 8, message.data() + 4);
  const std::uint32_t le_opcode = BSON_UINT32_TO_LE(static_cast<std::uint32_t>(*original));
  std::memcpy(message.data() + 12, &le_opcode, 4);
  // A compressed message inside another is not followed, so judge_message is entered again at most
  // once per message.
  if (*original == kOpCompressed) return judge_everything();
  const std::span<const std::byte> whole(message);
  return judge_message(std::span<const std::span<const std::byte>>(&whole, 1));
}

}  // namespace

std::vector<WriteTarget> command_targets(std::string_view db, const bson_t& command) {
  CommandView view;
  // There are no sequences here, so a bulkWrite whose "nsInfo" is not in `command` itself is
  // judged to write everything.
  view.body = &command;
  return view_targets(db, view);
}

JudgedMessage judge_message(std::span<const std::span<const std::byte>> pieces) {
  const Pieces bytes(pieces);
  auto length = bytes.int32_at(0);
  auto opcode = bytes.int32_at(12);
  // The length counts the header, so less than 16 is malformed, and more than the bytes at hand
  // means that part of the message is absent. The tests come before the cast, which would turn a
  // negative length into a huge one.
  if (!length || !opcode || *length < 16 || static_cast<std::size_t>(*length) > bytes.size()) {
    return judge_everything();
  }
  const auto len = static_cast<std::size_t>(*length);
  switch (*opcode) {
    case kOpMsg:
      return judge_op_msg(bytes, len);
    case kOpQuery:
      return judge_op_query(bytes, len);
    case kOpCompressed:
      return judge_op_compressed(bytes, len);
    default:
      return judge_everything();
  }
}

Handshake read_handshake(std::span<const std::byte> message) {
  Handshake out;
  const std::span<const std::byte> whole = message;
  const Pieces bytes(std::span<const std::span<const std::byte>>(&whole, 1));
  auto opcode = bytes.int32_at(12);
  if (!opcode) return out;
  std::size_t at = 0;
  if (*opcode == kOpMsg) {
    // Header, flags and the first section's kind byte: the body starts at 21.
    at = 16 + 4 + 1;
  } else if (*opcode == kOpReply) {
    // Header, flags, cursor id, starting position and document count: the first document starts at
    // 36.
    at = 16 + 4 + 8 + 4 + 4;
  } else {
    return out;
  }
  std::vector<std::byte> scratch;
  auto doc = document_at(bytes, at, scratch);
  bson_t reply;
  if (!doc || !static_bson(*doc, reply)) return out;
  bson_iter_t it;
  // The number and the process id are read independently, so a reply may give one without the
  // other. Users of the result test has_connection_id and an empty process_id separately.
  if (bson_iter_init_find(&it, &reply, "connectionId") && BSON_ITER_HOLDS_NUMBER(&it)) {
    out.connection_id = bson_iter_as_int64(&it);
    out.has_connection_id = true;
  }
  bson_iter_t top;
  if (bson_iter_init(&top, &reply) && bson_iter_find_descendant(&top, "topologyVersion.processId", &it) &&
      BSON_ITER_HOLDS_OID(&it)) {
    // An ObjectId is 12 bytes, so 24 hex digits and the closing zero.
    char hex[25];
    bson_oid_to_string(bson_iter_oid(&it), hex);
    out.process_id = hex;
  }
  return out;
}

}  // namespace mg::mongo
