#pragma once
// The server's slow-query log lines turned into slow operations.
//
// Log lines are outside input: they are parsed without exceptions, refused
// when nested deeper than kMaxLogLineDepth, and a line that cannot be used
// is left out without failing the read of the others.
//
// Thread-safety: pure functions; any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "bson/document.hpp"

namespace mg::monitor {

// Deepest nesting of objects and arrays read from one log line.
inline constexpr std::size_t kMaxLogLineDepth = 200;

// A logged command, kept as the compact JSON text the record writes it as;
// its tree is parsed on first use (pattern grouping, the analysis), once,
// and kept. Copies share nothing; the parse is safe from any thread.
class LoggedCommand {
 public:
  LoggedCommand() = default;        // null: no command
  LoggedCommand(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // From a tree: its text is the tree written as a record writes it
  // (invalid UTF-8 replaced); the tree itself is kept as given.
  LoggedCommand(mg::Json tree);  // NOLINT(google-explicit-constructor)
  // From text that is the compact writing of a JSON value (the caller's
  // promise, kept by the log reader).
  static LoggedCommand from_text(std::string text);

  LoggedCommand(const LoggedCommand& other);
  LoggedCommand(LoggedCommand&& other) noexcept;
  LoggedCommand& operator=(const LoggedCommand& other);
  LoggedCommand& operator=(LoggedCommand&& other) noexcept;
  ~LoggedCommand();

  const std::string& text() const;
  const mg::Json& tree() const;
  bool is_null() const { return text_.empty() || text_ == "null"; }

 private:
  std::string text_;  // empty for null, so that a default or moved-from one costs nothing
  mutable std::atomic<const mg::Json*> tree_{nullptr};
};

// One operation of the slow-query log.
struct SlowOp {
  std::string t;  // the line's time, ISO-8601 text
  std::string ns;
  std::string op;
  double duration_ms = 0;
  std::string plan_summary;
  std::optional<double> docs_examined;
  std::optional<double> keys_examined;
  std::optional<double> nreturned;
  std::string app_name;
  std::string client;
  LoggedCommand command;  // cleaned of session noise; null when absent
  bool has_sort_stage = false;
  std::optional<std::string> query_shape_hash;
  LoggedCommand originating_command;  // cleaned; null when absent
  // Set by the sampler: logged only because a capture lowered the threshold.
  bool sampled = false;
  // command_structure_key of the command, set when the line is read; not
  // part of the record sent or stored.
  std::optional<std::uint64_t> structure_key;
};

// {"t", "ns", "op", "durationMs", "planSummary", "docsExamined",
// "keysExamined", "nreturned", "appName", "client", "command",
// "hasSortStage", "queryShapeHash", "originatingCommand", "sampled"}.
mg::Json serialize_slow_op(const SlowOp& op);
mg::Json serialize_slow_op(SlowOp&& op);
inline mg::Json to_json(const SlowOp& op) { return serialize_slow_op(op); }
// Appends the record's JSON text, byte for byte what writing
// serialize_slow_op(op) as an event gives, written straight from the
// operation: no record is built and the commands are not copied.
void write_slow_op_json(std::string& out, const SlowOp& op);
inline mg::Json to_json(SlowOp&& op) { return serialize_slow_op(std::move(op)); }

// Removes the session and routing keys ("$db", "lsid", "signature",
// "txnNumber", "autocommit", "$clusterTime", "$readPreference") from an
// object; any other value is left as it is.
void strip_command_noise(mg::Json& command);

// The operation of one log line, or none for a line that is not a usable
// slow-query entry of a user connection (or an entry of the monitor's own
// commands).
std::optional<SlowOp> parse_slow_query_log_line(std::string_view line);

// The key that recognises a line read again: SipHash-1-3, zero key, over the
// line's bytes and one 0xFF byte.
std::uint64_t log_line_key(std::string_view line);

struct KeyedSlowOp {
  std::uint64_t key;
  SlowOp op;
};

std::optional<KeyedSlowOp> read_slow_log_line(std::string_view line);

// The slow operations of a getLog reply's "log" array (given as the reply),
// in log order; non-text elements are skipped, and an absent or non-array
// "log" gives none.
std::vector<KeyedSlowOp> read_slow_log_lines(bson::DocumentView get_log_reply);

// The same, except that a line whose key `skip(key)` reports as known is not
// parsed at all (the sampler's lines already read: a line always gives the
// same operation, so parsing it again would only be dropped).
std::vector<KeyedSlowOp> read_slow_log_lines(bson::DocumentView get_log_reply,
                                             const std::function<bool(std::uint64_t)>& skip);

}  // namespace mg::monitor
