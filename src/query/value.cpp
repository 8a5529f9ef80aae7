/*
 * Implements the parts of the value model that need more than a plain accessor: type names for
 * display, a document that keeps its members in insertion order, and equality. Lookup is a linear
 * scan, and both set and equality depend on member order being kept. Comparison recurses from
 * values into documents and scopes and back.
 */
#include "query/value.hpp"

#include <bit>

namespace mg::query {

std::string_view bson_type_name(Kind kind) {
  switch (kind) {
    case Kind::Double:
      return "Double";
    case Kind::String:
      return "String";
    case Kind::Array:
      return "Array";
    case Kind::Document:
      return "Document";
    case Kind::Boolean:
      return "Boolean";
    case Kind::Null:
      return "Null";
    case Kind::Regex:
      return "RegExp";
    case Kind::JavaScript:
    case Kind::JavaScriptWithScope:
      return "JavaScript";
    case Kind::Int32:
      return "Int32";
    case Kind::Int64:
      return "Int64";
    case Kind::Timestamp:
      return "Timestamp";
    case Kind::Binary:
      return "Binary";
    case Kind::ObjectId:
      return "ObjectId";
    case Kind::DateTime:
      return "Date";
    case Kind::Symbol:
      return "Symbol";
    case Kind::Decimal128:
      return "Decimal128";
    case Kind::Undefined:
      return "Undefined";
    case Kind::MaxKey:
      return "MaxKey";
    case Kind::MinKey:
      return "MinKey";
    case Kind::DbPointer:
      return "DBPointer";
  }
  return "Unknown";
}

// An existing key keeps its place and only its value changes: setting a to 3 in {a: 1, b: 2} gives
// {a: 3, b: 2}. A new key goes last.
void Document::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

// Skips the search that set makes, so a key can end up held twice; find then returns the earlier
// one.
void Document::append(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

const Value* Document::find(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value* Document::find(std::string_view key) {
  for (auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Order counts: {a: 1, b: 2} and {b: 2, a: 1} are not equal.
bool operator==(const Document& a, const Document& b) { return a.members_ == b.members_; }

bool operator==(const CodeWithScope& a, const CodeWithScope& b) { return a.code == b.code && a.scope == b.scope; }

bool operator==(const Value& a, const Value& b) {
  // Kinds are compared first because several share one representation: a String and a Symbol with
  // the same text must still differ.
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == Kind::Double) {
    // Comparing bits makes a NaN equal to an identical NaN and keeps 0.0 apart from -0.0, the
    // reverse of what == on doubles does.
    return std::bit_cast<std::uint64_t>(a.as_double()) == std::bit_cast<std::uint64_t>(b.as_double());
  }
  if (a.kind_ == Kind::Regex) return a.as_regex() == b.as_regex();
  if (a.kind_ == Kind::JavaScriptWithScope) return a.as_code_with_scope() == b.as_code_with_scope();
  return a.data_ == b.data_;
}

}  // namespace mg::query
