// Feeds arbitrary bytes to the CSV import reader as a file whose first
// record is the header: typed names ("price.double()"), dotted names of any
// depth, quotes and delimiters. The first byte chooses the delimiter and
// whether empty cells are kept; the rest is the file. Every input must end
// in column names, documents or AppErrors, never in a crash.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "transfer/import_parser.hpp"

namespace {

const std::string& file_path() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/mg-csv-header-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    return std::string(made) + "/in.csv";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr char kDelimiters[] = {',', ';', '\t', '.', '"'};
  mg::transfer::ReadOptions options;
  options.format = "csv";
  options.delimiter = std::string(1, kDelimiters[data[0] % sizeof kDelimiters]);
  options.ignore_empty = (data[0] & 0x80) != 0;
  {
    std::ofstream out(file_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  int items = 0;
  (void)mg::transfer::parse_import_file(file_path(), options,
                                        [&](mg::Result<mg::bson::Document>) { return ++items < 1000; });
  return 0;
}
