// Fuzzes the slow-query log reader: server log lines are outside input, so
// any byte string must give an operation or nothing — never a crash, a hang,
// an exception or a sanitizer report — and an operation must serialise. A
// command copied from the line into its text must be that text's tree
// written again, and the record written straight to text must be the
// record's tree written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/slow_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // Most fuzzed bytes would stop at the cheap substring test; put the marker
  // in front of half of them so that the parser itself is exercised.
  std::string marked;
  if (size > 0 && (data[0] & 1) != 0) {
    marked = std::string(R"({"msg":"Slow query","attr":)") + std::string(line.substr(1)) + "}";
    line = marked;
  }
  if (auto op = mg::monitor::read_slow_log_line(line)) {
    using Json = mg::Json;
    const std::string record =
        mg::monitor::serialize_slow_op(op->op).dump(-1, ' ', false, Json::error_handler_t::replace);
    for (const mg::monitor::LoggedCommand* command : {&op->op.command, &op->op.originating_command}) {
      if (command->tree().dump(-1, ' ', false, Json::error_handler_t::replace) != command->text()) __builtin_trap();
    }
    std::string text;
    mg::monitor::write_slow_op_json(text, op->op);
    if (text != record) __builtin_trap();
  }
  return 0;
}
