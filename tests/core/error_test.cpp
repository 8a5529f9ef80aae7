/*
 * Pins down how an application error is built, printed, serialised and passed up a call chain. The
 * first tests chain parameters and details onto errors and compare the exact JSON, text and debug
 * output, so a change of member order or punctuation fails here. The middle ones turn system error
 * codes, JSON and exceptions into such errors. The last ones run small helper functions through
 * TRY, which hands back a value or returns the failure from the enclosing function.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <stdexcept>
#include <system_error>

#include "core/error.hpp"
#include "core/json.hpp"
#include "testing.hpp"

namespace mg {
namespace {

TEST(AppErrorTest, JsonFormHasFixedMemberOrderAndNullDetail) {
  EXPECT_EQ(AppError("conn.notConnected").to_json().dump(),
            R"({"code":"conn.notConnected","params":{},"detail":null})");
}

TEST(AppErrorTest, ParamsSerialiseInByteWiseKeyOrderAndLastValueWins) {
  // Values of different types all end up as JSON strings. Keys compare by byte, so "Col" precedes
  // "col" (C is 0x43, c is 0x63), and both stay separate entries.
  auto e = AppError("parse.unexpected").with_param("line", 3).with_param("Col", 'x').with_param("col", 7);
  e.with_param("line", std::uint64_t{4});
  EXPECT_EQ(e.to_json().dump(),
            R"({"code":"parse.unexpected","params":{"Col":"x","col":"7","line":"4"},"detail":null})");
}

TEST(AppErrorTest, TextForms) {
  struct Case {
    const char* name;
    AppError error;
    const char* text;
  };
  const Case cases[] = {
      {"code only", AppError("io"), "io"},
      {"detail", AppError("io").with_detail("disk full"), "io: disk full"},
      {"params without detail end with parenthesis", AppError("c").with_param("k", "v").with_param("a", -1),
       "c (a=-1, k=v)"},
      {"all", AppError("c").with_param("k", "v").with_detail("d"), "c (k=v): d"},
      {"nested error as detail", AppError("other").with_detail(AppError("json").with_detail("bad")),
       "other: json: bad"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_text(), c.text) << c.name;
  EXPECT_EQ(AppError("c").with_param("k", "v").with_detail("d").to_debug(),
            R"(AppError { code: "c", params: {"k": "v"}, detail: Some("d") })");
  EXPECT_EQ(AppError("c").to_debug(), R"(AppError { code: "c", params: {}, detail: None })");
}

TEST(AppErrorTest, FileErrorsOfTheSystemNameTheirReasonAndPath) {
  const std::error_code missing(ENOENT, std::generic_category());
  // The x delimiter is needed because the expected text contains a parenthesis followed by a
  // quote, which would end a plain raw string early.
  const std::string expected = R"x({"code":"io","params":{"path":"/srv/a.json","reason":"notFound"},)x"
                               R"x("detail":"No such file or directory (/srv/a.json)"})x";
  EXPECT_EQ(io_error(missing, "/srv/a.json").to_json().dump(), expected);
  EXPECT_EQ(io_error(std::error_code(EACCES, std::system_category())).params().at("reason"), "denied");
  // An error number without a common name, or another category, keeps the detail alone.
  EXPECT_FALSE(io_error(std::error_code(EPROTO, std::generic_category())).params().contains("reason"));
  // Stream errors belong to the iostream category, so their number must not be read as an errno
  // value.
  EXPECT_FALSE(io_error(std::make_error_code(std::io_errc::stream)).params().contains("reason"));
  for (int err : {ENOENT, EACCES, EEXIST, EISDIR, ENOTDIR, ENOSPC, EROFS, ENAMETOOLONG, EMFILE, ENOTEMPTY, EBUSY}) {
    EXPECT_TRUE(io_error(std::error_code(err, std::generic_category())).params().contains("reason")) << err;
  }
}

TEST(AppErrorTest, JsonRoundTrip) {
  auto e = AppError("mongo.command").with_param("codeName", "NamespaceNotFound").with_detail("ns not found");
  EXPECT_EQ(AppError::from_json(e.to_json()), e);
  // An array is not an error object; reading it yields the code "other" rather than a failure.
  EXPECT_EQ(AppError::from_json(mg::Json::array()).code(), "other");
}

TEST(AppErrorTest, GeneralConversionKeepsCarriedErrorAndJoinsCauses) {
  auto carried = AppError("vault.locked").with_param("n", 1).with_detail("d");
  EXPECT_EQ(app_error_from_exception(AppErrorException(carried)), carried);

  try {
    try {
      throw std::runtime_error("permission denied");
    } catch (...) {
      // Must run inside the handler: it attaches the exception being handled as the cause of the
      // new one. The joined detail then reads from the outermost message inwards.
      std::throw_with_nested(std::runtime_error("writing vault.bin"));
    }
  } catch (...) {
    auto e = app_error_from_current_exception();
    EXPECT_EQ(e.code(), "other");
    EXPECT_EQ(e.detail(), "writing vault.bin: permission denied");
  }
}

Result<int> half(int v) {
  if (v % 2 != 0) return fail(AppError("odd").with_param("n", v));
  return v / 2;
}
Status check_positive(int v) {
  if (v <= 0) return fail("negative");
  return {};
}
// Fails at the first step that fails: 6 passes the sign check and halves to 3, then the second
// half fails with n=3, not 6.
Result<int> quarter(int v) {
  TRY(check_positive(v));
  int h = TRY(half(v));
  return TRY(half(h));
}

TEST(AppErrorTest, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_ERROR(quarter(6), "odd");
  EXPECT_EQ(quarter(6).error().params().at("n"), "3");
  EXPECT_ERROR(quarter(-4), "negative");
}

// TRY takes any std::expected whose error the enclosing function can return.
std::expected<int, std::string> digit_sum(std::string_view text) {
  auto digit = [](char c) -> std::expected<int, std::string> {
    // The std::string is needed, since adding a char to a literal would only move the pointer.
    if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
    return c - '0';
  };
  int sum = 0;
  // A failed digit leaves the whole function, not just the loop: "1x3" stops at x, drops the sum
  // of 1 and never reads 3.
  for (char c : text) sum += TRY(digit(c));
  return sum;
}

TEST(AppErrorTest, TryWorksOnAnyExpected) {
  EXPECT_EQ(digit_sum("123"), 6);
  EXPECT_EQ(digit_sum("1x3"), std::unexpected(std::string("not a digit: x")));
}

}  // namespace
}  // namespace mg
