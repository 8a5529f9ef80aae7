#pragma once
// Test helper: a document from (relaxed or canonical) Extended JSON text.

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <string_view>

#include "mongo/document.hpp"

namespace mg::mongo::testing {

inline bson::Document doc_from_json(std::string_view json) {
  bson_error_t error;
  bson_t* raw =
      bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &error);
  if (raw == nullptr) {
    ADD_FAILURE() << "bad test JSON: " << error.message << " in " << json;
    return bson::Document();
  }
  bson::Document out = bson::Document::copy_of(*raw);
  bson_destroy(raw);
  return out;
}

}  // namespace mg::mongo::testing
