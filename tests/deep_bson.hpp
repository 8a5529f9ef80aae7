#pragma once
// Documents nested many thousands of levels deep, as a hostile or broken
// server reply may be, built in one pass (wrapping level by level would copy
// the whole document at every level).

#include <bson/bson.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bson/document.hpp"

namespace mg::testing {

// {key: {key: ... {} ...}} with `levels` documents in all, the outermost
// included.
inline bson::Document nested_bson(std::string_view key, std::size_t levels) {
  if (levels == 0) return bson::Document();
  // From the innermost out: {} is 5 bytes; each level adds its length, its
  // element type, its key with a terminator and its own terminator.
  std::vector<std::uint32_t> lengths(levels);
  for (std::size_t i = 0; i < levels; ++i) {
    lengths[i] = i == 0 ? 5 : static_cast<std::uint32_t>(4 + 1 + key.size() + 1 + lengths[i - 1] + 1);
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(lengths.back());
  auto put_length = [&](std::uint32_t n) {
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
  };
  for (std::size_t i = levels; i-- > 1;) {
    put_length(lengths[i]);
    bytes.push_back(0x03);
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.push_back(0);
  }
  put_length(5);
  bytes.push_back(0);
  bytes.insert(bytes.end(), levels - 1, 0);
  // Copied without a validation: libbson's check recurses once per level.
  bson_t view;
  if (!bson_init_static(&view, bytes.data(), bytes.size())) return bson::Document();
  return bson::Document::copy_of(view);
}

// `inner` placed at `path` ("a.b.c") in fresh documents.
inline bson::Document wrapped_bson(std::string_view path, const bson::Document& inner) {
  const std::size_t dot = path.find('.');
  const std::string key(path.substr(0, dot));
  bson::Document out;
  if (dot == std::string_view::npos) {
    bson_append_document(out.mutable_get(), key.c_str(), -1, &inner.get());
  } else {
    bson::Document child = wrapped_bson(path.substr(dot + 1), inner);
    bson_append_document(out.mutable_get(), key.c_str(), -1, &child.get());
  }
  return out;
}

}  // namespace mg::testing
