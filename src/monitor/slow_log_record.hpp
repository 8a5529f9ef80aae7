#pragma once
// The record of one slow operation: the operation read from a slow-query log
// line, its logged commands kept as text until their tree is asked for, and
// the record sent to the interface and stored.
//
// Thread-safety: a LoggedCommand's tree may be asked for from any thread;
// the rest are values.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/json.hpp"

#include "ipc/shape.hpp"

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
  // The tree when it has been parsed already (or was given), else null:
  // never parses.
  const mg::Json* parsed_tree() const { return tree_.load(std::memory_order_acquire); }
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
  // log_line_key of the line it was read from, set when the line is read:
  // the same line read through two connections to one server is one
  // operation. Not part of the record sent or stored.
  std::optional<std::uint64_t> line_key;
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
// The text writer ipc::written finds.
inline void write_json_text(std::string& out, const SlowOp& op) { write_slow_op_json(out, op); }
inline mg::Json to_json(SlowOp&& op) { return serialize_slow_op(std::move(op)); }
inline void to_json(mg::Json& out, const SlowOp& op) { out = serialize_slow_op(op); }
ipc::shape::RecordShape json_shape(std::type_identity<SlowOp>);
SlowOp json_sample(std::type_identity<SlowOp>);

// The compact text of a value, as a record writes it (invalid UTF-8
// replaced).
std::string compact_record_text(const mg::Json& value);

}  // namespace mg::monitor
