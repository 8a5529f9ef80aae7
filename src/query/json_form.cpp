#include "query/json_form.hpp"

#include <bson/bson.h>

#include <cmath>

#include "query/text.hpp"

namespace mg::query {

namespace {

using Json = nlohmann::ordered_json;

std::string hex_text(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

std::string base64_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t chunk = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(chunk >> (6 * k)) & 0x3F]);
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t chunk = bytes[i] << 16;
    if (rest == 2) chunk |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(chunk >> 18) & 0x3F]);
    out.push_back(kAlphabet[(chunk >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(chunk >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

Json tagged(const char* key, Json value) {
  Json out = Json::object();
  out[key] = std::move(value);
  return out;
}

}  // namespace

std::string canonical_double_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  std::string text = text::shortest_positional(d);
  if (std::trunc(d) == d) text += ".0";
  return text;
}

Json to_canonical_json(const Document& doc) {
  Json out = Json::object();
  for (const auto& [key, value] : doc) out[key] = to_canonical_json(value);
  return out;
}

Json to_canonical_json(const Value& v) {
  switch (v.kind()) {
    case Kind::Double:
      return tagged("$numberDouble", canonical_double_text(v.as_double()));
    case Kind::String:
      return v.as_string();
    case Kind::Document:
      return to_canonical_json(v.as_document());
    case Kind::Array: {
      Json out = Json::array();
      for (const Value& item : v.as_array()) out.push_back(to_canonical_json(item));
      return out;
    }
    case Kind::Binary: {
      const Binary& b = v.as_binary();
      Json body = Json::object();
      body["base64"] = base64_text(b.bytes);
      body["subType"] = hex_text(&b.subtype, 1);
      return tagged("$binary", std::move(body));
    }
    case Kind::Undefined:
      return tagged("$undefined", true);
    case Kind::ObjectId:
      return tagged("$oid", hex_text(v.as_object_id().bytes.data(), 12));
    case Kind::Boolean:
      return v.as_bool();
    case Kind::DateTime:
      return tagged("$date", tagged("$numberLong", std::to_string(v.as_int64())));
    case Kind::Null:
    case Kind::DbPointer:
      return nullptr;
    case Kind::Regex: {
      Json body = Json::object();
      body["pattern"] = v.as_regex().pattern;
      body["options"] = v.as_regex().options;
      return tagged("$regularExpression", std::move(body));
    }
    case Kind::JavaScript:
      return tagged("$code", v.as_string());
    case Kind::Symbol:
      return tagged("$symbol", v.as_string());
    case Kind::JavaScriptWithScope: {
      Json out = tagged("$code", v.as_code_with_scope().code);
      out["$scope"] = to_canonical_json(v.as_code_with_scope().scope);
      return out;
    }
    case Kind::Int32:
      return tagged("$numberInt", std::to_string(v.as_int32()));
    case Kind::Timestamp: {
      Json body = Json::object();
      body["t"] = v.as_timestamp().t;
      body["i"] = v.as_timestamp().i;
      return tagged("$timestamp", std::move(body));
    }
    case Kind::Int64:
      return tagged("$numberLong", std::to_string(v.as_int64()));
    case Kind::Decimal128: {
      bson_decimal128_t dec{v.as_decimal128().low, v.as_decimal128().high};
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, buf);
      return tagged("$numberDecimal", std::string(buf));
    }
    case Kind::MinKey:
      return tagged("$minKey", 1);
    case Kind::MaxKey:
      return tagged("$maxKey", 1);
  }
  return nullptr;
}

}  // namespace mg::query
