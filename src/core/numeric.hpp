#pragma once
// Checked numeric conversions.
//
// Casting a floating-point value that is out of the target's range to an
// integer is undefined behaviour, and a silently wrapping integer narrowing
// corrupts values; every such conversion goes through these helpers.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace mg {

// 2^63 and 2^64 as doubles; both are exactly representable.
inline constexpr double kTwoPow63 = 9223372036854775808.0;
inline constexpr double kTwoPow64 = 18446744073709551616.0;

// The value as int64 when it is whole and within [-2^63, 2^63); otherwise
// nullopt (fractions, NaN, infinities, out of range).
inline std::optional<std::int64_t> double_to_i64_exact(double v) {
  if (!(v >= -kTwoPow63 && v < kTwoPow63)) return std::nullopt;  // NaN fails both
  if (std::trunc(v) != v) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Truncates toward zero and clamps to the int64 range; NaN gives 0.
inline std::int64_t saturate_to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);  // in range: truncates toward zero
}

// Truncates toward zero and clamps to the uint64 range; NaN and negative
// values give 0.
inline std::uint64_t saturate_to_u64(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= kTwoPow64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The value as T when T can hold it exactly; nullopt otherwise.
template <std::integral T, std::integral U>
std::optional<T> narrow(U value) {
  if (!std::in_range<T>(value)) return std::nullopt;
  return static_cast<T>(value);
}

}  // namespace mg
