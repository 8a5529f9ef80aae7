#pragma once
// The outcome of one command call: its JSON result, or a rejection.
//
// A rejection is either a plain text (the dispatcher's own failures: unknown
// command, bad argument, missing managed state, bad channel value) or the
// JSON object of an AppError (failures of the command itself). Both travel to
// the page as JSON values.

#include <expected>
#include <string>
#include <type_traits>

#include "core/json.hpp"

#include "core/error.hpp"

namespace mg::ipc {

using Json = mg::Json;

class Rejection {
 public:
  // A command failure: the AppError's JSON object. Implicit, so that TRY on a
  // Result<T> works inside a handler returning Reply.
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

// What a handler returns: the result as JSON (null for commands without a
// result) or a rejection.
using Reply = std::expected<Json, Rejection>;

// The one way a handler turns its subsystem's outcome into a reply: a value
// becomes its JSON form through nlohmann's `to_json` customisation point (a
// record declares `void to_json(mg::Json&, const Record&)` in
// its own namespace; vectors, optionals and maps of records follow), a
// Status becomes null, a failure becomes the AppError's rejection.
//
//   return ipc::reply(list_saved_connections(*store));
template <class T>
Reply reply(std::expected<T, AppError>&& result) {
  if (!result) return std::unexpected<Rejection>(Rejection(result.error()));
  if constexpr (std::is_void_v<T>) {
    return nullptr;
  } else {
    return Json(std::move(*result));
  }
}
template <class T>
Reply reply(const std::expected<T, AppError>& result) {
  return reply(std::expected<T, AppError>(result));
}

// Shorthand for a plain-text rejection.
inline std::unexpected<Rejection> reject(std::string message) {
  return std::unexpected<Rejection>(Rejection::text(std::move(message)));
}

}  // namespace mg::ipc

// Like TRY, for the argument extractors (whose error is a Rejection): yields
// the value or returns the rejection from the enclosing handler.
#define MG_ARG_CONCAT_(a, b) a##b
#define MG_ARG_NAME_(line) MG_ARG_CONCAT_(mg_arg_result_, line)
#define ARG(...)                                                                                   \
  __extension__({                                                                                  \
    auto MG_ARG_NAME_(__LINE__) = (__VA_ARGS__);                                                   \
    if (!MG_ARG_NAME_(__LINE__)) [[unlikely]]                                                      \
      return ::std::unexpected<::mg::ipc::Rejection>(::std::move(MG_ARG_NAME_(__LINE__)).error()); \
    ::std::move(*MG_ARG_NAME_(__LINE__));                                                          \
  })
