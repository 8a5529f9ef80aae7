#pragma once
// A reply record described once: one table of members (key, member, presence,
// note), from which both its JSON form and its shape come. The JSON type of
// a member is that of its C++ type (shape::of): `std::optional<double>` is
// `number | null`, a `std::vector<ReplMember>` is `ReplMember[]`, so a writer
// cannot put null where the shape promises a number.
//
//   // repl_status.hpp
//   const ipc::ReplySpec<ShardSummary>& reply_spec(std::type_identity<ShardSummary>);
//   ShardSummary json_sample(std::type_identity<ShardSummary>);
//   using ipc::replies::to_json;  // once per namespace: nlohmann finds it
//
//   // repl_status.cpp
//   const ipc::ReplySpec<ShardSummary>& reply_spec(std::type_identity<ShardSummary>) {
//     using namespace ipc::replies;
//     static const ReplySpec<ShardSummary> spec{"ShardSummary", {
//         field("id", &ShardSummary::id),
//         field("state", &ShardSummary::state, "The shard's state; null when not reported."),
//         omissible("tags", &ShardSummary::tags), ...}};
//     return spec;
//   }
//
// Builders:
// - field(key, &R::m [, note]): always written; its type is the member's.
// - field(key, &R::m, type [, note]): the same with a narrower type: a
//   union of texts for a string, a plainer type for a JSON member (never a
//   record: a member that is a record has the record's C++ type). The type
//   must refine the member's own (`refines`; checked when the table is
//   built), so it can never drop a `| null`.
// - field(key, [](const R& r) -> const T& {...} [, note]): a member reached
//   through a getter (a nested struct's member); its type is the getter's.
// - finite(key, &R::figure [, note]): a double written as null when it is
//   not finite (`number | null`).
// - enumerated(key, &R::kind, names [, note]): an enumeration written as
//   `names[value]`, its type the union of those texts;
//   enumerated_as(key, &R::kind, type_name, names [, note]) the same under
//   the type's name, for an enumeration that several members hold (its
//   member may be a getter too).
// - omissible(key, &R::m [, note]): an optional member (or a JSON one) left
//   out when it holds nothing.
// - computed(key, type, [](const R& r) -> mg::Json {...} [, note]): a member
//   with a writer of its own; the shape test holds it to `type`.
// - tag<R>(key, text): a member of fixed text that tells the records of a
//   union apart (shape::named_union), written first: tag<ChatEventText>("type", "text").
// The record's sample (json_sample) stays beside it: a typical record, as a
// rule with its optional members set and one entry in its lists (nothing
// checks that; the surface test writes each record from its defaults to see
// where it puts null).

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"
#include "ipc/error_shape.hpp"
#include "ipc/shape.hpp"

namespace mg::ipc {

namespace replies {

// The JSON type of a member's C++ type: shape::of, and an AppError is its
// JSON object.
template <class T>
shape::Type type_of() {
  if constexpr (std::is_same_v<T, AppError>) {
    return shape::app_error();
  } else if constexpr (shape::IsOptional<T>::value) {
    return shape::nullable(type_of<typename shape::IsOptional<T>::Element>());
  } else if constexpr (shape::IsVector<T>::value) {
    return shape::list(type_of<typename shape::IsVector<T>::Element>());
  } else {
    return shape::of<T>();
  }
}

// The JSON form of one member value, as the table writes it: an empty
// optional and a non-finite optional figure are null, lists element by
// element, anything else through its to_json.
template <class T>
mg::Json value_json(const T& value) {
  if constexpr (shape::IsOptional<T>::value) {
    if (!value) return nullptr;
    if constexpr (std::is_floating_point_v<typename shape::IsOptional<T>::Element>) {
      if (!std::isfinite(*value)) return nullptr;
    }
    return value_json(*value);
  } else if constexpr (shape::IsVector<T>::value) {
    mg::Json out = mg::Json::array();
    auto& items = out.get_ref<mg::Json::array_t&>();
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(value_json(item));
    return out;
  } else if constexpr (std::is_same_v<T, AppError>) {
    return value.to_json();
  } else {
    return mg::Json(value);
  }
}

template <class R>
struct Member {
  shape::Member shape;
  // Adds the member to `out` (an object), or leaves it out.
  std::function<void(mg::Json& out, const R& record)> write;
};

// Whether `declared` says no more than `base` allows: the same kind (a
// union of texts for a string), each element refining its own, a record of
// the same name; for a JSON value, any type that names no record (a record
// is held as its own C++ type, so that its table writes it).
bool refines(const shape::Type& declared, const shape::Type& base);

// Throws std::logic_error when `declared` does not refine `base`: a
// programming error, met when the table is first built (the surface test
// builds every table).
void require_refines(std::string_view key, const shape::Type& declared, const shape::Type& base);

namespace detail {

// The record and value types of a getter lambda; empty for anything else,
// so that a member pointer never reaches it.
template <class F, class = void>
struct GetterOf {};
template <class C, class Ret, class Arg>
struct GetterOf<Ret (C::*)(Arg) const, void> {
  using Record = std::remove_cvref_t<Arg>;
  using Value = std::remove_cvref_t<Ret>;
};
template <class F>
struct GetterOf<F, std::void_t<decltype(&F::operator())>> : GetterOf<decltype(&F::operator())> {};

}  // namespace detail

template <class R, class T>
Member<R> field(std::string_view key, T R::*member, std::string_view note = {}) {
  std::string name(key);
  return {shape::Member{name, type_of<T>(), shape::Presence::required, std::string(note)},
          [name, member](mg::Json& out, const R& r) { out[name] = value_json(r.*member); }};
}

template <class R, class T>
Member<R> field(std::string_view key, T R::*member, shape::Type type, std::string_view note = {}) {
  require_refines(key, type, type_of<T>());
  Member<R> m = field(key, member, note);
  m.shape.type = std::move(type);
  return m;
}

template <class F>
requires(!std::is_member_pointer_v<F>) Member<typename detail::GetterOf<F>::Record> field(std::string_view key,
                                                                                          F getter,
                                                                                          std::string_view note = {}) {
  using R = typename detail::GetterOf<F>::Record;
  using T = typename detail::GetterOf<F>::Value;
  std::string name(key);
  return {shape::Member{name, type_of<T>(), shape::Presence::required, std::string(note)},
          [name, getter = std::move(getter)](mg::Json& out, const R& r) { out[name] = value_json(getter(r)); }};
}

// A figure written as null when it is not finite: `number | null`.
template <class R>
Member<R> finite(std::string_view key, double R::*member, std::string_view note = {}) {
  std::string name(key);
  return {shape::Member{name, shape::nullable(shape::number()), shape::Presence::required, std::string(note)},
          [name, member](mg::Json& out, const R& r) {
            out[name] = std::isfinite(r.*member) ? mg::Json(r.*member) : mg::Json(nullptr);
          }};
}

// An enumeration whose values are 0, 1, ... in the order of `names`, which
// are literals (the writer keeps the views).
template <class R, class E, std::size_t N>
requires std::is_enum_v<E> Member<R> enumerated(std::string_view key, E R::*member,
                                                const std::array<std::string_view, N>& names,
                                                std::string_view note = {}) {
  std::string name(key);
  return {shape::Member{name, shape::texts(std::vector<std::string>(names.begin(), names.end())),
                        shape::Presence::required, std::string(note)},
          [name, member, names](mg::Json& out, const R& r) { out[name] = names[static_cast<std::size_t>(r.*member)]; }};
}

template <class R, class E, std::size_t N>
requires std::is_enum_v<E> Member<R> enumerated_as(std::string_view key, E R::*member, std::string_view type_name,
                                                   const std::array<std::string_view, N>& names,
                                                   std::string_view note = {}) {
  Member<R> made = enumerated(key, member, names, note);
  made.shape.type.name = std::string(type_name);
  return made;
}

// The same for an enumeration reached through a getter.
template <class F, std::size_t N>
requires(!std::is_member_pointer_v<F>) Member<typename detail::GetterOf<F>::Record> enumerated_as(
    std::string_view key, F getter, std::string_view type_name, const std::array<std::string_view, N>& names,
    std::string_view note = {}) {
  using R = typename detail::GetterOf<F>::Record;
  static_assert(std::is_enum_v<typename detail::GetterOf<F>::Value>);
  std::string name(key);
  shape::Type type = shape::texts(std::vector<std::string>(names.begin(), names.end()));
  type.name = std::string(type_name);
  return {shape::Member{name, std::move(type), shape::Presence::required, std::string(note)},
          [name, getter = std::move(getter), names](mg::Json& out, const R& r) {
            out[name] = names[static_cast<std::size_t>(getter(r))];
          }};
}

template <class R, class T>
Member<R> omissible(std::string_view key, T R::*member, std::string_view note = {}) {
  std::string name(key);
  if constexpr (std::is_same_v<T, mg::Json>) {
    return {shape::Member{name, shape::json(), shape::Presence::omissible, std::string(note)},
            [name, member](mg::Json& out, const R& r) {
              if (!(r.*member).is_null()) out[name] = r.*member;
            }};
  } else {
    static_assert(shape::IsOptional<T>::value, "an omissible member is a std::optional or a JSON value");
    return {shape::Member{name, type_of<typename shape::IsOptional<T>::Element>(), shape::Presence::omissible,
                          std::string(note)},
            [name, member](mg::Json& out, const R& r) {
              if (r.*member) out[name] = value_json(*(r.*member));
            }};
  }
}

template <class R, class T>
Member<R> omissible(std::string_view key, T R::*member, shape::Type type, std::string_view note = {}) {
  Member<R> m = omissible(key, member, note);
  require_refines(key, type, m.shape.type);
  m.shape.type = std::move(type);
  return m;
}

template <class R>
Member<R> tag(std::string_view key, std::string_view text) {
  std::string name(key);
  std::string value(text);
  return {shape::Member{name, shape::texts({value}), shape::Presence::required},
          [name, value](mg::Json& out, const R&) { out[name] = value; }};
}

template <class F>
Member<typename detail::GetterOf<F>::Record> computed(std::string_view key, shape::Type type, F write,
                                                      std::string_view note = {}) {
  using R = typename detail::GetterOf<F>::Record;
  std::string name(key);
  return {shape::Member{name, std::move(type), shape::Presence::required, std::string(note)},
          [name, write = std::move(write)](mg::Json& out, const R& r) { out[name] = write(r); }};
}

}  // namespace replies

// The table of a reply record: its name on the surface and its members in
// the order they are written.
template <class R>
struct ReplySpec {
  std::string_view name;
  std::vector<replies::Member<R>> members;

  shape::RecordShape shape() const {
    shape::RecordShape out{std::string(name), {}};
    out.members.reserve(members.size());
    for (const auto& m : members) out.members.push_back(m.shape);
    return out;
  }
  void write(mg::Json& out, const R& record) const {
    out = mg::Json::object();
    for (const auto& m : members) m.write(out, record);
  }
};

namespace replies {

// A record whose table is found beside it.
template <class R>
concept Tabled = requires {
  { reply_spec(std::type_identity<R>{}) } -> std::same_as<const ReplySpec<R>&>;
};

// nlohmann's hook for every tabled record; a namespace holding such records
// brings it in with `using ipc::replies::to_json;`.
template <Tabled R>
void to_json(mg::Json& out, const R& record) {
  reply_spec(std::type_identity<R>{}).write(out, record);
}
// The JSON form itself.
template <Tabled R>
mg::Json to_json(const R& record) {
  mg::Json out;
  to_json(out, record);
  return out;
}

}  // namespace replies

}  // namespace mg::ipc
