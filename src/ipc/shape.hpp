#pragma once
// The JSON shape of what crosses the command surface: the type of a value
// (string, number, boolean, T[], T | null, a record, a channel, ...) and the
// members of a record. Argument records get theirs from their RecordSpec
// (ipc/record.hpp), reply records from their member table (ipc/reply_spec.hpp),
// which also writes them; each reply record keeps one typical sample beside
// its table:
//
//   // vault_state.hpp
//   const ipc::ReplySpec<VaultStatus>& reply_spec(std::type_identity<VaultStatus>);
//   VaultStatus json_sample(std::type_identity<VaultStatus>);
//
// A record whose writer is kept by hand for speed (a document list, the
// monitor's tick) declares `RecordShape json_shape(std::type_identity<T>)` in
// place of the table; the surface test holds its writer to that shape.
//
// shape::of<T>() is the type of a C++ value as it is written; for a record
// it finds the functions above by argument-dependent lookup, so a command row
// whose reply record lacks them does not compile. A value that is not a
// record but has a JSON type of its own (a document passed on whole, a union
// of records) says it with `Type json_type(std::type_identity<T>)` beside it.
// `mossgate --print-surface` prints every shape reached from the rows, the
// interface's types are generated from that listing, and a test holds each
// sample to its shape (conforms()).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

namespace mg::ipc {

// What a record's member may leave out, for every record of the program:
// the arguments read (ipc/record.hpp), the replies and events written
// (ipc/reply_spec.hpp) and the records stored and read back
// (ipc/stored_spec.hpp).
enum class Presence {
  required,   // always there; null only where its type allows it
  optional,   // absent or null means none
  omissible,  // absent means the default; null only where its type allows
              // it (a written member left out when it holds nothing; a read
              // one that keeps the record's default, "defaulted")
};

}  // namespace mg::ipc

namespace mg::ipc::shape {

using Json = mg::Json;
using ipc::Presence;

enum class Kind {
  unknown,  // not described (a decoder written as a bare function)
  null,     // always null (a command without a result)
  string,
  number,
  boolean,
  json,      // any JSON value
  list,      // element[]
  nullable,  // element | null
  map,       // an object whose values are all element
  record,    // a named record
  channel,   // "__CHANNEL__:<n>", a page's callback
  either,    // one of alternatives
};

struct RecordInfo;

struct Type {
  Kind kind = Kind::unknown;
  std::shared_ptr<const Type> element;       // list, nullable, map
  std::shared_ptr<const RecordInfo> record;  // record
  std::vector<std::string> texts;            // string: its only values, when fixed
  std::vector<Type> alternatives;            // either
  // either: the name its alternatives go by (a union of records, such as a
  // channel's messages); string: the name its fixed texts go by (an
  // enumeration that several members hold). Written in place of them.
  std::string name = {};

  // The TypeScript form: "string", "VaultStatus | null", "(string | null)[]",
  // "\"a\" | \"b\"", "Record<string, number>", "Json", "Channel",
  // "Channel<ChatEvent>", a named union by its name.
  std::string text() const;
};

struct Member {
  std::string key;
  Type type;
  Presence presence = Presence::required;
  // What the member means, when its name does not say it; the interface's
  // generated type carries it as a comment.
  std::string note = {};
};

struct RecordShape {
  std::string name;
  std::vector<Member> members;
};

// A record as types name it: how to get its shape and, for a reply record,
// a sample (empty for an argument record).
struct RecordInfo {
  std::string name;
  std::function<RecordShape()> shape;
  std::function<Json()> sample;
  // A reply record as written from its defaults (value-initialised), where
  // it has them: every optional member empty, so a test sees where the
  // writer puts null.
  std::function<Json()> blank = nullptr;
};

// A type without an element, record or fixed texts.
Type simple(Kind kind);
Type unknown();
Type null();
Type string();
Type number();
Type boolean();
Type json();
Type channel();
// A channel whose messages are of type `message`.
Type channel(Type message);
// A string that is always one of `values`.
Type texts(std::vector<std::string> values);
// The same under a name of its own: "Writer".
Type named_texts(std::string name, std::vector<std::string> values);
Type list(Type element);
Type nullable(Type element);
Type map(Type element);
Type record(std::shared_ptr<const RecordInfo> info);
// One of `alternatives`: "string | string[] | null".
Type either(std::vector<Type> alternatives);
// One of `alternatives` under a name of its own: "ChatEvent". The records of
// such a union tell themselves apart by a member of fixed text
// (replies::tag), so the interface's type is a discriminated union.
Type named_union(std::string name, std::vector<Type> alternatives);
// A record that is not read through a RecordSpec nor written by a to_json of
// its own (a value passed on as JSON), described by hand.
Type described(std::string name, std::function<RecordShape()> shape);

inline Member member(std::string key, Type type, std::string note = {}) {
  return {std::move(key), std::move(type), Presence::required, std::move(note)};
}
// A member the writer may leave out.
inline Member omissible(std::string key, Type type, std::string note = {}) {
  return {std::move(key), std::move(type), Presence::omissible, std::move(note)};
}

// A record described by its member table (ipc/reply_spec.hpp), found by
// argument-dependent lookup in the record's namespace.
template <class T>
concept Tabled = requires {
  { reply_spec(std::type_identity<T>{}).shape() } -> std::same_as<RecordShape>;
};

// A record type: one that declares its member table (or, for a record with a
// hand writer, json_shape) and json_sample, found by argument-dependent
// lookup in the record's namespace.
template <class T>
concept Described = (Tabled<T> ||
                     requires {
                       { json_shape(std::type_identity<T>{}) } -> std::same_as<RecordShape>;
                     }) &&
                    requires {
  { json_sample(std::type_identity<T>{}) } -> std::convertible_to<T>;
};

// A value that is not a record but has a JSON type of its own, declared
// with `Type json_type(std::type_identity<T>)` beside it.
template <class T>
concept Typed = requires {
  { json_type(std::type_identity<T>{}) } -> std::same_as<Type>;
};

// The shape of a described record.
template <Described T>
RecordShape shape_of() {
  if constexpr (Tabled<T>) {
    return reply_spec(std::type_identity<T>{}).shape();
  } else {
    return json_shape(std::type_identity<T>{});
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Element = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {
  using Element = T;
};

// The JSON type of a C++ value as its to_json writes it.
template <class T>
Type of() {
  if constexpr (std::is_void_v<T> || std::is_same_v<T, std::nullptr_t>) {
    return null();
  } else if constexpr (std::is_same_v<T, bool>) {
    return boolean();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return number();
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return string();
  } else if constexpr (std::is_same_v<T, Json>) {
    return json();
  } else if constexpr (IsOptional<T>::value) {
    return nullable(of<typename IsOptional<T>::Element>());
  } else if constexpr (IsVector<T>::value) {
    return list(of<typename IsVector<T>::Element>());
  } else if constexpr (Typed<T>) {
    return json_type(std::type_identity<T>{});
  } else {
    static_assert(Described<T>, "a reply record declares its member table and json_sample (see ipc/reply_spec.hpp)");
    static const auto info = [] {
      RecordInfo made{shape_of<T>().name, [] { return shape_of<T>(); },
                      [] { return Json(static_cast<T>(json_sample(std::type_identity<T>{}))); }};
      if constexpr (std::is_default_constructible_v<T>) made.blank = [] { return Json(T{}); };
      return std::make_shared<const RecordInfo>(std::move(made));
    }();
    return record(info);
  }
}

// Every record reached from `type` (itself, its members' records, ...), by
// name, each once.
void collect_records(const Type& type, std::map<std::string, std::shared_ptr<const RecordInfo>>& out);
// Every named union and named set of texts in `type` (not looking into
// records: give it each record's members), by name, each once.
void collect_unions(const Type& type, std::map<std::string, Type>& out);

// What is wrong with `value` measured against `type`, one line per fault
// with its path ("$.vault.status: expected boolean, found string"); empty
// when it conforms. A record's value must be an object holding every
// required member and no undeclared key.
std::vector<std::string> conforms(const Type& type, const Json& value, const std::string& path = "$");

// {"name", "members": [{"key", "type", "presence"[, "note"]}]}, presence
// being "required", "optional" or "omissible"; the type in its TypeScript
// form.
Json to_json(const RecordShape& shape);

}  // namespace mg::ipc::shape
