#include "connections/connection_secret.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace mg::connections {
namespace {

TEST(WithoutPassword, MasksEveryFormOfThePassword) {
  struct Case {
    const char* uri;
    const char* detail;
    const char* expected;
  };
  const Case cases[] = {
      {"mongodb://u:s3cret@h/", "failed for mongodb://u:s3cret@h/ (s3cret)", "failed for mongodb://u:*****@h/ (*****)"},
      {"mongodb://u:p%40ss@h/", "bad p@ss and p%40ss", "bad ***** and *****"},
      {"mongodb://u@h/", "no password: u@h", "no password: u@h"},
      {"mongodb://h/", "plain", "plain"},
  };
  for (const Case& c : cases) {
    AppError error = without_password(AppError("mongo.auth").with_detail(c.detail), c.uri);
    EXPECT_EQ(error.code(), "mongo.auth");
    EXPECT_EQ(error.detail().value_or(""), c.expected) << c.uri;
  }
}

TEST(WithoutPassword, KeepsCodeParamsAndAbsentDetail) {
  AppError error =
      without_password(AppError("mongo.command").with_param("codeName", "s3cret"), "mongodb://u:s3cret@h/");
  EXPECT_EQ(error.to_json().dump(), R"({"code":"mongo.command","params":{"codeName":"s3cret"},"detail":null})");
}

}  // namespace
}  // namespace mg::connections
