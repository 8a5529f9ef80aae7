#pragma once
// The parser's own ordered value tree.
//
// Typed text becomes a `Value` first and BSON only when it is sent: libbson's
// documents are append-only, while the shell syntax needs a duplicate key to
// replace the earlier value in place, regular-expression options kept exactly
// as normalised here (libbson drops letters it does not know), and keys that
// BSON cannot hold (a NUL inside) to be reported when the value is sent
// rather than while it is typed.
//
// Values are plain data: copyable, movable, safe to hand to another thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mg::query {

// The BSON kinds, numbered as in the BSON format.
// The enumerators are BSON's own type names; "double" could not be one in
// lower case.
// NOLINTBEGIN(readability-identifier-naming)
enum class Kind : std::uint8_t {
  Double = 0x01,
  String = 0x02,
  Document = 0x03,
  Array = 0x04,
  Binary = 0x05,
  Undefined = 0x06,
  ObjectId = 0x07,
  Boolean = 0x08,
  DateTime = 0x09,
  Null = 0x0A,
  Regex = 0x0B,
  DbPointer = 0x0C,
  JavaScript = 0x0D,
  Symbol = 0x0E,
  JavaScriptWithScope = 0x0F,
  Int32 = 0x10,
  Timestamp = 0x11,
  Int64 = 0x12,
  Decimal128 = 0x13,
  MinKey = 0xFF,
  MaxKey = 0x7F,
};
// NOLINTEND(readability-identifier-naming)

// The name under which a kind is shown to users ("found" in parse errors,
// schema views): Double, String, Array, Document, Boolean, Null, RegExp,
// JavaScript, Int32, Int64, Timestamp, Binary, ObjectId, Date, Symbol,
// Decimal128, Undefined, MaxKey, MinKey, DBPointer.
std::string_view bson_type_name(Kind kind);

class Value;

// One key and its value. A template (instantiated as Member below) rather
// than std::pair or a plain struct, so that it is only completed where Value
// is complete: some compilers check pair's constraints, and instantiate the
// members of a plain struct, too early for this recursive type.
template <class V>
struct BasicMember {
  BasicMember() = default;
  // Built in place by emplace_back, which some standard libraries cannot do
  // for an aggregate.
  BasicMember(std::string key, V value) : first(std::move(key)), second(std::move(value)) {}

  std::string first;
  V second;
  friend bool operator==(const BasicMember&, const BasicMember&) = default;
};
using Member = BasicMember<Value>;

// An ordered document. Keys keep the position of their first insertion.
class Document {
 public:
  Document() = default;

  // Inserts the pair, or replaces the value of an existing key in place.
  void set(std::string key, Value value);
  // Appends without looking for an existing key; the caller guarantees that
  // the key is new (the parser keeps its own index for large objects).
  void append(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Defined below, once Member is complete.
  std::size_t size() const;
  void reserve(std::size_t n);
  bool empty() const;
  const Member& operator[](std::size_t i) const;
  Member& operator[](std::size_t i);
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();

  friend bool operator==(const Document&, const Document&);

 private:
  std::vector<Member> members_;
};

using Array = std::vector<Value>;

struct Binary {
  std::uint8_t subtype = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Binary&, const Binary&) = default;
};

struct ObjectId {
  std::array<std::uint8_t, 12> bytes{};
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

struct Regex {
  std::string pattern;
  std::string options;
  friend bool operator==(const Regex&, const Regex&) = default;
};

struct Timestamp {
  std::uint32_t t = 0;
  std::uint32_t i = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// IEEE 754-2008 decimal128 in BID encoding, as BSON stores it.
struct Decimal128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend bool operator==(const Decimal128&, const Decimal128&) = default;
};

struct CodeWithScope {
  std::string code;
  Document scope;
  friend bool operator==(const CodeWithScope&, const CodeWithScope&);
};

class Value {
 public:
  // Null.
  Value() = default;

  static Value null() { return Value(); }
  static Value undefined() { return Value(Kind::Undefined, std::monostate{}); }
  static Value min_key() { return Value(Kind::MinKey, std::monostate{}); }
  static Value max_key() { return Value(Kind::MaxKey, std::monostate{}); }
  static Value boolean(bool b) { return Value(Kind::Boolean, b); }
  static Value int32(std::int32_t v) { return Value(Kind::Int32, v); }
  static Value int64(std::int64_t v) { return Value(Kind::Int64, v); }
  static Value date_time(std::int64_t ms) { return Value(Kind::DateTime, ms); }
  static Value dbl(double v) { return Value(Kind::Double, v); }
  static Value string(std::string s) { return Value(Kind::String, std::move(s)); }
  static Value symbol(std::string s) { return Value(Kind::Symbol, std::move(s)); }
  static Value javascript(std::string code) { return Value(Kind::JavaScript, std::move(code)); }
  static Value javascript_with_scope(std::string code, Document scope) {
    return Value(Kind::JavaScriptWithScope,
                 std::make_shared<const CodeWithScope>(CodeWithScope{std::move(code), std::move(scope)}));
  }
  static Value document(Document d) { return Value(Kind::Document, std::move(d)); }
  static Value array(Array a) { return Value(Kind::Array, std::move(a)); }
  static Value binary(std::uint8_t subtype, std::vector<std::uint8_t> bytes) {
    return Value(Kind::Binary, Binary{subtype, std::move(bytes)});
  }
  static Value object_id(const ObjectId& oid) { return Value(Kind::ObjectId, oid); }
  static Value regex(std::string pattern, std::string options) {
    return Value(Kind::Regex, std::make_shared<const Regex>(Regex{std::move(pattern), std::move(options)}));
  }
  static Value timestamp(std::uint32_t t, std::uint32_t i) { return Value(Kind::Timestamp, Timestamp{t, i}); }
  static Value decimal128(Decimal128 d) { return Value(Kind::Decimal128, d); }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::int32_t as_int32() const { return std::get<std::int32_t>(data_); }
  // Int64 and DateTime.
  std::int64_t as_int64() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  // String, Symbol and JavaScript.
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Document& as_document() const { return std::get<Document>(data_); }
  Document& as_document() { return std::get<Document>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Binary& as_binary() const { return std::get<Binary>(data_); }
  const ObjectId& as_object_id() const { return std::get<ObjectId>(data_); }
  const Regex& as_regex() const { return *std::get<std::shared_ptr<const Regex>>(data_); }
  const Timestamp& as_timestamp() const { return std::get<Timestamp>(data_); }
  const Decimal128& as_decimal128() const { return std::get<Decimal128>(data_); }
  const CodeWithScope& as_code_with_scope() const { return *std::get<std::shared_ptr<const CodeWithScope>>(data_); }

  // Structural equality; doubles compare by bit pattern, so NaN equals the
  // same NaN and -0.0 differs from 0.0.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // The rarer, larger kinds are held behind an immutable shared pointer so
  // that every value stays small; sharing is invisible since they never
  // change.
  using Data =
      std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Document, Array, Binary,
                   ObjectId, std::shared_ptr<const Regex>, Timestamp, Decimal128, std::shared_ptr<const CodeWithScope>>;
  template <class T>
  Value(Kind kind, T&& data) : kind_(kind), data_(std::forward<T>(data)) {}

  Kind kind_ = Kind::Null;
  Data data_;
};

inline std::size_t Document::size() const { return members_.size(); }
inline void Document::reserve(std::size_t n) { members_.reserve(n); }
inline bool Document::empty() const { return members_.empty(); }
inline const Member& Document::operator[](std::size_t i) const { return members_[i]; }
inline Member& Document::operator[](std::size_t i) { return members_[i]; }
inline std::vector<Member>::const_iterator Document::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Document::end() const { return members_.end(); }
inline std::vector<Member>::iterator Document::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Document::end() { return members_.end(); }

inline std::string_view bson_type_name(const Value& value) { return bson_type_name(value.kind()); }

}  // namespace mg::query
