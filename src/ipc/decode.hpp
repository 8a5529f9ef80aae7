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
//
// The decoders below are objects that also name the JSON type they accept
// (`decode::text.type()` is string; see ipc/shape.hpp), so a record built
// from them can describe itself. A bare function or lambda still decodes,
// and its type reads as unknown.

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

#include "ipc/shape.hpp"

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

namespace detail {
Decoded<std::string> text(const Json& value);
Decoded<bool> boolean(const Json& value);
Decoded<std::uint32_t> u32(const Json& value);
Decoded<std::uint64_t> u64(const Json& value);
Decoded<std::int64_t> i64(const Json& value);
Decoded<double> number(const Json& value);
Decoded<std::string> uuid(const Json& value);
Decoded<Json> any(const Json& value);
}  // namespace detail

// A decoder that knows its JSON type: has `type()`.
template <class D>
concept Typed = requires(const D& d) {
  { d.type() } -> std::convertible_to<shape::Type>;
};

// The JSON type `decoder` accepts; unknown for a bare function.
template <class D>
shape::Type type_of(const D& decoder) {
  if constexpr (Typed<D>) {
    return decoder.type();
  } else {
    return shape::unknown();
  }
}

// A decoder of one plain kind: a function and the JSON kind it takes.
template <class T>
struct Plain {
  Decoded<T> (*read)(const Json&);
  shape::Kind kind;
  Decoded<T> operator()(const Json& value) const { return read(value); }
  shape::Type type() const { return shape::simple(kind); }
};

// A decoder built from others (a list, a nullable value, a record), with
// the type it was built with.
template <class T>
class Composite {
 public:
  Composite(shape::Type type, std::function<Decoded<T>(const Json&)> read)
      : type_(std::move(type)), read_(std::move(read)) {}
  Decoded<T> operator()(const Json& value) const { return read_(value); }
  const shape::Type& type() const { return type_; }

 private:
  shape::Type type_;
  std::function<Decoded<T>(const Json&)> read_;
};

// The decoder objects are called as functions (decode::text(value)) and so
// keep function names.
// NOLINTBEGIN(readability-identifier-naming)
inline constexpr Plain<std::string> text{&detail::text, shape::Kind::string};
inline constexpr Plain<bool> boolean{&detail::boolean, shape::Kind::boolean};
inline constexpr Plain<std::uint32_t> u32{&detail::u32, shape::Kind::number};
inline constexpr Plain<std::uint64_t> u64{&detail::u64, shape::Kind::number};
inline constexpr Plain<std::int64_t> i64{&detail::i64, shape::Kind::number};
inline constexpr Plain<double> number{&detail::number, shape::Kind::number};
// A UUID in any of its text forms (hyphenated, simple, braced, urn:uuid:),
// any letter case; returns the lower-case hyphenated form.
inline constexpr Plain<std::string> uuid{&detail::uuid, shape::Kind::string};
// Any JSON value, null included.
inline constexpr Plain<Json> any{&detail::any, shape::Kind::json};
// NOLINTEND(readability-identifier-naming)
// Parses UUID text; the failure text describes what is wrong with it.
Decoded<std::string> parse_uuid(std::string_view given);
// One of `variants`; returns its position in the list.
Decoded<std::size_t> enumeration(const Json& value, std::span<const std::string_view> variants);
// One of `variants` as the enumeration `E` whose values are their positions.
template <class E>
Decoded<E> enumerated(const Json& value, std::span<const std::string_view> variants) {
  auto index = enumeration(value, variants);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

// A decoder of one of `variants` as the enumeration `E`; its type is the
// union of the texts. `variants` must outlive the decoder (a static array).
template <class E>
Composite<E> one_of(std::span<const std::string_view> variants) {
  return Composite<E>(shape::texts(std::vector<std::string>(variants.begin(), variants.end())),
                      [variants](const Json& value) { return enumerated<E>(value, variants); });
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
// `decoder` with the JSON type `type` declared for it: for a value taken as
// JSON and read further down (decode::any), whose keys are known there.
template <class T, class D>
Composite<T> declared(D decoder, shape::Type type) {
  return Composite<T>(std::move(type), std::move(decoder));
}

// A decoder of a JSON array whose elements `element` decodes.
template <class T, class D>
Composite<std::vector<T>> list_of(D element) {
  shape::Type type = shape::list(type_of(element));
  return Composite<std::vector<T>>(std::move(type), [element = std::move(element)](const Json& value) {
    return list<T>(value, Decoder<T>(element));
  });
}
// A value that may be null.
template <class T, class D>
Composite<std::optional<T>> nullable(D inner) {
  shape::Type type = shape::nullable(type_of(inner));
  return Composite<std::optional<T>>(std::move(type),
                                     [inner = std::move(inner)](const Json& value) -> Decoded<std::optional<T>> {
                                       if (value.is_null()) return std::optional<T>();
                                       auto decoded = inner(value);
                                       if (!decoded) return std::unexpected(std::move(decoded).error());
                                       return std::optional<T>(std::move(*decoded));
                                     });
}

}  // namespace mg::ipc::decode
