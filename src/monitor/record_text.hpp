#pragma once
// Records written straight to JSON text, member by member, byte for byte as
// the library's writer writes the same values when an event is written
// (compact, UTF-8 kept, invalid bytes replaced) — without building the
// record's tree first.
//
// Not thread-safe: one writer per output string.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace mg::monitor {

class RecordText {
 public:
  explicit RecordText(std::string& out) : out_(out) {}

  // Each member is written after `key`, the member's key text with what goes
  // before it (R"({"t":)" or R"(,"ns":)"); the caller closes the record.
  void value(std::string_view key, const mg::Json& v);
  void text(std::string_view key, std::string_view s);
  // Null when absent or not finite, as json_number writes it.
  void number(std::string_view key, const std::optional<double>& v);
  void boolean(std::string_view key, bool b);
  // JSON text that is already complete and valid.
  void raw(std::string_view key, std::string_view json);

 private:
  std::string& out_;
  // Most records never need the library's writer: it is made on first use.
  std::optional<nlohmann::detail::serializer<mg::Json>> writer_;
};

}  // namespace mg::monitor
