#pragma once
// The outcome of one command call: its JSON result, or a rejection; and
// what a handler answers before its row writes it.
//
// A rejection is either a plain text (the dispatcher's own failures: unknown
// command, bad argument, missing managed state, bad channel value) or the
// JSON object of an AppError (failures of the command itself). Both travel to
// the page as JSON values.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"
#include "ipc/shape.hpp"

namespace mg::ipc {

using Json = mg::Json;

class Rejection {
 public:
  // A command failure: the AppError's JSON object. Implicit, so that TRY on a
  // Result<T> works inside a handler, and a Result<T> converts to an
  // Answer<T>.
  Rejection(const AppError& error) : value_(error.to_json()) {}  // NOLINT(google-explicit-constructor)
  // A dispatcher failure: a plain text.
  static Rejection text(std::string message) { return Rejection(Json(std::move(message))); }

  const Json& value() const { return value_; }
  bool is_text() const { return value_.is_string(); }
  // The text of a plain rejection, empty for an AppError.
  std::string message() const { return is_text() ? value_.get<std::string>() : std::string(); }

  friend bool operator==(const Rejection&, const Rejection&) = default;

 private:
  explicit Rejection(Json value) : value_(std::move(value)) {}
  Json value_;
};

// A call's reply as the doors send it: the result as JSON (null for
// commands without a result) or a rejection. The row writes it from what
// the handler answers (ipc/command_table.hpp).
using Reply = std::expected<Json, Rejection>;

// What a command's handler answers: a value of the reply type its row
// declares (nothing for `void`), or a rejection. A subsystem's Result<T> or
// Status converts to it, its AppError becoming the rejection:
//
//   ipc::Answer<VaultStatus> vault_lock_command(ipc::Invocation& in) {
//     auto vault = ARG(in.state<VaultState>("vault"));
//     return vault_lock(*vault);
//   }
template <class T>
using Answer = std::expected<T, Rejection>;

// The reply a row writes from its handler's value: null for `void`, else
// the value's JSON form through nlohmann's `to_json` customisation point
// (a record's member table, or a writer of its own where one was measured
// to matter, reached through the value's type; vectors of records follow).
// An empty optional is null. The value is moved, so a writer taking it by rvalue
// (a document list) moves its parts into the reply.
template <class T>
Json reply_json(T&& value) {
  if constexpr (shape::IsOptional<std::remove_cvref_t<T>>::value) {
    if (!value) return nullptr;
    return reply_json(std::move(*value));
  } else {
    return Json(std::forward<T>(value));
  }
}
template <class T>
Reply reply_of(Answer<T>&& answer) {
  if (!answer) return std::unexpected(std::move(answer).error());
  if constexpr (std::is_void_v<T>) {
    return nullptr;
  } else {
    return reply_json(std::move(*answer));
  }
}

// A JSON value that is always an object: a server's reply document passed
// on whole, `Record<string, Json>` on the surface.
struct JsonDocument {
  Json value;
};
inline shape::Type json_type(std::type_identity<JsonDocument>) { return shape::map(shape::json()); }
inline void to_json(Json& out, const JsonDocument& document) { out = document.value; }
inline void to_json(Json& out, JsonDocument&& document) { out = std::move(document.value); }

// The items of a JSON array moved into a list of T (Json, JsonDocument),
// for a list its topic builds as JSON (ids, distinct values, stages);
// nothing for any other value.
template <class T = Json>
std::vector<T> items_of(Json&& array) {
  std::vector<T> items;
  if (!array.is_array()) return items;
  auto& from = array.get_ref<Json::array_t&>();
  items.reserve(from.size());
  for (Json& item : from) {
    if constexpr (std::is_same_v<T, Json>) {
      items.push_back(std::move(item));
    } else {
      items.push_back(T{std::move(item)});
    }
  }
  return items;
}

// Shorthand for a plain-text rejection.
inline std::unexpected<Rejection> reject(std::string message) {
  return std::unexpected<Rejection>(Rejection::text(std::move(message)));
}

}  // namespace mg::ipc

// Like TRY, for what a handler takes from its invocation (a managed state,
// the application handle: an Extracted<T>, whose error is a Rejection):
// yields the value or returns the rejection from the enclosing handler. The
// arguments need none: the row reads them before the handler runs.
#define MG_ARG_CONCAT_(a, b) a##b
#define MG_ARG_NAME_(line) MG_ARG_CONCAT_(mg_arg_result_, line)
#define ARG(...)                                                                                   \
  __extension__({                                                                                  \
    auto MG_ARG_NAME_(__LINE__) = (__VA_ARGS__);                                                   \
    if (!MG_ARG_NAME_(__LINE__)) [[unlikely]]                                                      \
      return ::std::unexpected<::mg::ipc::Rejection>(::std::move(MG_ARG_NAME_(__LINE__)).error()); \
    ::std::move(*MG_ARG_NAME_(__LINE__));                                                          \
  })
