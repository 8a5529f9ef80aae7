// Fuzzes the readers of server replies that a hostile or broken server
// controls: the explain summary with its plan analysis, and the
// current-operations list. Any reply must give a result — never a crash, a
// stack overflow, an exception or a sanitizer report.
//
// Input: one control byte, then a BSON document. Bit 0 of the control byte
// picks the reader (explain or currentOp). When bit 1 is set, the next two
// bytes give a depth (little-endian) and the document is nested that many
// times under "inputStage" (explain) or "command" (currentOp) before it is
// read, so that small inputs reach the depths that crash a walk without a
// bound.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/command_shape.hpp"
#include "analysis/explain_summary.hpp"
#include "analysis/plan_analysis.hpp"
#include "bson/document.hpp"
#include "monitor/current_ops.hpp"

namespace {

void read_reply(const bson_t& reply);

// `inner` nested `levels` times under `key`, written in one pass.
std::vector<std::uint8_t> nest(const std::uint8_t* inner, std::size_t size, const char* key, std::size_t levels) {
  const std::size_t key_size = std::char_traits<char>::length(key);
  std::vector<std::uint32_t> lengths(levels + 1);
  lengths[0] = static_cast<std::uint32_t>(size);
  for (std::size_t i = 1; i <= levels; ++i) {
    lengths[i] = static_cast<std::uint32_t>(4 + 1 + key_size + 1 + lengths[i - 1] + 1);
  }
  std::vector<std::uint8_t> out;
  out.reserve(lengths[levels]);
  for (std::size_t i = levels; i >= 1; --i) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(lengths[i] >> (8 * b)));
    out.push_back(0x03);
    out.insert(out.end(), key, key + key_size);
    out.push_back(0);
  }
  out.insert(out.end(), inner, inner + size);
  out.insert(out.end(), levels, 0);
  return out;
}

void read_explain(const bson_t& plan) {
  // The plan where a reply has it: {queryPlanner: {winningPlan: plan}}.
  bson_t planner = BSON_INITIALIZER;
  BSON_APPEND_DOCUMENT(&planner, "winningPlan", &plan);
  bson_t reply = BSON_INITIALIZER;
  BSON_APPEND_DOCUMENT(&reply, "queryPlanner", &planner);
  bson_destroy(&planner);
  read_reply(reply);
  read_reply(plan);
  bson_destroy(&reply);
}

void read_reply(const bson_t& reply) {
  mg::bson::DocumentView view(reply);
  (void)mg::analysis::summarize_explain(view);
  (void)mg::analysis::explain_reply_readable(view);
  bson_t command = BSON_INITIALIZER;
  BSON_APPEND_UTF8(&command, "find", "c");
  if (auto normalized = mg::analysis::normalize_command(mg::bson::DocumentView(command))) {
    (void)mg::analysis::analyze_plan(*normalized, mg::analysis::LoggedStats{}, view, {});
  }
  bson_destroy(&command);
}

void read_current_ops(const bson_t& entry) {
  bson_t reply = BSON_INITIALIZER;
  bson_t inprog;
  BSON_APPEND_ARRAY_BEGIN(&reply, "inprog", &inprog);
  BSON_APPEND_DOCUMENT(&inprog, "0", &entry);
  bson_append_array_end(&reply, &inprog);
  for (auto& op : mg::monitor::summarize_current_ops(mg::bson::DocumentView(reply), mg::monitor::IncludeAll::yes)) {
    (void)mg::monitor::to_json(std::move(op)).dump(-1, ' ', false, mg::Json::error_handler_t::replace);
  }
  bson_destroy(&reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const bool explain = (control & 1) == 0;
  std::size_t levels = 0;
  std::size_t offset = 1;
  if ((control & 2) != 0) {
    if (size < 3) return 0;
    levels = static_cast<std::size_t>(data[1]) | (static_cast<std::size_t>(data[2]) << 8);
    offset = 3;
  }
  // Only well-formed documents come from the driver. The inner document is
  // checked here; the nesting added around it is well-formed by
  // construction (and libbson's own check would recurse once per level).
  bson_t inner;
  if (!bson_init_static(&inner, data + offset, size - offset)) return 0;
  if (!bson_validate(&inner, BSON_VALIDATE_NONE, nullptr)) return 0;
  std::vector<std::uint8_t> bytes = nest(data + offset, size - offset, explain ? "inputStage" : "command", levels);
  bson_t reply;
  if (!bson_init_static(&reply, bytes.data(), bytes.size())) return 0;
  if (explain) {
    read_explain(reply);
  } else {
    read_current_ops(reply);
  }
  return 0;
}
