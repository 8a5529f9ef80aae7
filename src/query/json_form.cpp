/*
 * Renders parsed values as canonical Extended JSON, either as a Json tree or as text appended to a
 * string. The text writer walks documents and arrays itself, so no tree of the whole is built, and
 * goes through the tree form for the rarer kinds. Several kinds are thus spelled out in both
 * forms, and a change to one must be made in the other. The writer's own appends and its
 * serializer go to the same caller-owned string, which must outlive it.
 */
#include "query/json_form.hpp"

#include <bson/bson.h>

#include <cmath>

#include "bson/scalar_text.hpp"
#include "core/codec.hpp"
#include "query/text.hpp"

namespace mg::query {

namespace {

using Json = mg::Json;

Json tagged(const char* key, Json value) {
  Json out = Json::object();
  out[key] = std::move(value);
  return out;
}

}  // namespace

// The replace handler makes the serializer put U+FFFD in place of invalid UTF-8 instead of
// throwing.
CanonicalJsonWriter::CanonicalJsonWriter(std::string& out)
    : out_(out), dump_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}

void CanonicalJsonWriter::document(const Document& doc) {
  // A document's keys are unique (Document::set replaces in place).
  out_ += '{';
  bool first = true;
  for (const auto& [key, value] : doc) {
    if (!first) out_ += ',';
    first = false;
    text(key);
    out_ += ':';
    // The loop's own "value" hides the method of that name, hence the explicit this.
    this->value(value);
  }
  out_ += '}';
}

void CanonicalJsonWriter::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Double:
      return plain_tagged("$numberDouble", bson::detail::double_text(v.as_double()));
    case Kind::String:
      return text(v.as_string());
    case Kind::Document:
      return document(v.as_document());
    case Kind::Array: {
      out_ += '[';
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out_ += ',';
        first = false;
        value(item);
      }
      out_ += ']';
      return;
    }
    // A DbPointer has no form of its own here: it becomes null, as in the tree form, and its
    // content is not carried over.
    case Kind::Null:
    case Kind::DbPointer:
      out_ += "null";
      return;
    case Kind::Boolean:
      out_ += v.as_bool() ? "true" : "false";
      return;
    case Kind::Int32:
      return plain_tagged("$numberInt", std::to_string(v.as_int32()));
    case Kind::Int64:
      return plain_tagged("$numberLong", std::to_string(v.as_int64()));
    default:
      // The rarer kinds are small: written through their tree.
      dump_.dump(to_canonical_json(v), false, false, 0);
      return;
  }
}

void CanonicalJsonWriter::text(std::string_view s) { dump_.dump(Json(s), false, false, 0); }

// Nothing is escaped, so neither argument may hold a quote, a backslash or a control character;
// tags and number texts meet that. The Int32 5 gives {"$numberInt":"5"}.
void CanonicalJsonWriter::plain_tagged(std::string_view key, std::string_view text) {
  out_ += "{\"";
  out_ += key;
  out_ += "\":\"";
  out_ += text;
  out_ += "\"}";
}

void append_canonical_json(std::string& out, const Document& doc) { CanonicalJsonWriter(out).document(doc); }

void append_canonical_json(std::string& out, const Value& value) { CanonicalJsonWriter(out).value(value); }

Json to_canonical_json(const Document& doc) {
  Json out = Json::object();
  for (const auto& [key, value] : doc) out[key] = to_canonical_json(value);
  return out;
}

Json to_canonical_json(const Value& v) {
  switch (v.kind()) {
    case Kind::Double:
      return tagged("$numberDouble", bson::detail::double_text(v.as_double()));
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
      std::string base64;
      codec::append_base64(base64, b.bytes);
      body["base64"] = std::move(base64);
      // The subtype is passed as a span of one byte so that it comes out as hexadecimal text: 4
      // becomes "04".
      body["subType"] = codec::hex_text(std::span(&b.subtype, 1));
      return tagged("$binary", std::move(body));
    }
    case Kind::Undefined:
      return tagged("$undefined", true);
    case Kind::ObjectId:
      return tagged("$oid", codec::hex_text(v.as_object_id().bytes));
    case Kind::Boolean:
      return v.as_bool();
    case Kind::DateTime:
      // The count is in milliseconds since the Unix epoch and stays a tagged string: one second
      // after it is {"$date":{"$numberLong":"1000"}}.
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
      // Code and scope are two keys of one object, so the scope is added beside the tag and not
      // inside it.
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
      // The size is libbson's own bound for this text, terminator included, so the string can be
      // built from the buffer directly.
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, buf);
      return tagged("$numberDecimal", std::string(buf));
    }
    case Kind::MinKey:
      return tagged("$minKey", 1);
    case Kind::MaxKey:
      return tagged("$maxKey", 1);
  }
  // The switch has no default, which lets a compiler warn about a kind without a case; a value
  // outside the listed kinds ends here as null.
  return nullptr;
}

}  // namespace mg::query
