/*
 * Checks text encodings against fixed tables: hex, base64, percent escapes, decimal numbers and
 * UTF-8. The hex and base64 readers refuse malformed input as a whole, while percent decoding
 * copies a broken escape through unchanged.
 */
#include "core/codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "core/secure_memory.hpp"

namespace mg::codec {
namespace {

// Borrows the string's bytes without copying, so the view is good only while the string lives; a
// temporary lasts until the end of the full expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Codec, HexDigitsBothWays) {
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  EXPECT_EQ(hex_text(bytes_of(std::string("\x00\x0f\xa5\xff", 4))), "000fa5ff");
  std::array<std::uint8_t, 3> out{};
  EXPECT_TRUE(read_hex("0aFf10", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0x0a, 0xff, 0x10}));
  // Three output bytes need exactly six digits: the first two texts have five and seven, the
  // others six characters with one that is no digit.
  for (const char* bad : {"0aff1", "0aff100", "0afg10", "0a ff1", "+aff10"}) {
    EXPECT_FALSE(read_hex(bad, out)) << bad;
  }
  EXPECT_EQ(hex_value('7'), 7);
  EXPECT_EQ(hex_value('D'), 13);
  EXPECT_EQ(hex_value('g'), -1);
  EXPECT_EQ(hex_value(U'\uff10'), -1);  // a full-width digit is no digit
}

TEST(Codec, HexByteValues) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> value;
  };
  // The value decides, not the length: 00000ff is 255 and fits, 100 is 256 and does not.
  const Case cases[] = {{"0", 0},           {"ff", 0xff},         {"00000ff", 0xff},   {"100", std::nullopt},
                        {"", std::nullopt}, {"x1", std::nullopt}, {"1 ", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(read_hex_byte_value(c.text), c.value) << '"' << c.text << '"';
}

TEST(Codec, Base64BothWays) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xFF\xFE", 3), "AP/+"}};
  for (const Case& c : cases) {
    std::string out = "<";
    append_base64(out, bytes_of(c.bytes));
    EXPECT_EQ(out, std::string("<") + c.text);
    for (SpareBits spare : {SpareBits::any, SpareBits::zero}) {
      auto back = decode_base64(c.text, spare);
      ASSERT_TRUE(back.has_value()) << c.text;
      EXPECT_EQ(*back, c.bytes) << c.text;
    }
  }
  for (const char* bad : {"Zg", "Zg=", "Z===", "=Zg=", "Zg=a", "Zm9v\n", "Zm-v", "Zm9v Zm9v", "Zg==Zg=="}) {
    EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
  }
  // "Zh==" and "Zm9=" carry set bits below their last byte: the same bytes
  // as "Zg==" and "Zm8=", but not the canonical text.
  for (const char* loose : {"Zh==", "Zm9="}) {
    // In Zh== the h is 33, binary 100001: its top two bits finish the byte and the low four are
    // spare, here 0001. The canonical g is 32, with 0000 there.
    EXPECT_TRUE(decode_base64(loose, SpareBits::any).has_value()) << loose;
    EXPECT_FALSE(decode_base64(loose, SpareBits::zero).has_value()) << loose;
  }
}

TEST(Codec, PercentDecoding) {
  struct Case {
    const char* text;
    std::string decoded;
  };
  // In %4g%41 the first escape has a bad second digit, so its percent sign stays as text and
  // decoding goes on to %41, which gives A.
  const Case cases[] = {
      {"p%40ss%2Fw%3f", "p@ss/w?"},    {"%", "%"},      {"a%4", "a%4"},   {"%4g%41", "%4gA"}, {"%41", "A"},
      {"%00x", std::string("\0x", 2)}, {"%FF", "\xff"}, {"100%", "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

TEST(Codec, ShortestDecimal) {
  struct Case {
    double value;
    std::string text;
  };
  // Plain digits with no exponent, as few as still read back to the same double: 1e23 prints as 1
  // and 23 zeros, though the nearest double lies slightly below it.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {2.0, "2"},
      {-7.25, "-7.25"},
      {123.45, "123.45"},
      {1e23, "1" + std::string(23, '0')},
      {1e-7, "0.0000001"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
  };
  for (const Case& c : cases) {
    std::string out = "=";
    append_shortest_decimal(out, c.value);
    EXPECT_EQ(out, "=" + c.text) << c.value;
  }
}

TEST(Codec, Utf8IntoPlainAndZeroingBuffers) {
  struct Case {
    char32_t c;
    std::string utf8;
  };
  // One to four bytes in turn, then a lone surrogate and the first value past 0x10FFFF, which both
  // become U+FFFD, written ef bf bd.
  const Case cases[] = {{U'A', "A"},
                        {U'\u00e9', "\xc3\xa9"},
                        {U'\u20ac', "\xe2\x82\xac"},
                        {U'\U0001F600', "\xf0\x9f\x98\x80"},
                        {0xD800, "\xef\xbf\xbd"},
                        {0x110000, "\xef\xbf\xbd"}};
  for (const Case& c : cases) {
    std::string plain;
    append_utf8(plain, c.c);
    EXPECT_EQ(plain, c.utf8) << static_cast<std::uint32_t>(c.c);
    SecretString secret;
    append_utf8(secret, c.c);
    EXPECT_EQ(secret.view(), c.utf8) << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace mg::codec
