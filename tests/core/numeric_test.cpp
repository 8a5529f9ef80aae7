/*
 * Table-driven checks of turning doubles into 64-bit integers and of narrowing one integer type to
 * another. The exact conversion and narrow answer nullopt for a value the target can't hold, while
 * the saturating pair clamps to the nearer end of the range. The rows sit on both sides of each
 * range's edges, where a rounded bound would show.
 */
#include "core/numeric.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "testing.hpp"

namespace mg {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

TEST(Numeric, DoubleToI64Exact) {
  struct Case {
    const char* name;
    double in;
    std::optional<int64_t> out;
  };
  // The range is closed at -2^63 and open at 2^63: kI64Max is no double and would round up to
  // 2^63, so a bound written with it would let 2^63 in. Doubles just below 2^63 are 1024 apart,
  // which makes the largest accepted one 2^63 - 1024 = 9223372036854774784.
  const Case cases[] = {
      {"zero", 0.0, 0},
      {"negative zero", -0.0, 0},
      {"whole", 42.0, 42},
      {"negative whole", -7.0, -7},
      {"fraction", 1.5, std::nullopt},
      {"tiny fraction", 1e-300, std::nullopt},
      {"-2^63 is in range", -9223372036854775808.0, kI64Min},
      {"2^63 is out of range", 9223372036854775808.0, std::nullopt},
      {"largest double below 2^63", std::nextafter(9223372036854775808.0, 0.0), 9223372036854774784},
      {"below -2^63", std::nextafter(-9223372036854775808.0, -kInf), std::nullopt},
      {"2^53 + 2", 9007199254740994.0, 9007199254740994},
      {"+inf", kInf, std::nullopt},
      {"-inf", -kInf, std::nullopt},
      {"NaN", kNaN, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(double_to_i64_exact(c.in), c.out) << c.name;
}

TEST(Numeric, SaturatingConversions) {
  struct Case {
    const char* name;
    double in;
    int64_t i64;
    uint64_t u64;
  };
  // Each input goes through both conversions, so 2^63 clamps in the signed column yet fits the
  // unsigned one. NaN has no nearer end and gives 0.
  const Case cases[] = {
      {"NaN", kNaN, 0, 0},
      {"zero", 0.0, 0, 0},
      {"truncates toward zero", 2.9, 2, 2},
      {"negative truncates toward zero", -2.9, -2, 0},
      {"-0.5", -0.5, 0, 0},
      {"2^63", 9223372036854775808.0, kI64Max, 9223372036854775808ull},
      {"-2^63", -9223372036854775808.0, kI64Min, 0},
      {"1e300", 1e300, kI64Max, kU64Max},
      {"-1e300", -1e300, kI64Min, 0},
      {"+inf", kInf, kI64Max, kU64Max},
      {"-inf", -kInf, kI64Min, 0},
      {"2^64", 18446744073709551616.0, kI64Max, kU64Max},
      {"largest double below 2^64", std::nextafter(18446744073709551616.0, 0.0), kI64Max, 18446744073709549568ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturate_to_i64(c.in), c.i64) << c.name;
    EXPECT_EQ(saturate_to_u64(c.in), c.u64) << c.name;
  }
}

// The value decides, not its bits: a plain cast would turn -1 into 4294967295 and kU64Max into -1.
TEST(Numeric, NarrowKeepsOnlyValuesTheTargetHolds) {
  EXPECT_EQ(narrow<uint32_t>(int64_t{4294967295}), 4294967295u);
  EXPECT_EQ(narrow<uint32_t>(int64_t{4294967296}), std::nullopt);
  EXPECT_EQ(narrow<uint32_t>(-1), std::nullopt);
  EXPECT_EQ(narrow<int32_t>(uint64_t{2147483648u}), std::nullopt);
  EXPECT_EQ(narrow<int32_t>(int64_t{-2147483648}), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(narrow<int64_t>(kU64Max), std::nullopt);
  EXPECT_EQ(narrow<uint64_t>(kI64Min), std::nullopt);
  EXPECT_EQ(narrow<uint8_t>(255), uint8_t{255});
  EXPECT_EQ(narrow<uint8_t>(256), std::nullopt);
}

}  // namespace
}  // namespace mg
