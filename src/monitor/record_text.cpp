#include "monitor/record_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "monitor/reply_reading.hpp"

namespace mg::monitor {

void RecordText::value(std::string_view key, const mg::Json& v) {
  out_ += key;
  if (!writer_) {
    writer_.emplace(nlohmann::detail::output_adapter<char>(out_), ' ', mg::Json::error_handler_t::replace);
  }
  writer_->dump(v, false, false, 0);
}

void RecordText::text(std::string_view key, std::string_view s) {
  // Plain printable ASCII is written as it stands, as the writer would;
  // anything else goes through the writer's escaping.
  const bool plain =
      std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) return value(key, mg::Json(std::string(s)));
  out_ += key;
  out_ += '"';
  out_ += s;
  out_ += '"';
}

void RecordText::number(std::string_view key, const std::optional<double>& v) {
  // Whole numbers from 1 to below 10^15, most durations and counters, come
  // out of the writer as their digits and ".0": written so without its
  // float formatting.
  if (v && std::isfinite(*v) && *v == std::trunc(*v) && std::fabs(*v) >= 1 && std::fabs(*v) < 1e15) {
    char digits[24];
    out_ += key;
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(*v)).ptr);
    out_ += ".0";
    return;
  }
  value(key, json_number(v));
}

void RecordText::boolean(std::string_view key, bool b) {
  out_ += key;
  out_ += b ? "true" : "false";
}

void RecordText::raw(std::string_view key, std::string_view json) {
  out_ += key;
  out_ += json;
}

}  // namespace mg::monitor
