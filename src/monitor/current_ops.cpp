/*
 * Turns a currentOp reply into a short list of running operations and sends killOp for a chosen
 * one. metrics_current_op builds the command, runs it and hands the reply to
 * summarize_current_ops, which filters entries with keep_current_op, reads them with
 * summarize_current_op, then sorts and cuts the list. A summary becomes JSON through to_json as a
 * tree or through write_current_op_json as text, and json_shape describes the same members, so the
 * three have to change together. An opid coming back passes through opid_to_bson into the form
 * kill_operation takes.
 */
#include "monitor/current_ops.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <compare>
#include <limits>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "data/reply_numbers.hpp"
#include "ipc/json_text.hpp"
#include "mongo/operations.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/record_text.hpp"
#include "monitor/reply_reading.hpp"

namespace mg::monitor {

// Compares whole names with case kept, so "hello" matches and "Hello" does not.
bool is_monitor_command_name(std::string_view name) {
  return std::find(std::begin(kMonitorExcludedCommands), std::end(kMonitorExcludedCommands), name) !=
         std::end(kMonitorExcludedCommands);
}

// Copies the operation and lets the moving overload build the object, so the member list stands in
// one place.
mg::Json to_json(const CurrentOp& op) { return to_json(CurrentOp(op)); }

// Leaves op without its opid and raw trees, which are moved out; the text members are copied.
mg::Json to_json(CurrentOp&& op) {
  mg::Json out = mg::Json::object();
  out["opid"] = std::move(op.opid);
  out["op"] = op.op;
  out["ns"] = op.ns;
  out["secsRunning"] = json_number(op.secs_running);
  out["microsecsRunning"] = json_number(op.microsecs_running);
  out["client"] = op.client;
  out["appName"] = op.app_name;
  out["desc"] = op.desc;
  out["planSummary"] = op.plan_summary;
  out["waitingForLock"] = op.waiting_for_lock;
  out["raw"] = std::move(op.raw);
  return out;
}

ipc::shape::RecordShape json_shape(std::type_identity<CurrentOp>) {
  using namespace ipc::shape;
  return {"CurrentOp",
          {member("opid", json(), "A number or a text (\"shard:123\"), passed back as it came to `kill_op`."),
           member("op", string()), member("ns", string()), member("secsRunning", number()),
           member("microsecsRunning", number()), member("client", string()), member("appName", string()),
           member("desc", string()), member("planSummary", string()), member("waitingForLock", boolean()),
           member("raw", map(json()), "The whole entry, relaxed Extended JSON.")}};
}

CurrentOp json_sample(std::type_identity<CurrentOp>) {
  CurrentOp op;
  op.opid = 4711;
  op.op = "query";
  op.ns = "shop.orders";
  op.secs_running = 2;
  op.microsecs_running = 2000000;
  op.client = "127.0.0.1:50000";
  op.app_name = "app";
  op.desc = "conn12";
  op.plan_summary = "COLLSCAN";
  op.waiting_for_lock = true;
  op.raw = mg::Json::object();
  op.raw["opid"] = 4711;
  return op;
}

// Each literal carries the comma, the quoted key and the colon, so names and order are fixed by
// hand here and must stay in step with to_json.
void write_current_op_json(std::string& out, const CurrentOp& op) {
  RecordText record(out);
  record.value(R"({"opid":)", op.opid);
  record.text(R"(,"op":)", op.op);
  record.text(R"(,"ns":)", op.ns);
  record.number(R"(,"secsRunning":)", op.secs_running);
  record.number(R"(,"microsecsRunning":)", op.microsecs_running);
  record.text(R"(,"client":)", op.client);
  record.text(R"(,"appName":)", op.app_name);
  record.text(R"(,"desc":)", op.desc);
  record.text(R"(,"planSummary":)", op.plan_summary);
  record.boolean(R"(,"waitingForLock":)", op.waiting_for_lock);
  if (ipc::is_raw_json(op.raw)) {
    // A raw part (kept as bytes or as text pieces) is copied as it stands.
    out += R"(,"raw":)";
    ipc::write_json_text(out, op.raw);
  } else {
    record.value(R"(,"raw":)", op.raw);
  }
  out += '}';
}

bool keep_current_op(IncludeAll include_all, bson::DocumentView entry) {
  if (include_all == IncludeAll::yes) return true;
  // A missing desc excludes nothing: the entry goes on to the command check. "conn12" passes,
  // while a text such as "monitoring" ends here.
  if (auto desc = string_at(entry, "desc"); desc && !desc->starts_with("conn")) return false;
  auto command = document_at(entry, "command");
  if (!command) return true;
  // Looks at every key of the command, not just the first, so a monitor name anywhere at its top
  // level drops the entry.
  for (const bson_iter_t& it : bson::elements(*command)) {
    if (is_monitor_command_name(bson::key_of(it))) return false;
  }
  return true;
}

CurrentOp summarize_current_op(bson::DocumentView entry, RawEntry raw) {
  CurrentOp op;
  // One pass over the entry; a key given twice counts once, as found first.
  enum Field : unsigned {
    // One bit per member read below; each must stay a distinct power of two, or finding one key
    // would hide another.
    opid_bit = 1,
    op_bit = 2,
    ns_bit = 4,
    secs_bit = 8,
    micros_bit = 16,
    client_bit = 32,
    app_name_bit = 64,
    desc_bit = 128,
    plan_bit = 256,
    waiting_bit = 512
  };
  unsigned seen = 0;
  // Claims the field before its value is looked at, so a first "ns" of the wrong type still uses
  // up the key, and a later "ns" holding a text is ignored.
  auto first = [&seen](Field field) {
    if ((seen & field) != 0) return false;
    seen |= field;
    return true;
  };
  // A value that is not a text leaves the member empty. The length comes from BSON, so a text with
  // a zero byte inside is kept whole.
  auto text = [](const bson_iter_t& it, std::string& out) {
    if (!BSON_ITER_HOLDS_UTF8(&it)) return;
    uint32_t length = 0;
    const char* value = bson_iter_utf8(&it, &length);
    out.assign(value, length);
  };
  for (const bson_iter_t& it : bson::elements(entry)) {
    const std::string_view key = bson::key_of(it);
    if (key == "opid" && first(opid_bit)) {
      op.opid = bson::to_json(it, bson::JsonMode::relaxed);
    } else if (key == "op" && first(op_bit)) {
      text(it, op.op);
    } else if (key == "ns" && first(ns_bit)) {
      text(it, op.ns);
    } else if (key == "secs_running" && first(secs_bit)) {
      // A value that cannot be read as a number counts as 0, the same as an absent one, and so
      // sorts behind longer-running operations.
      op.secs_running = data::number_as_f64(it).value_or(0.0);
    } else if (key == "microsecs_running" && first(micros_bit)) {
      op.microsecs_running = data::number_as_f64(it).value_or(0.0);
    } else if (key == "client" && first(client_bit)) {
      text(it, op.client);
    } else if (key == "appName" && first(app_name_bit)) {
      text(it, op.app_name);
    } else if (key == "desc" && first(desc_bit)) {
      text(it, op.desc);
    } else if (key == "planSummary" && first(plan_bit)) {
      text(it, op.plan_summary);
    } else if (key == "waitingForLock" && first(waiting_bit)) {
      // Just a BSON boolean counts; a number 1 here reads as false.
      op.waiting_for_lock = BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
    }
  }
  op.raw = raw == RawEntry::text ? ipc::raw_json(bson::to_json_text(entry, bson::JsonMode::relaxed))
                                 : bson::to_json(entry, bson::JsonMode::relaxed);
  return op;
}

// A reply without an "inprog" array gives an empty list, not an error, so a caller cannot tell it
// from an idle server.
std::vector<CurrentOp> summarize_current_ops(bson::DocumentView reply, IncludeAll include_all, RawEntry raw) {
  std::vector<CurrentOp> out;
  auto inprog = get_path(reply, "inprog");
  if (!inprog || !BSON_ITER_HOLDS_ARRAY(&*inprog)) return out;
  auto entries = bson::child_of(*inprog);
  if (!entries) return out;
  for (const bson_iter_t& it : bson::elements(*entries)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
    auto entry = bson::child_of(it);
    // An entry nested too deeply to send on is left out; the others stay.
    if (!entry || !nested_within_json_limit(*entry) || !keep_current_op(include_all, *entry)) continue;
    try {
      out.push_back(summarize_current_op(*entry, raw));
    } catch (const AppErrorException&) {
      // An entry the JSON writer cannot read (a malformed element) is left
      // out like a too deep one; the others stay.
    }
  }
  // strong_order ranks every double, NaN included, which gives the sort the consistent ordering it
  // requires; a plain > would not when a NaN turns up.
  std::stable_sort(out.begin(), out.end(), [](const CurrentOp& a, const CurrentOp& b) {
    return std::strong_order(a.microsecs_running, b.microsecs_running) > 0;
  });
  // Cut after sorting, so the entries dropped are those that have run the shortest.
  if (out.size() > 25) out.resize(25);
  return out;
}

bson::Document current_op_command(IncludeIdle include_idle) {
  bson::Document command;
  // The server takes the command's name from the first key, so currentOp has to be appended before
  // "active".
  BSON_APPEND_INT32(command.mutable_get(), "currentOp", 1);
  if (include_idle == IncludeIdle::no) BSON_APPEND_BOOL(command.mutable_get(), "active", true);
  return command;
}

Result<std::vector<CurrentOp>> metrics_current_op(mongo::Client& client, IncludeIdle include_idle,
                                                  IncludeAll include_all, RawEntry raw) {
  bson::Document command = current_op_command(include_idle);
  bson::Document reply = TRY(run_monitoring_command(client, "admin", command.get()));
  return summarize_current_ops(reply, include_all, raw);
}

Result<bson::Value> opid_to_bson(const mg::Json& opid) {
  bson_value_t value{};
  // is_number_integer() holds for unsigned values too, so they are excluded here and get the range
  // check below.
  if (opid.is_number_integer() && !opid.is_number_unsigned()) {
    value.value_type = BSON_TYPE_INT64;
    value.value.v_int64 = opid.get<std::int64_t>();
    return bson::Value::copy_of(value);
  }
  // 9223372036854775807 is the largest value to pass; one more would turn negative in the cast, so
  // it falls through to the error.
  if (opid.is_number_unsigned() && opid.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    value.value_type = BSON_TYPE_INT64;
    value.value.v_int64 = static_cast<std::int64_t>(opid.get<std::uint64_t>());
    return bson::Value::copy_of(value);
  }
  // What is left among numbers is a double or a too large integer. Even 12.0 is refused, since it
  // is held as a double.
  if (opid.is_number()) {
    return fail(
        AppError("other").with_detail("opid " + opid.dump() + " is not a whole number within the signed 64-bit range"));
  }
  if (opid.is_string()) {
    const std::string& text = opid.get_ref<const std::string&>();
    value.value_type = BSON_TYPE_UTF8;
    // Borrows the bytes of opid without copying; the const_cast is needed because the C struct's
    // pointer is not const. The borrowed struct stays local, and copy_of makes the value that is
    // returned.
    value.value.v_utf8.str = const_cast<char*>(text.data());
    value.value.v_utf8.len = static_cast<uint32_t>(text.size());
    return bson::Value::copy_of(value);
  }
  return bson::value_from_json(opid);
}

// A failed append returns before anything is sent. Success means the command ran without error,
// not that the operation has already stopped.
Status kill_operation(mongo::Client& client, const bson::Value& opid) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "killOp", 1);
  TRY(bson::append_value(*command.mutable_get(), "op", opid.get()));
  TRY(mongo::run_command(client, "admin", command.get()));
  return {};
}

}  // namespace mg::monitor
