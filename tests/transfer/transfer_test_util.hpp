#pragma once
// Helpers shared by the transfer tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "bson/extended_json.hpp"

namespace mg::transfer::testing {

inline bson::Document doc(std::string_view ejson) {
  auto d = bson::from_json(mg::Json::parse(ejson));
  if (!d) throw std::runtime_error(d.error().to_text());
  return std::move(*d);
}

inline std::string text(const bson::Document& d) { return bson::to_json_text(d, bson::JsonMode::canonical); }

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

inline std::string bytes_of(const bson::Document& d) {
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// 1,500 documents {_id: i, v: "x"} as JSON Lines (`dir`/in.jsonl) and as a
// dump folder's documents file (`dir`/dump/src/items.bson): one batch, few
// enough that a server shared with other tests on a loaded machine lands it
// well within the exit's bound once it is answered.
inline void write_one_batch_inputs(const std::filesystem::path& dir) {
  std::string lines;
  std::string bson;
  for (int i = 0; i < 1500; ++i) {
    const std::string json = R"({"_id":)" + std::to_string(i) + R"(,"v":"x"})";
    lines += json + "\n";
    bson += bytes_of(doc(json));
  }
  write_file((dir / "in.jsonl").string(), lines);
  std::filesystem::create_directories(dir / "dump" / "src");
  write_file((dir / "dump" / "src" / "items.bson").string(), bson);
}

}  // namespace mg::transfer::testing
