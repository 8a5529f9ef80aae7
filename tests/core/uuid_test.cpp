/*
 * Checks UUID parsing and generation against one fixed value and a run of random ones. Sample
 * texts go through both parse_uuid and uuid_parse_error, which must agree: bytes with an empty
 * message, or no bytes with a message. Generated ids are checked character by character, then
 * parsed and printed back.
 */
#include "core/uuid.hpp"

#include <set>

#include "testing.hpp"

namespace mg {
namespace {

// All sixteen bytes differ, so a dropped or swapped byte shows up; each hex digit occurs once as a
// high and once as a low half.
const UuidBytes kExpected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(Uuid, AcceptsEveryTextFormInAnyCase) {
  const char* forms[] = {
      "0123456789abcdeffedcba9876543210",
      "0123456789ABCDEFFEDCBA9876543210",
      "01234567-89ab-cdef-fedc-ba9876543210",
      "01234567-89AB-cdef-FEDC-ba9876543210",
      "{01234567-89ab-cdef-fedc-ba9876543210}",
      "urn:uuid:01234567-89ab-cdef-fedc-ba9876543210",
      "URN:UUID:01234567-89AB-CDEF-FEDC-BA9876543210",
  };
  for (const char* text : forms) {
    EXPECT_EQ(parse_uuid(text), kExpected) << text;
    EXPECT_EQ(uuid_parse_error(text), "") << text;
  }
}

TEST(Uuid, RejectsEverythingElseWithAMessage) {
  const char* bad[] = {
      "",
      "abc",
      "0123456789abcdeffedcba987654321",                // 31 digits
      "0123456789abcdeffedcba98765432100",              // 33 digits
      "0123456789abcdeffedcba987654321g",               // not hex
      "01234567-89ab-cdef-fedc_ba9876543210",           // wrong separator
      "0123456-789ab-cdef-fedc-ba9876543210",           // hyphen misplaced
      "{01234567-89ab-cdef-fedc-ba9876543210",          // unclosed brace
      "{0123456789abcdeffedcba9876543210}",             // braces around the simple form
      "urn:uuid:0123456789abcdeffedcba9876543210",      // URN with the simple form
      "uuid:urn:01234567-89ab-cdef-fedc-ba9876543210",  // wrong prefix
      " 01234567-89ab-cdef-fedc-ba9876543210",          // leading blank
      "01234567-89ab-cdef-fedc-ba987654321\xc3\xa9",    // non-ASCII
  };
  for (const char* text : bad) {
    EXPECT_EQ(parse_uuid(text), std::nullopt) << text;
    EXPECT_NE(uuid_parse_error(text), "") << text;
  }
  // Positions count from 1: the `g` at index 31 is reported as position 32.
  EXPECT_NE(uuid_parse_error("0123456789abcdeffedcba987654321g").find("position 32"), std::string::npos);
}

TEST(Uuid, V4IsLowerCaseHyphenatedVersion4AndRoundTrips) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid_v4();
    // Stops on a wrong length, since fixed indexes are read below.
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t j = 0; j < id.size(); ++j) {
      bool hyphen = j == 8 || j == 13 || j == 18 || j == 23;
      char c = id[j];
      EXPECT_TRUE(hyphen ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) << id;
    }
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 is the top half of byte 8; its leading bits 10 leave 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    auto bytes = parse_uuid(id);
    ASSERT_TRUE(bytes.has_value()) << id;
    EXPECT_EQ(uuid_to_text(*bytes), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Byte 6 is 0xcd here, so printing must not force a version 4 digit.
  EXPECT_EQ(uuid_to_text(kExpected), "01234567-89ab-cdef-fedc-ba9876543210");
}

}  // namespace
}  // namespace mg
