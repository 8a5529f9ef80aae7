/*
 * Holds a logged command as text plus a lazily parsed tree behind an atomic pointer, and turns a
 * slow operation into its record. The record is made in two ways: slow_op_record builds a JSON
 * tree, while write_slow_op_json appends text directly and uses the commands' stored text without
 * parsing it. Both, along with json_shape, list the same members in the same order, so a change to
 * one has to be made in all three.
 */
#include "monitor/slow_log_record.hpp"

#include <memory>

#include "bson/json_members.hpp"
#include "monitor/record_text.hpp"
#include "monitor/reply_reading.hpp"

namespace mg::monitor {

using Json = mg::Json;

// Indent -1 puts everything on one line, and the replace handler substitutes invalid UTF-8 where
// the default handler would throw.
std::string compact_record_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

Json opt_number(const std::optional<double>& v) { return json_number(v); }

}  // namespace

// The text is made before the body moves the tree away. For a null value no tree is stored, and
// the text is "null", which is_null() also accepts.
LoggedCommand::LoggedCommand(Json tree) : text_(compact_record_text(tree)) {
  if (!tree.is_null()) tree_.store(new Json(std::move(tree)), std::memory_order_release);
}

LoggedCommand LoggedCommand::from_text(std::string text) {
  LoggedCommand out;
  out.text_ = std::move(text);
  return out;
}

// The acquire load makes a tree stored by another thread fully visible before it is copied. If
// none is there yet, only the text is copied and the copy parses for itself when asked.
LoggedCommand::LoggedCommand(const LoggedCommand& other) : text_(other.text_) {
  if (const Json* tree = other.tree_.load(std::memory_order_acquire)) {
    tree_.store(new Json(*tree), std::memory_order_relaxed);
  }
}

LoggedCommand::LoggedCommand(LoggedCommand&& other) noexcept
    : text_(std::move(other.text_)), tree_(other.tree_.load(std::memory_order_relaxed)) {
  // A move has the two to itself: no other thread reads either.
  other.text_.clear();
  // Without this both objects would delete the same tree.
  other.tree_.store(nullptr, std::memory_order_relaxed);
}

LoggedCommand& LoggedCommand::operator=(const LoggedCommand& other) {
  // The copy is finished before anything here changes, so an exception while copying leaves this
  // object as it was.
  if (this != &other) *this = LoggedCommand(other);
  return *this;
}

LoggedCommand& LoggedCommand::operator=(LoggedCommand&& other) noexcept {
  // Moving onto itself would otherwise clear the text and delete the very tree being taken.
  if (this != &other) {
    text_ = std::move(other.text_);
    other.text_.clear();
    delete tree_.load(std::memory_order_relaxed);
    tree_.store(other.tree_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.tree_.store(nullptr, std::memory_order_relaxed);
  }
  return *this;
}

LoggedCommand::~LoggedCommand() { delete tree_.load(std::memory_order_acquire); }

// An empty text_ stands for null, so callers get valid JSON to write in either case.
const std::string& LoggedCommand::text() const {
  static const std::string null_text = "null";
  return text_.empty() ? null_text : text_;
}

// The reference stays good until the object holding the tree is assigned to or destroyed. Text
// that does not parse gives a null tree, which is stored like any other, so the parse is not tried
// again.
const Json& LoggedCommand::tree() const {
  if (const Json* tree = tree_.load(std::memory_order_acquire)) return *tree;
  auto read = bson::parse_json_text(text(), bson::JsonParseLimits{kMaxLogLineDepth, nullptr});
  auto parsed = std::make_unique<Json>(read ? std::move(*read) : Json());
  const Json* expected = nullptr;
  // Two threads may parse at once; the first tree stored is the one kept.
  if (tree_.compare_exchange_strong(expected, parsed.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *parsed.release();
  }
  // The failed exchange has put the other thread's tree in `expected`; this thread's own is freed
  // by the unique_ptr.
  return *expected;
}

namespace {

// The record's members in their order; from a SlowOp that is `Owned` the
// texts and commands are moved. The keys are distinct, so they are appended
// without the ordered map's search for an existing key.
template <bool Owned, class Op>
Json slow_op_record(Op& op) {
  auto take = [](auto& member) -> Json {
    if constexpr (Owned) {
      return Json(std::move(member));
    } else {
      return Json(member);
    }
  };
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  // One place for each add() below, so the member list is allocated once.
  members.reserve(15);
  auto add = [&](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
  add("t", take(op.t));
  add("ns", take(op.ns));
  add("op", take(op.op));
  add("durationMs", json_number(op.duration_ms));
  add("planSummary", take(op.plan_summary));
  add("docsExamined", opt_number(op.docs_examined));
  add("keysExamined", opt_number(op.keys_examined));
  add("nreturned", opt_number(op.nreturned));
  add("appName", take(op.app_name));
  add("client", take(op.client));
  // Asking for the tree parses the command's text if that has not happened yet; the record gets
  // its own copy.
  add("command", Json(op.command.tree()));
  add("hasSortStage", op.has_sort_stage);
  add("queryShapeHash", json_text(op.query_shape_hash));
  add("originatingCommand", Json(op.originating_command.tree()));
  add("sampled", op.sampled);
  return out;
}

}  // namespace

Json serialize_slow_op(const SlowOp& op) { return slow_op_record<false>(op); }

// Inside the function `op` is an lvalue, so moving has to be asked for through the template
// argument. The operation's texts are moved from afterwards.
Json serialize_slow_op(SlowOp&& op) { return slow_op_record<true>(op); }

// The nullable members are the record's optional fields in SlowOp. structure_key and line_key are
// not described, as the record does not carry them.
ipc::shape::RecordShape json_shape(std::type_identity<SlowOp>) {
  using namespace ipc::shape;
  return {"SlowOp",
          {member("t", json()), member("ns", string()), member("op", string()), member("durationMs", number()),
           member("planSummary", string()), member("docsExamined", nullable(number())),
           member("keysExamined", nullable(number())), member("nreturned", nullable(number())),
           member("appName", string()), member("client", string()), member("command", json()),
           member("hasSortStage", boolean()), member("queryShapeHash", nullable(string())),
           member("originatingCommand", json()), member("sampled", boolean())}};
}

// Both commands are left unset, so the sample's record shows them as null.
SlowOp json_sample(std::type_identity<SlowOp>) {
  SlowOp op;
  op.t = "2026-01-01T10:00:00.000+00:00";
  op.ns = "shop.orders";
  op.op = "find";
  op.duration_ms = 250;
  op.plan_summary = "COLLSCAN";
  op.docs_examined = 1000;
  op.keys_examined = 0;
  op.nreturned = 3;
  op.app_name = "app";
  op.client = "127.0.0.1:50000";
  op.has_sort_stage = true;
  op.query_shape_hash = "AB12";
  op.sampled = true;
  return op;
}

// Each literal carries its own comma, quotes and colon; the first opens the object and the last
// line closes it.
void write_slow_op_json(std::string& out, const SlowOp& op) {
  RecordText record(out);
  record.text(R"({"t":)", op.t);
  record.text(R"(,"ns":)", op.ns);
  record.text(R"(,"op":)", op.op);
  record.number(R"(,"durationMs":)", op.duration_ms);
  record.text(R"(,"planSummary":)", op.plan_summary);
  record.number(R"(,"docsExamined":)", op.docs_examined);
  record.number(R"(,"keysExamined":)", op.keys_examined);
  record.number(R"(,"nreturned":)", op.nreturned);
  record.text(R"(,"appName":)", op.app_name);
  record.text(R"(,"client":)", op.client);
  // The command goes in unescaped and unchecked, which relies on the promise given to from_text
  // that it is compact JSON.
  record.raw(R"(,"command":)", op.command.text());
  record.boolean(R"(,"hasSortStage":)", op.has_sort_stage);
  // A missing hash is written as null rather than left out, so the record keeps the same members
  // for every operation.
  if (op.query_shape_hash) {
    record.text(R"(,"queryShapeHash":)", *op.query_shape_hash);
  } else {
    record.raw(R"(,"queryShapeHash":)", "null");
  }
  record.raw(R"(,"originatingCommand":)", op.originating_command.text());
  record.boolean(R"(,"sampled":)", op.sampled);
  out += '}';
}

}  // namespace mg::monitor
