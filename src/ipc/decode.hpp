#pragma once
// Decoding of JSON argument values into the argument kinds of a command.
//
// Every decoder takes one JSON value and returns the decoded value or the
// decoder's failure text ("invalid type: string \"x\", expected u32",
// "invalid value: integer `-1`, expected u32", "missing field `uri`",
// "unknown variant `x`, expected one of `a`, `b`"). Invocation wraps these
// texts into the dispatcher's "invalid args ..." rejection; records
// (ipc/record.hpp) use them for their fields.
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
#include <vector>

#include "core/json.hpp"

namespace mg::ipc::decode {

using Json = mg::Json;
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
// One of `variants` as the enumeration `E` whose values are their positions.
template <class E>
Decoded<E> enumerated(const Json& value, std::span<const std::string_view> variants) {
  auto index = enumeration(value, variants);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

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

}  // namespace mg::ipc::decode
