#pragma once
// The argument record of a test's command row that takes one argument:
// OneFieldArgs<"connId", ipc::decode::text> reads "connId" as a required
// text into `value`, so a row is
//
//   table.add(command<OneFieldArgs<"n", ipc::decode::u64>, void>("emit", Mode::task, handler));
//
// with a handler taking (ipc::Invocation&, const OneFieldArgs<"n", ipc::decode::u64>&).

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.hpp"

#include "ipc/record.hpp"

namespace mg::testing {

// An argument name given as a template argument.
template <std::size_t N>
struct FieldKey {
  char text[N] = {};
  // Implicit, so that a row names its key as a plain literal.
  constexpr FieldKey(const char (&given)[N]) { std::copy_n(given, N, text); }  // NOLINT
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <FieldKey Key, const auto& Decoder>
struct OneFieldArgs {
  using Value = typename decltype(Decoder(std::declval<const mg::Json&>()))::value_type;
  Value value{};

  friend const ipc::record::RecordSpec<OneFieldArgs>& record_spec(std::type_identity<OneFieldArgs>) {
    static const ipc::record::RecordSpec<OneFieldArgs> spec{
        "OneFieldArgs", {ipc::record::required(Key.view(), &OneFieldArgs::value, Decoder)}};
    return spec;
  }
};

}  // namespace mg::testing
