#pragma once
// Helpers shared by the transfer tests.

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

}  // namespace mg::transfer::testing
