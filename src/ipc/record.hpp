#pragma once
// One decoder for every record argument of a command (a request, a query, an
// options record): which JSON shapes it accepts, what absent, null and
// unknown keys mean, and the exact failure texts.
//
// A record is described once, as a table of fields in declaration order:
//
//   const RecordSpec<DumpRequest>& spec() {
//     static const RecordSpec<DumpRequest> s{"DumpRequest", {
//         required("connId", &DumpRequest::conn_id, decode::text),
//         optional("coll", &DumpRequest::coll, decode::text),
//         defaulted("gzip", &DumpRequest::gzip, decode::boolean), ...}};
//     return s;
//   }
//   Decoded<DumpRequest> r = decode_record(spec(), value);
//
// Forms. An object is read key by key in its own order: unknown keys are
// skipped unseen, the first failing value ends decoding, then the first
// absent required field (in declaration order) is named. An array is read by
// position: element i is field i; a defaulted field may be left off the end,
// any other field needs its element (an optional one may be null); extra
// elements are refused. A record with a flattened part (a second field list
// read from the keys its own fields leave over) takes the object form only.
//
// Texts: "invalid type: <found>, expected struct <Name>", "missing field
// `key`", "invalid length <n>, expected struct <Name> with <N> elements",
// "invalid length <n>, expected fewer elements in array", and the field
// decoders' own texts (decode.hpp). A record marked objects-only refuses an
// array with "invalid type: sequence, expected struct <Name>". Texts are copied, never trimmed. In a list
// a failure names the record's position and the member: "index 3: invalid
// type: integer `5`, expected a string (field `uri`)".
//
// Each field keeps the JSON type of its decoder, so a spec describes its
// record (shape()): --print-surface prints it and the interface's type is
// generated from it. A command's argument record is a spec too; its fields
// are read from the call's top-level keys (Invocation::arguments), where a
// channel() field binds the page's callback.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/channel.hpp"
#include "ipc/decode.hpp"
#include "ipc/shape.hpp"

namespace mg::ipc::record {

using decode::Decoded;
using decode::Json;

// required: present (null only where its decoder takes it); optional:
// absent or null means none; omissible ("defaulted"): absent keeps the
// record's default value, null only where its decoder takes it.
using ipc::Presence;

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  // Decodes a present value (never null for an optional field) into the
  // record.
  std::function<Decoded<void>(R&, const Json&)> set;
  // The JSON type the decoder accepts.
  shape::Type type = shape::unknown();
  // A channel field (arguments only): binds the page's callback.
  std::function<void(R&, Channel)> bind{};
};

template <class R>
struct RecordSpec {
  std::string_view name;
  std::vector<Field<R>> fields;
  // Fields read from the keys the own fields leave over (object form only).
  std::vector<Field<R>> flattened = {};
  bool has_flattened = false;
  // Refuses the array form, for stored records that were never written as
  // arrays.
  bool objects_only = false;

  // The keys in declaration order, flattened ones last.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto* list : {&fields, &flattened}) {
      for (const Field<R>& f : *list) out.emplace_back(f.key);
    }
    return out;
  }
  // The record's members with their JSON types, flattened ones last.
  shape::RecordShape shape() const {
    shape::RecordShape out{std::string(name), {}};
    for (const auto* list : {&fields, &flattened}) {
      for (const Field<R>& f : *list) {
        out.members.push_back({std::string(f.key), f.type, f.presence});
      }
    }
    return out;
  }
};

// The record type of `spec`, for a field of another record or a command's
// arguments. `spec` must outlive it (a static).
template <class R>
shape::Type type_of(const RecordSpec<R>& spec) {
  return shape::record(std::make_shared<const shape::RecordInfo>(
      shape::RecordInfo{std::string(spec.name), [&spec] { return spec.shape(); }, nullptr}));
}

// Field builders over a member pointer and a value decoder.
template <class R, class T, class D>
Field<R> required(std::string_view key, T R::*member, D decoder) {
  shape::Type type = decode::type_of(decoder);
  return {key, Presence::required,
          [member, decoder = std::move(decoder)](R& r, const Json& v) -> Decoded<void> {
            auto d = decoder(v);
            if (!d) return std::unexpected(std::move(d).error());
            r.*member = std::move(*d);
            return {};
          },
          std::move(type)};
}
template <class R, class T, class D>
Field<R> optional(std::string_view key, std::optional<T> R::*member, D decoder) {
  shape::Type type = decode::type_of(decoder);
  return {key, Presence::optional,
          [member, decoder = std::move(decoder)](R& r, const Json& v) -> Decoded<void> {
            auto d = decoder(v);
            if (!d) return std::unexpected(std::move(d).error());
            r.*member = std::move(*d);
            return {};
          },
          std::move(type)};
}
// A channel argument ("__CHANNEL__:<n>"), bound to the calling page. Only a
// command's argument record may have one.
template <class R>
Field<R> channel(std::string_view key, std::optional<Channel> R::*member) {
  return {key, Presence::required, nullptr, shape::channel(), [member](R& r, Channel c) { r.*member = std::move(c); }};
}
// The same for a channel of typed messages: its type names theirs.
template <class R, class Message>
Field<R> channel(std::string_view key, std::optional<ChannelOf<Message>> R::*member) {
  return {key, Presence::required, nullptr, shape::channel(shape::of<Message>()),
          [member](R& r, Channel c) { r.*member = ChannelOf<Message>(std::move(c)); }};
}
template <class R, class T, class D>
Field<R> defaulted(std::string_view key, T R::*member, D decoder) {
  Field<R> f = required(key, member, std::move(decoder));
  f.presence = Presence::omissible;
  return f;
}

namespace detail {

inline std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

template <class R>
const Field<R>* find_field(const std::vector<Field<R>>& fields, std::string_view key, std::size_t& index) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) {
      index = i;
      return &fields[i];
    }
  }
  return nullptr;
}

template <class R>
Decoded<void> apply(const Field<R>& f, R& r, const Json& v) {
  if (f.presence == Presence::optional && v.is_null()) return {};
  if (!f.set) return std::unexpected(std::string("a channel is read from a command's arguments only"));
  return f.set(r, v);
}

template <class R>
Decoded<void> check_missing(const std::vector<Field<R>>& fields, const std::vector<bool>& seen) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::required) return std::unexpected(missing(fields[i].key));
  }
  return {};
}

}  // namespace detail

// The first failure of a record and the member whose value it concerns;
// `field` is empty when it concerns the record itself or a missing member
// (whose text names it already).
struct Failure {
  std::string text;
  std::string_view field;
};

// Decodes `value` by `spec`, keeping the failing member. The record starts
// as `r`: absent fields, and optional ones given as null, keep its values.
// By default that is `R` value-initialised, which holds every default.
template <class R>
std::expected<R, Failure> read_record(const RecordSpec<R>& spec, const Json& value, R r = R{}) {
  const std::string expected = "struct " + std::string(spec.name);
  auto failed = [](std::string_view key, Decoded<void>&& ok) {
    return std::unexpected(Failure{std::move(ok).error(), key});
  };
  auto missing = [](Decoded<void>&& ok) { return std::unexpected(Failure{std::move(ok).error(), {}}); };
  if (value.is_object()) {
    std::vector<bool> seen(spec.fields.size(), false);
    std::vector<std::pair<std::string_view, const Json*>> rest;
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::size_t i = 0;
      if (const Field<R>* f = detail::find_field(spec.fields, it.key(), i)) {
        if (auto ok = detail::apply(*f, r, it.value()); !ok) return failed(f->key, std::move(ok));
        seen[i] = true;
      } else if (spec.has_flattened) {
        rest.emplace_back(it.key(), &it.value());
      }
    }
    if (auto ok = detail::check_missing(spec.fields, seen); !ok) return missing(std::move(ok));
    if (spec.has_flattened) {
      std::vector<bool> seen_flat(spec.flattened.size(), false);
      for (const auto& [key, v] : rest) {
        std::size_t i = 0;
        if (const Field<R>* f = detail::find_field(spec.flattened, key, i)) {
          if (auto ok = detail::apply(*f, r, *v); !ok) return failed(f->key, std::move(ok));
          seen_flat[i] = true;
        }
      }
      if (auto ok = detail::check_missing(spec.flattened, seen_flat); !ok) return missing(std::move(ok));
    }
    return r;
  }
  if (value.is_array() && !spec.has_flattened && !spec.objects_only) {
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      const Field<R>& f = spec.fields[i];
      if (i >= n) {
        if (f.presence == Presence::omissible) continue;
        return std::unexpected(Failure{"invalid length " + std::to_string(i) + ", expected " + expected + " with " +
                                           std::to_string(spec.fields.size()) + " elements",
                                       {}});
      }
      if (auto ok = detail::apply(f, r, value[i]); !ok) return failed(f.key, std::move(ok));
    }
    if (n > spec.fields.size()) {
      return std::unexpected(Failure{"invalid length " + std::to_string(n) + ", expected fewer elements in array", {}});
    }
    return r;
  }
  return std::unexpected(Failure{decode::invalid_type(value, expected), {}});
}

// Decodes `value` by `spec`: the record or its first failure's text.
template <class R>
Decoded<R> decode_record(const RecordSpec<R>& spec, const Json& value, R start = R{}) {
  auto r = read_record(spec, value, std::move(start));
  if (!r) return std::unexpected(std::move(r).error().text);
  return std::move(*r);
}

// The failure of the record at position `index` of a list: "index 3:
// <failure> (field `uri`)", without the parenthesis when no member is named.
inline std::string failure_at(std::size_t index, const Failure& failed) {
  std::string text = "index " + std::to_string(index) + ": " + failed.text;
  if (!failed.field.empty()) text += " (field `" + std::string(failed.field) + "`)";
  return text;
}

// A decoder of the record, for a record field of another record or a list
// element; its type is the record.
template <class R>
decode::Composite<R> decoder(const RecordSpec<R>& spec) {
  return decode::Composite<R>(type_of(spec), [&spec](const Json& v) { return decode_record(spec, v); });
}

namespace detail {

inline Decoded<std::vector<std::string>> text_list(const Json& value) {
  return decode::list<std::string>(value, decode::Decoder<std::string>(decode::text));
}

inline Decoded<std::vector<std::pair<std::string, std::string>>> text_map(const Json& value) {
  if (!value.is_object()) return std::unexpected(decode::invalid_type(value, "a map"));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto text = decode::text(it.value());
    if (!text) return std::unexpected(std::move(text).error());
    out.emplace_back(it.key(), std::move(*text));
  }
  return out;
}

}  // namespace detail

// A list of texts: "a sequence" for the list, "a string" for an element.
struct TextList {
  Decoded<std::vector<std::string>> operator()(const Json& value) const { return detail::text_list(value); }
  shape::Type type() const { return shape::list(shape::string()); }
};
// Called as a function, as the decoders are.
inline constexpr TextList text_list{};  // NOLINT(readability-identifier-naming)

// A map of texts: a JSON object whose values are all strings; "a map" for
// the value, "a string" for a member. Keys are taken unchanged, in order.
struct TextMap {
  Decoded<std::vector<std::pair<std::string, std::string>>> operator()(const Json& value) const {
    return detail::text_map(value);
  }
  shape::Type type() const { return shape::map(shape::string()); }
};
// Called as a function, as the decoders are.
inline constexpr TextMap text_map{};  // NOLINT(readability-identifier-naming)

}  // namespace mg::ipc::record
