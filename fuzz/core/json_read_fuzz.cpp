// Feeds arbitrary bytes to the JSON reader, once as text in memory and once
// as a file. Strings in memory are read beside the parser, in a file the
// parser reads them itself: both must give the same value, or fail at the
// same place (a line and a column in characters, against a byte offset).
// Any difference, crash, hang or sanitizer report is a fault.

#include <stdio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace {

std::string detail_of(const mg::Result<mg::Json>& read) {
  return read ? std::string() : read.error().detail().value_or(read.error().to_text());
}

// "at line L column C" of the byte at `offset` of `text`, as an editor
// counts: lines after each line feed, columns in characters (every byte but
// UTF-8's continuation bytes starts one).
std::string line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < std::min(offset, text.size()); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto in_memory = mg::read_json(text);
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (file == nullptr) return 0;
  const auto in_file = mg::read_json(file);
  std::fclose(file);
  if (in_memory.has_value() != in_file.has_value()) std::abort();
  if (in_memory) {
    if (in_memory->dump() != in_file->dump()) std::abort();
    return 0;
  }
  // A syntax error names the same byte; other errors read the same.
  const std::string memory = detail_of(in_memory);
  const std::string from_file = detail_of(in_file);
  constexpr std::string_view kAtByte = "not valid JSON at byte ";
  if (!std::string_view(from_file).starts_with(kAtByte)) {
    if (memory != from_file) std::abort();
    return 0;
  }
  const std::size_t colon = from_file.find(':');
  if (colon == std::string::npos) std::abort();
  const std::size_t offset = std::stoul(from_file.substr(kAtByte.size(), colon - kAtByte.size()));
  const std::string expected_place = "not valid JSON " + line_and_column(text, offset) + ":";
  if (!memory.starts_with(expected_place)) std::abort();
  return 0;
}
