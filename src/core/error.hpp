#pragma once
// AppError: the one error of every command, and Result<T>, the return type of
// everything that can fail.
//
// An AppError carries a message key (`code`), the values its message needs
// (`params`, always kept in byte-wise key order) and an optional technical
// text (`detail`). The back end never builds user-facing sentences: the
// interface looks the key up in its dictionaries.
//
// Expected failures travel as values (std::expected), never as exceptions.
// Propagate them with TRY:
//
//   Result<Doc> load(const Path& p) {
//     std::string text = TRY(read_file(p));
//     ...
//   }

#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/json_fwd.hpp"

namespace mg {

class AppError {
 public:
  using Params = std::map<std::string, std::string, std::less<>>;

  // `code` is one of the program's constant message keys.
  explicit AppError(std::string code) : code_(std::move(code)) {}

  const std::string& code() const { return code_; }
  const Params& params() const { return params_; }
  const std::optional<std::string>& detail() const { return detail_; }

  // Stores `value`'s text under `key`, replacing an earlier value of the key.
  // Integers are written in decimal without grouping, a char as itself.
  AppError& with_param(std::string key, std::string value) &;
  AppError&& with_param(std::string key, std::string value) && {
    return std::move(with_param(std::move(key), std::move(value)));
  }
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) AppError& with_param(std::string key,
                                                                                                      T value) & {
    return with_param(std::move(key), std::to_string(value));
  }
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) AppError &&
      with_param(std::string key, T value) && {
    return std::move(with_param(std::move(key), std::to_string(value)));
  }
  AppError& with_param(std::string key, char value) & { return with_param(std::move(key), std::string(1, value)); }
  AppError&& with_param(std::string key, char value) && {
    return std::move(with_param(std::move(key), std::string(1, value)));
  }
  AppError& with_param(std::string key, const char* value) & { return with_param(std::move(key), std::string(value)); }
  AppError&& with_param(std::string key, const char* value) && {
    return std::move(with_param(std::move(key), std::string(value)));
  }
  AppError& with_param(std::string key, std::string_view value) & {
    return with_param(std::move(key), std::string(value));
  }
  AppError&& with_param(std::string key, std::string_view value) && {
    return std::move(with_param(std::move(key), std::string(value)));
  }

  // Sets the technical detail, replacing an earlier one.
  AppError& with_detail(std::string text) &;
  AppError&& with_detail(std::string text) && { return std::move(with_detail(std::move(text))); }
  // Another error as detail: its plain text form.
  AppError& with_detail(const AppError& inner) & { return with_detail(inner.to_text()); }
  AppError&& with_detail(const AppError& inner) && { return std::move(with_detail(inner.to_text())); }
  AppError& with_detail(const std::error_code& ec) & { return with_detail(ec.message()); }
  AppError&& with_detail(const std::error_code& ec) && { return std::move(with_detail(ec.message())); }

  // {"code", "params", "detail"} in that order; params {} when empty, detail
  // null when absent.
  mg::Json to_json() const;
  // Reads the JSON form back (for errors kept in files or payloads). Missing
  // or ill-typed members make an "other" error describing the value.
  static AppError from_json(const mg::Json& value);
  // `code (k=v, k2=v2): detail`; the parenthesis only with params, the
  // colon part only with a detail.
  std::string to_text() const;
  // AppError { code: "…", params: {"k": "v"}, detail: Some("…") }
  std::string to_debug() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  std::string code_;
  Params params_;
  std::optional<std::string> detail_;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

// Shorthand for returning a failure: `return fail("vault.locked");`.
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected<AppError>(std::move(error)); }
inline std::unexpected<AppError> fail(std::string code) { return std::unexpected<AppError>(AppError(std::move(code))); }

// Conversions of errors that have no code of their own.
// "io" with the operating system's text as detail.
AppError io_error(const std::error_code& ec);
// "io" for a failed operation on a path; the detail names the path.
AppError io_error(const std::error_code& ec, std::string_view path);
// "json" with the parser's message (line and column included) as detail.
AppError json_error(std::string_view message);
// "keyring" with the credential store's text as detail.
AppError keyring_error(std::string_view message);
// "other" with the text as detail: BSON decoding and Extended JSON
// conversion failures, and anything without a code.
AppError other_error(std::string_view message);
// The general conversion: an AppError carried by the exception is returned
// unchanged; anything else becomes "other" with the message of the exception
// followed by those of its nested causes, outermost first, joined by ": ".
AppError app_error_from_exception(const std::exception& e);
// Same, for whatever is currently being handled (use inside catch (...)).
AppError app_error_from_current_exception();

// An exception that carries an AppError through code that can only throw
// (callbacks of libraries). app_error_from_exception unwraps it.
class AppErrorException : public std::exception {
 public:
  explicit AppErrorException(AppError error) : error_(std::move(error)), text_(error_.to_text()) {}
  const AppError& error() const { return error_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  AppError error_;
  std::string text_;
};

namespace detail {
template <class T, class E>
T take_value(std::expected<T, E>&& r) {
  return std::move(*r);
}
template <class E>
void take_value(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace mg

// Evaluates a std::expected expression (a Result, a Status, a decoder's
// Decoded, ...); on failure returns its error from the enclosing function,
// whose own std::expected must accept that error type, otherwise yields the
// value. Uses a GNU statement expression, supported by g++ and clang.
#define MG_TRY_CONCAT_(a, b) a##b
#define MG_TRY_NAME_(line) MG_TRY_CONCAT_(mg_try_result_, line)
#define TRY(...)                                                             \
  __extension__({                                                            \
    auto MG_TRY_NAME_(__LINE__) = (__VA_ARGS__);                             \
    if (!MG_TRY_NAME_(__LINE__)) [[unlikely]]                                \
      return ::std::unexpected(::std::move(MG_TRY_NAME_(__LINE__)).error()); \
    ::mg::detail::take_value(::std::move(MG_TRY_NAME_(__LINE__)));           \
  })
