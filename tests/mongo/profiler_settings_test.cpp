/*
 * Checks how profiler_settings_command turns two doubles into a BSON command, by comparing its
 * Extended JSON text.
 */
#include "mongo/profiler_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.hpp"

#include "bson/extended_json.hpp"

namespace mg::mongo {
namespace {

TEST(ProfilerSettings, CommandDocumentTypesAndSaturation) {
  struct Case {
    double slow_ms;
    double rate;
    const char* expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // slowms becomes a 64-bit integer: -1.9 is cut toward zero to -1, NaN gives 0, and 1e300 and
  // -inf stop at the ends of the range, where a plain cast would be undefined.
  const Case cases[] = {
      {100.0, 1.0,
       R"({"profile":{"$numberInt":"-1"},"slowms":{"$numberLong":"100"},"sampleRate":{"$numberDouble":"1.0"}})"},
      {-1.9, 0.5,
       R"({"profile":{"$numberInt":"-1"},"slowms":{"$numberLong":"-1"},"sampleRate":{"$numberDouble":"0.5"}})"},
      {std::nan(""), 0.0,
       R"({"profile":{"$numberInt":"-1"},"slowms":{"$numberLong":"0"},"sampleRate":{"$numberDouble":"0.0"}})"},
      {1e300, 1.0,
       R"({"profile":{"$numberInt":"-1"},"slowms":{"$numberLong":"9223372036854775807"},"sampleRate":{"$numberDouble":"1.0"}})"},
      {-inf, 1.0,
       R"({"profile":{"$numberInt":"-1"},"slowms":{"$numberLong":"-9223372036854775808"},"sampleRate":{"$numberDouble":"1.0"}})"},
  };
  for (const Case& c : cases) {
    auto command = profiler_settings_command(c.slow_ms, c.rate);
    // Canonical mode writes number types out, so a slowms sent as a 32-bit integer would fail
    // here.
    EXPECT_EQ(bson::to_json(command.get(), bson::JsonMode::canonical).dump(), c.expected) << c.slow_ms;
  }
}

}  // namespace
}  // namespace mg::mongo
