// Feeds arbitrary bytes to the readers of outside files: the dump file
// reader (plain and gzip), the metadata parser, and the JSON and CSV import
// parsers. The first byte chooses the reader; the rest is the file. Every
// input must end in documents or AppErrors, never in a crash.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "transfer/dump_reader.hpp"
#include "transfer/import_parser.hpp"

namespace {

const std::string& work_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/mg-transfer-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return dir;
}

std::string write(const char* name, const std::uint8_t* data, std::size_t size) {
  std::string path = work_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

void read_documents(const std::string& path) {
  auto reader = mg::transfer::open_dump_file(path);
  if (!reader) return;
  std::uint64_t offset = 0;
  for (int i = 0; i < 10000; ++i) {
    auto doc = mg::transfer::read_bson_document(*reader, offset);
    if (!doc || !*doc) return;
  }
}

void parse(const std::string& path, const char* format, bool typed) {
  mg::transfer::ReadOptions options;
  options.format = format;
  if (typed) options.field_types = std::vector<std::pair<std::string, std::string>>{{"a", "json"}, {"b", "date"}};
  int items = 0;
  (void)mg::transfer::parse_import_file(path, options, [&](mg::Result<mg::bson::Document>) { return ++items < 10000; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 6;
  ++data;
  --size;
  switch (mode) {
    case 0:
      read_documents(write("x.bson", data, size));
      break;
    case 1:
      read_documents(write("x.bson.gz", data, size));
      break;
    case 2:
      (void)mg::transfer::parse_metadata(write("x.metadata.json", data, size));
      break;
    case 3:
      parse(write("in.json", data, size), "json", false);
      break;
    case 4:
      parse(write("in.csv", data, size), "csv", false);
      break;
    default:
      parse(write("in.csv", data, size), "csv", true);
      break;
  }
  return 0;
}
