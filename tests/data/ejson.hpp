#pragma once
// Test helper: BSON documents written as Extended JSON text, and recorded
// replies kept as fixture files.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "bson/extended_json.hpp"

namespace mg::data::testing {

using Json = mg::Json;

inline bson::Document ejson(std::string_view text) {
  auto doc = bson::from_json(Json::parse(text));
  if (!doc) {
    ADD_FAILURE() << "bad test document: " << doc.error().to_text() << " in " << text;
    return bson::Document();
  }
  return std::move(*doc);
}

inline std::vector<bson::Document> ejson_list(std::string_view array_text) {
  std::vector<bson::Document> out;
  for (const Json& item : Json::parse(array_text)) {
    auto doc = bson::from_json(item);
    if (!doc) {
      ADD_FAILURE() << "bad test document: " << doc.error().to_text();
      continue;
    }
    out.push_back(std::move(*doc));
  }
  return out;
}

inline std::vector<const bson_t*> pointers(const std::vector<bson::Document>& docs) {
  std::vector<const bson_t*> out;
  out.reserve(docs.size());
  for (const bson::Document& d : docs) out.push_back(&d.get());
  return out;
}

// A recorded reply from tests/fixtures/data/<name>: a JSON object whose
// "source" says where the reply came from and whose "reply" holds it.
inline Json fixture(std::string_view name) {
  std::ifstream in(std::string(MG_DATA_FIXTURES) + "/" + std::string(name));
  if (!in) {
    ADD_FAILURE() << "missing fixture " << name;
    return Json::object();
  }
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

}  // namespace mg::data::testing
