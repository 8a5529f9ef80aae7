#pragma once
// A record that we write to a file of ours and read back (a saved
// connection, a chat's head, a chat's tool item), described once: one table
// of members (key, member, presence) from which both its writer and its
// reader are made, so that a key is never spelled twice.
//
//   // saved_store.hpp
//   const ipc::StoredSpec<SavedConnection>& stored_spec(std::type_identity<SavedConnection>);
//   inline const ipc::ReplySpec<SavedConnection>& reply_spec(std::type_identity<SavedConnection>) {
//     return stored_spec(std::type_identity<SavedConnection>{}).writer();
//   }
//
//   // saved_store.cpp
//   const ipc::StoredSpec<SavedConnection>& stored_spec(std::type_identity<SavedConnection>) {
//     using namespace ipc::stored;
//     using C = SavedConnection;
//     static const StoredSpec<C> spec{"SavedConnection",
//                                     {member("id", &C::id), ..., member("color", &C::color, Presence::omissible)}};
//     return spec;
//   }
//
// The writer (a ReplySpec, ipc/reply_spec.hpp) writes every member in the
// table's order, an empty optional as null; the same table is the record's
// reply form and shape. The reader (a RecordSpec, ipc/record.hpp) takes an
// object, keys in any order, unknown keys skipped; the array form (values
// in the table's order) only where the table says `Form::objects_or_arrays`.
// The presence says what a file may leave out:
// - required: the key is there (null only where the member is optional);
// - optional: a std::optional member, absent or null reads as none;
// - omissible: absent keeps the record's default (value-initialised), and
//   in the array form the member may be left off the end.
// A member's decoder comes from its C++ type (text, boolean, integers,
// numbers, optionals, lists, other stored records); a member read by a rule
// of its own (a UUID in any form) gives its decoder.
//
// Keys are literals: the reader keeps views of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/decode.hpp"
#include "ipc/record.hpp"
#include "ipc/reply_spec.hpp"

namespace mg::ipc {

template <class R>
class StoredSpec;

namespace stored {

// A record with a stored table found beside it.
template <class T>
concept Stored = requires {
  { stored_spec(std::type_identity<T>{}) } -> std::same_as<const StoredSpec<T>&>;
};

// The decoder of a member of C++ type T.
template <class T>
auto decoder_for() {
  if constexpr (std::is_same_v<T, std::string>) {
    return decode::text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return decode::boolean;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return decode::u64;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return decode::u32;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return decode::i64;
  } else if constexpr (std::is_same_v<T, double>) {
    return decode::number;
  } else if constexpr (shape::IsOptional<T>::value) {
    using E = typename shape::IsOptional<T>::Element;
    return decode::nullable<E>(decoder_for<E>());
  } else if constexpr (shape::IsVector<T>::value) {
    using E = typename shape::IsVector<T>::Element;
    return decode::list_of<E>(decoder_for<E>());
  } else {
    static_assert(Stored<T>, "a stored member's type is a plain value, an optional, a list or a stored record");
    return record::decoder(stored_spec(std::type_identity<T>{}).reader());
  }
}

// One member: how it is written and how it is read.
template <class R>
struct Member {
  replies::Member<R> write;
  record::Field<R> read;
};

namespace detail {

template <class R, class T, class D>
Member<R> made(std::string_view key, T R::*member, Presence presence, D decoder, replies::Member<R> write) {
  if constexpr (!shape::IsOptional<T>::value) {
    if (presence == Presence::optional) {
      throw std::logic_error("stored member `" + std::string(key) + "` is optional but not a std::optional");
    }
  }
  record::Field<R> read = record::required(key, member, std::move(decoder));
  read.presence = presence;
  return {std::move(write), std::move(read)};
}

}  // namespace detail

// A member written through its type's writer and read by its type's decoder.
template <class R, class T>
Member<R> member(std::string_view key, T R::*member, Presence presence = Presence::required) {
  return detail::made(key, member, presence, decoder_for<T>(), replies::field(key, member));
}

// The same, read by `decoder` (whose value becomes the member's).
template <class R, class T, class D>
Member<R> member(std::string_view key, T R::*member, Presence presence, D decoder) {
  return detail::made(key, member, presence, std::move(decoder), replies::field(key, member));
}

// An enumeration whose values are 0, 1, ... in the order of `names`, a
// static array: written as `names[value]`, read back from those texts only.
template <class R, class E, std::size_t N>
requires std::is_enum_v<E> Member<R> enumerated(std::string_view key, E R::*member,
                                                const std::array<std::string_view, N>& names,
                                                Presence presence = Presence::required) {
  return detail::made(key, member, presence, decode::one_of<E>(names), replies::enumerated(key, member, names));
}

}  // namespace stored

template <class R>
class StoredSpec {
 public:
  // Whether the reader also takes the array form.
  enum class Form { objects, objects_or_arrays };

  StoredSpec(std::string_view name, std::vector<stored::Member<R>> members, Form form = Form::objects)
      : writer_{name, {}}, reader_{.name = name, .fields = {}, .objects_only = form == Form::objects} {
    writer_.members.reserve(members.size());
    reader_.fields.reserve(members.size());
    for (stored::Member<R>& m : members) {
      keys_.push_back(m.read.key);
      writer_.members.push_back(std::move(m.write));
      reader_.fields.push_back(std::move(m.read));
    }
  }

  // The JSON form (a file's record, a reply) and the shape.
  const ReplySpec<R>& writer() const { return writer_; }
  // The reader of that form.
  const record::RecordSpec<R>& reader() const { return reader_; }
  // The keys in the table's order.
  std::span<const std::string_view> keys() const { return keys_; }

 private:
  ReplySpec<R> writer_;
  record::RecordSpec<R> reader_;
  std::vector<std::string_view> keys_;
};

}  // namespace mg::ipc
