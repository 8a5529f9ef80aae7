#include "core/echo_text.hpp"

#include "core/json.hpp"

#include "core/utf8.hpp"

namespace mg {
namespace {

// The longest prefix of at most kEchoLimit bytes that does not split a
// character (a UTF-8 lead byte and its continuation bytes stay together).
std::string_view echo_prefix(std::string_view value) {
  if (value.size() <= kEchoLimit) return value;
  std::size_t end = kEchoLimit;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return value.substr(0, end);
}

std::string cut_note(std::string_view value) { return " (cut, " + std::to_string(value.size()) + " bytes)"; }

}  // namespace

std::string quoted_echo(std::string_view value) {
  const std::string_view kept = echo_prefix(value);
  std::string out = mg::Json(repaired_utf8(kept)).dump();
  if (kept.size() < value.size()) out += cut_note(value);
  return out;
}

std::string plain_echo(std::string_view value) {
  const std::string_view kept = echo_prefix(value);
  std::string out = repaired_utf8(kept);
  if (kept.size() < value.size()) out += cut_note(value);
  return out;
}

}  // namespace mg
