#pragma once
// Decoding of JSON argument values into the argument kinds of a command.
//
// Every decoder takes one JSON value and returns the decoded value or the
// decoder's failure text ("invalid type: string \"x\", expected u32",
// "invalid value: integer `-1`, expected u32", "missing field `uri`",
// "unknown variant `x`, expected one of `a`, `b`"). Invocation wraps these
// texts into the dispatcher's "invalid args ..." rejection; record decoders of
// other subsystems use them for their fields.
//
// Integers are taken only from JSON integers: 80.0 or 1e2 is a float and is
// rejected for an integer kind.

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace mg::ipc::decode {

using Json = nlohmann::ordered_json;
template <class T>
using Decoded = std::expected<T, std::string>;
// A decoder of one value kind; records of other subsystems provide their own.
template <class T>
using Decoder = std::function<Decoded<T>(const Json&)>;

// Describes a JSON value the way the failure texts name it: null, boolean
// `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const Json& value);
// "invalid type: <described>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);

Decoded<std::string> text(const Json& value);
Decoded<bool> boolean(const Json& value);
Decoded<std::uint32_t> u32(const Json& value);
Decoded<std::uint64_t> u64(const Json& value);
Decoded<std::int64_t> i64(const Json& value);
Decoded<double> number(const Json& value);
// A UUID in any of its text forms (hyphenated, simple, braced, urn:uuid:),
// any letter case; returns the lower-case hyphenated form.
Decoded<std::string> uuid(const Json& value);
// Parses UUID text; the failure text describes what is wrong with it.
Decoded<std::string> parse_uuid(std::string_view text);
// One of `variants`; returns its position in the list.
Decoded<std::size_t> enumeration(const Json& value, std::span<const std::string_view> variants);

// A required member of a record: "missing field `name`" when absent.
template <class T>
Decoded<T> field(const Json& object, std::string_view name, const Decoder<T>& decoder) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(name) + "`");
  return decoder(*it);
}
// An optional member: absent or null gives none.
template <class T>
Decoded<std::optional<T>> optional_field(const Json& object, std::string_view name, const Decoder<T>& decoder) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  auto value = decoder(*it);
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional<T>(std::move(*value));
}
// A record must be a JSON object: "invalid type: ..., expected struct <name>".
Decoded<void> object(const Json& value, std::string_view record_name);

// A JSON array whose elements are all decoded by `element`.
template <class T>
Decoded<std::vector<T>> list(const Json& value, const Decoder<T>& element) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto decoded = element(item);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    out.push_back(std::move(*decoded));
  }
  return out;
}
// An element that may be null.
template <class T>
Decoder<std::optional<T>> nullable(Decoder<T> inner) {
  return [inner = std::move(inner)](const Json& value) -> Decoded<std::optional<T>> {
    if (value.is_null()) return std::optional<T>();
    auto decoded = inner(value);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    return std::optional<T>(std::move(*decoded));
  };
}

// Reads one JSON record field by field, the one way records are read
// (command arguments, saved connections, and files and options of the same
// kind). The first failure is kept and later reads give empty values, so a
// reader is a plain list of its fields:
//
//   SaveConnectionInput read_input(decode::Record& r) {
//     SaveConnectionInput in;
//     in.id = r.optional("id", decode::text);
//     in.name = r.required("name", decode::text);
//     in.favorite = r.defaulted("favorite", decode::boolean, false);
//     return in;
//   }
//   decode::record<SaveConnectionInput>(value, "SaveConnectionInput", read_input)
//
// Members the reader does not ask for are ignored.
class Record {
 public:
  // A value that is not a JSON object fails at once: "invalid type: ...,
  // expected struct <record_name>".
  Record(const Json& value, std::string_view record_name);

  // A member that must be present: "missing field `key`" when absent.
  template <class D>
  auto required(std::string_view key, D&& decoder) -> typename std::invoke_result_t<D, const Json&>::value_type {
    using T = typename std::invoke_result_t<D, const Json&>::value_type;
    const Json* member = find(key);
    if (member == nullptr) {
      if (ok()) fail(key, "missing field `" + std::string(key) + "`");
      return T{};
    }
    return take<T>(key, decoder(*member));
  }
  // A member that may be absent or null.
  template <class D>
  auto optional(std::string_view key, D&& decoder)
      -> std::optional<typename std::invoke_result_t<D, const Json&>::value_type> {
    using T = typename std::invoke_result_t<D, const Json&>::value_type;
    const Json* member = find(key);
    if (member == nullptr || member->is_null()) return std::nullopt;
    auto decoded = decoder(*member);
    if (!decoded) {
      if (ok()) fail(key, std::move(decoded).error());
      return std::nullopt;
    }
    return std::optional<T>(std::move(*decoded));
  }
  // A member that may be absent (then `fallback`); null is a value like any
  // other and must suit the decoder.
  template <class D, class T>
  T defaulted(std::string_view key, D&& decoder, T fallback) {
    const Json* member = find(key);
    if (member == nullptr) return fallback;
    return take<T>(key, decoder(*member));
  }

  bool ok() const { return !error_.has_value(); }
  // The first failure's text, as the decoders word it.
  const std::string& error() const { return *error_; }
  // The member the first failure concerns; empty for the record itself.
  const std::string& field() const { return field_; }
  // `value` when every read succeeded, the first failure otherwise.
  template <class T>
  Decoded<T> finish(T value) const {
    if (!ok()) return std::unexpected(*error_);
    return value;
  }

 private:
  const Json* find(std::string_view key) const;
  void fail(std::string_view key, std::string text);
  template <class T>
  T take(std::string_view key, Decoded<T>&& decoded) {
    if (decoded) return std::move(*decoded);
    if (ok()) fail(key, std::move(decoded).error());
    return T{};
  }

  const Json* value_;
  std::optional<std::string> error_;
  std::string field_;
};

// The failure of the record at position `index` of a list:
// "index 3: <failure> (field `uri`)", without the parenthesis when the
// failure concerns the record itself or names a missing member.
std::string failure_at(std::size_t index, const Record& failed);

// Builds a record from its fields; see Record.
template <class T>
using RecordReader = std::function<T(Record&)>;

// One record: the reader's value or its first failure, worded as above.
template <class T>
Decoded<T> record(const Json& value, std::string_view record_name, const RecordReader<T>& read) {
  Record fields(value, record_name);
  if (!fields.ok()) return std::unexpected(fields.error());
  T out = read(fields);
  return fields.finish(std::move(out));
}

// A JSON array of records. A failure names the record's position and the
// member: "index 3: invalid type: integer `5`, expected a string (field
// `uri`)".
template <class T>
Decoded<std::vector<T>> records(const Json& value, std::string_view record_name, const RecordReader<T>& read) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    Record fields(value[i], record_name);
    T item = fields.ok() ? read(fields) : T{};
    if (!fields.ok()) return std::unexpected(failure_at(i, fields));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace mg::ipc::decode
