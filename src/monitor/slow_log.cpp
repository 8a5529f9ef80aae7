/*
 * Turns slow-query log lines into operations. read_slow_log_lines walks the "log" array of a
 * reply, hashes each candidate line and asks the caller whether it is known before any parsing is
 * paid for. parse_slow_query_log_line then reads the line's text: read_entry takes the line's own
 * members and read_attr those of "attr", both filling one LineFields from which the SlowOp is
 * built. A refused line yields nothing, and the walk goes on to the next.
 */
#include "monitor/slow_log.hpp"

#include <bson/bson.h>

#include <span>
#include <string>

#include "bson/elements.hpp"
#include "core/name_hash.hpp"
#include "core/siphash.hpp"
#include "core/utf8.hpp"
#include "monitor/command_structure.hpp"
#include "monitor/reply_reading.hpp"
#include "monitor/slow_log_reader.hpp"
#include "monitor/slow_log_structure_key.hpp"

namespace mg::monitor {

using Json = mg::Json;

namespace {

// What a slow-query line gives, read straight from its text.
struct LineFields {
  bool slow_query = false;
  bool has_attr = false;
  std::optional<bool> from_user_connection;
  std::string t;
  std::string type, ns, plan_summary, app_name, remote;
  std::optional<double> duration_ms, docs_examined, keys_examined, nreturned;
  bool has_sort_stage = false;
  bool has_query_shape_hash = false;
  std::optional<std::string> query_shape_hash, query_hash;
  CommandRead command;
  bool has_originating_command = false;
  CommandRead originating_command;
};

// The members of a line's "attr" object that the operation takes.
bool read_attr(LogLineReader& in, LineFields& f) {
  in.skip_ws();
  if (in.at_end() || in.peek() != '{') return in.skip_value(1);
  return in.read_members([&](std::string_view key) {
    if (key == "command") return read_logged_command(in, f.command, false);
    if (key == "originatingCommand") {
      f.has_originating_command = true;
      return read_logged_command(in, f.originating_command, true);
    }
    if (key == "type") return in.read_text_or_skip(f.type);
    if (key == "ns") return in.read_text_or_skip(f.ns);
    if (key == "planSummary") return in.read_text_or_skip(f.plan_summary);
    if (key == "appName") return in.read_text_or_skip(f.app_name);
    if (key == "remote") return in.read_text_or_skip(f.remote);
    if (key == "durationMillis") return in.read_number_or_skip(f.duration_ms);
    if (key == "docsExamined") return in.read_number_or_skip(f.docs_examined);
    if (key == "keysExamined") return in.read_number_or_skip(f.keys_examined);
    if (key == "nreturned") return in.read_number_or_skip(f.nreturned);
    if (key == "hasSortStage") return in.read_bool_or_skip(f.has_sort_stage);
    if (key == "isFromUserConnection") {
      bool flag = true;
      in.skip_ws();
      // Looked at before the read, which moves past the value. In JSON only true and false begin
      // with t or f, so a text such as "no" is known here as not a boolean and leaves the flag
      // unknown.
      const bool is_bool = !in.at_end() && (in.peek() == 't' || in.peek() == 'f');
      if (!in.read_bool_or_skip(flag)) return false;
      f.from_user_connection = is_bool ? std::optional<bool>(flag) : std::nullopt;
      return true;
    }
    if (key == "queryShapeHash") {
      f.has_query_shape_hash = true;
      return in.read_optional_text(f.query_shape_hash);
    }
    if (key == "queryHash") return in.read_optional_text(f.query_hash);
    return in.skip_value(2);
  });
}

// One log line's entry, read whole: false when it is malformed or not a
// slow query.
bool read_entry(LogLineReader& in, LineFields& f) {
  const bool read = in.read_members([&](std::string_view key) {
    if (key == "t") {
      in.skip_ws();
      if (in.at_end() || in.peek() != '{') return in.skip_value(1);
      return in.read_members(
          [&](std::string_view inner) { return inner == "$date" ? in.read_text_or_skip(f.t) : in.skip_value(2); });
    }
    if (key == "msg") {
      std::string msg;
      if (!in.read_text_or_skip(msg)) return false;
      f.slow_query = msg == "Slow query";
      return f.slow_query;  // another message: nothing more to read
    }
    if (key == "attr") {
      f.has_attr = true;
      return read_attr(in, f);
    }
    return in.skip_value(1);
  });
  in.skip_ws();
  // Text left over after the closing brace refuses the line as well.
  return read && in.at_end();
}

}  // namespace

// Only the top level is searched: a "$db" inside a nested object stays.
void strip_command_noise(Json& command) {
  if (!command.is_object()) return;
  for (std::string_view key : kCommandNoiseKeys) {
    auto it = command.find(key);
    if (it != command.end()) command.erase(it);
  }
}

std::optional<SlowOp> parse_slow_query_log_line(std::string_view line) {
  // A cheap test ahead of the costlier ones. The words may also stand elsewhere in a line, so the
  // "msg" that read_entry reads still decides.
  if (line.find("Slow query") == std::string_view::npos) return std::nullopt;
  if (!mg::is_valid_utf8(line)) return std::nullopt;
  LineFields fields;
  LogLineReader reader(line);
  if (!read_entry(reader, fields) || !fields.slow_query || !fields.has_attr) return std::nullopt;
  // An empty optional does not compare equal to false, so a line without the flag, or with one
  // that is not a boolean, is kept.
  if (fields.from_user_connection == false) return std::nullopt;
  CommandRead& command = fields.command;
  if (command.monitor_command) return std::nullopt;

  SlowOp op;
  op.t = std::move(fields.t);
  // A find logged with the type "command" is named "find", after the command's first key; the type
  // serves only when there is no such key.
  if (command.first_key) {
    op.op = *command.first_key;
  } else {
    op.op = std::move(fields.type);
  }
  op.ns = std::move(fields.ns);
  op.plan_summary = std::move(fields.plan_summary);
  op.app_name = std::move(fields.app_name);
  op.client = std::move(fields.remote);
  op.duration_ms = fields.duration_ms.value_or(0.0);
  op.docs_examined = fields.docs_examined;
  op.keys_examined = fields.keys_examined;
  op.nreturned = fields.nreturned;
  op.has_sort_stage = fields.has_sort_stage;
  // Presence decides, not content: a queryShapeHash that gave no text still keeps queryHash from
  // being used.
  if (fields.has_query_shape_hash) {
    op.query_shape_hash = std::move(fields.query_shape_hash);
  } else {
    op.query_shape_hash = std::move(fields.query_hash);
  }
  // Moves the tree or the text out of what was read, so it may run only after the test on
  // origin.text below has looked at it.
  auto logged = [](CommandRead& read) {
    return read.tree ? LoggedCommand(std::move(*read.tree)) : LoggedCommand::from_text(std::move(read.text));
  };
  CommandRead& origin = fields.originating_command;
  // A getMore names little more than a cursor, so its key comes from the command that opened the
  // cursor, and its batches group with that query. An empty or "null" originating command says
  // nothing, and the getMore's own key is used instead.
  const bool from_origin =
      op.op == "getMore" && fields.has_originating_command && !origin.text.empty() && origin.text != "null";
  if (from_origin) {
    op.structure_key = origin.key;
  } else if (command.key) {
    op.structure_key = command.key;
  } else {
    StructureHasher none(false);  // no command logged
    none.null();
    op.structure_key = none.value();
  }
  if (fields.has_originating_command) op.originating_command = logged(origin);
  op.command = logged(command);
  return op;
}

// The lines come from the server's log, which anyone who can run a command
// writes: under a key nobody outside knows, nobody can choose lines that
// share a slot of the sampler's table of lines seen, or that pass for a line
// read before. The keys live only in memory, so a new one each run costs
// nothing.
const SipKey& log_line_hash_key() {
  // A function-local static is set up once even when several threads arrive together, so the lines
  // of a run are all hashed under one key.
  static const SipKey key = fresh_name_key();
  return key;
}

std::uint64_t log_line_key(std::string_view line) {
  static const SipWords key = sip_words(log_line_hash_key());
  Sip13Stream hash(key);
  hash.bytes(line);
  hash.byte(0xff);
  return hash.value();
}

// Parses first, since a refused line needs no key; read_slow_log_lines hashes first because its
// skip test asks for one.
std::optional<KeyedSlowOp> read_slow_log_line(std::string_view line) {
  auto op = parse_slow_query_log_line(line);
  if (!op) return std::nullopt;
  const std::uint64_t key = log_line_key(line);
  op->line_key = key;
  return KeyedSlowOp{key, std::move(*op)};
}

std::vector<KeyedSlowOp> read_slow_log_lines(bson::DocumentView reply) {
  return read_slow_log_lines(reply, [](std::uint64_t) { return false; });
}

std::vector<KeyedSlowOp> read_slow_log_lines(bson::DocumentView reply, const std::function<bool(std::uint64_t)>& skip) {
  std::vector<KeyedSlowOp> out;
  auto log = get_path(reply, "log");
  if (!log || !BSON_ITER_HOLDS_ARRAY(&*log)) return out;
  auto lines = bson::child_of(*log);
  if (!lines) return out;
  // Room for every line at once: the operations are not moved again.
  std::size_t count = 0;
  for ([[maybe_unused]] const bson_iter_t& it : bson::elements(*lines)) ++count;
  out.reserve(count);
  for (const bson_iter_t& it : bson::elements(*lines)) {
    if (!BSON_ITER_HOLDS_UTF8(&it)) continue;
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    const std::string_view line(text, length);
    // Repeats the parser's first test so that other lines are neither hashed nor put to skip.
    if (line.find("Slow query") == std::string_view::npos) continue;
    const std::uint64_t key = log_line_key(line);
    // Two equal lines in one reply share a key, and both are returned unless skip itself remembers
    // what it was asked.
    if (skip(key)) continue;
    if (auto op = parse_slow_query_log_line(line)) {
      op->line_key = key;
      out.push_back(KeyedSlowOp{key, std::move(*op)});
    }
  }
  return out;
}

}  // namespace mg::monitor
