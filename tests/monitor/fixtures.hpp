#pragma once
// Recorded server replies (tests/fixtures/monitor) and documents written as
// Extended JSON text, for the monitoring tests.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "bson/extended_json.hpp"

namespace mg::monitor::testing {

using Json = mg::Json;

inline bson::Document ejson(const Json& value) {
  auto doc = bson::from_json(value);
  if (!doc) {
    ADD_FAILURE() << "bad test document: " << doc.error().to_text() << " in " << value.dump();
    return bson::Document();
  }
  return std::move(*doc);
}

inline bson::Document ejson(const char* text) { return ejson(Json::parse(text)); }
inline bson::Document ejson(const std::string& text) { return ejson(Json::parse(text)); }

// The "reply" of a fixture file, as JSON.
inline Json fixture_json(std::string_view name) {
  std::ifstream in(std::string(MG_MONITOR_FIXTURES) + "/" + std::string(name));
  if (!in) {
    ADD_FAILURE() << "missing fixture " << name;
    return Json::object();
  }
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str()).at("reply");
}

inline bson::Document fixture(std::string_view name) { return ejson(fixture_json(name)); }

}  // namespace mg::monitor::testing
