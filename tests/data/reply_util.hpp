#pragma once
// Builds BSON documents from Extended JSON text for tests of reply readers.

#include <gtest/gtest.h>

#include <string_view>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "bson/extended_json.hpp"

namespace mg::data::testing {

inline bson::Document doc(std::string_view json) {
  auto parsed = bson::from_json(mg::Json::parse(json));
  EXPECT_TRUE(parsed.has_value()) << json;
  return parsed ? std::move(*parsed) : bson::Document();
}

}  // namespace mg::data::testing
