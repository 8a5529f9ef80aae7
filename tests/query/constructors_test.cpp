// Constructor calls (with and without `new`), their accepted and refused
// arguments, and date texts.

#include <gtest/gtest.h>

#include <chrono>

#include "query_test_util.hpp"
#include "testing.hpp"

namespace mg::query {
namespace {

using testing::parsed;

// One input and the text it must give: the value as Extended JSON when accepted, otherwise the
// error code followed by its parameters in alphabetical order.
struct ConstructorCase {
  const char* input;
  const char* expected;
};

// Uses EXPECT, so one failing case does not hide the ones after it; the input is printed because
// the failure location is the same for every case.
void run_constructor_cases(const std::vector<ConstructorCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << "input: " << c.input;
}

constexpr const char* kOid = R"({"$oid":"507f1f77bcf86cd799439011"})";

// Hex digits are taken in either case and come out in lower case, while the function name is
// case-sensitive: objectId is unknown. A wrong argument type gives hexArg, a malformed string
// hexId, even at the right length of 24 with one bad digit. The column is where the call starts,
// counting `new`: in "{a: new ObjectId('xyz')}" that is 5. The func parameter leaves `new` out.
TEST(Constructors, ObjectId) {
  run_constructor_cases({
      {"ObjectId('507f1f77bcf86cd799439011')", kOid},
      {"new ObjectId('507F1F77BCF86CD799439011')", kOid},
      {"ObjectID(\"507f1f77bcf86cd799439011\")", kOid},
      {"ObjectId ( '507f1f77bcf86cd799439011' , )", kOid},
      {"ObjectId(5)", "parse.fn.hexArg (col=1, func=ObjectId, line=1)"},
      {"ObjectId('xyz')", "parse.fn.hexId (col=1, func=ObjectId, line=1)"},
      {"{a: new ObjectId('xyz')}", "parse.fn.hexId (col=5, func=ObjectId, line=1)"},
      {"ObjectId('507f1f77bcf86cd79943901g')", "parse.fn.hexId (col=1, func=ObjectId, line=1)"},
      {"objectId('507f1f77bcf86cd799439011')", "parse.fn.unknown (col=1, func=objectId, line=1)"},
  });
  // Without an argument each call makes a new id, so only the kind and the difference between two
  // results can be checked.
  auto a = parse_shell_value("ObjectId()");
  auto b = parse_shell_value("new ObjectId()");
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_TRUE(a->is(Kind::ObjectId));
  EXPECT_NE(*a, *b);
}

// A text without an offset is read as UTC. An offset is taken away to reach UTC: 10:20:30+02:00 is
// 08:20:30, 7200 s earlier than the same time with Z, and -01:30 adds 5400 s. Fractions are cut to
// milliseconds, so .123456 gives 123 and .5 gives 500. Of several arguments only the first counts,
// as milliseconds: Date(2024, 4, 1) is 2024. Huge finite numbers clamp to the 64-bit limit, but
// fractions, NaN and Infinity are refused. Impossible days, hour 24 and offsets without a colon
// are bad dates.
TEST(Constructors, Dates) {
  run_constructor_cases({
      {"ISODate('2024-05-01')", R"({"$date":{"$numberLong":"1714521600000"}})"},
      {"ISODate(' 2024-05-01 ')", R"({"$date":{"$numberLong":"1714521600000"}})"},
      {"ISODate('2024-05-01T10:20')", R"({"$date":{"$numberLong":"1714558800000"}})"},
      {"ISODate('2024-05-01 10:20:30.5')", R"({"$date":{"$numberLong":"1714558830500"}})"},
      {"ISODate('2024-05-01T10:20:30.123456')", R"({"$date":{"$numberLong":"1714558830123"}})"},
      {"ISODate('2024-05-01T10:20:30Z')", R"({"$date":{"$numberLong":"1714558830000"}})"},
      {"ISODate('2024-05-01T10:20:30+02:00')", R"({"$date":{"$numberLong":"1714551630000"}})"},
      {"ISODate('2024-05-01T10:20:30.250-01:30')", R"({"$date":{"$numberLong":"1714564230250"}})"},
      {"new Date('1969-12-31T23:59:59.999Z')", R"({"$date":{"$numberLong":"-1"}})"},
      {"Date('2024-02-29')", R"({"$date":{"$numberLong":"1709164800000"}})"},
      {"Date(0)", R"({"$date":{"$numberLong":"0"}})"},
      {"Date(-5)", R"({"$date":{"$numberLong":"-5"}})"},
      {"Date(2024, 4, 1)", R"({"$date":{"$numberLong":"2024"}})"},
      {"Date(NumberLong('1714521600000'))", R"({"$date":{"$numberLong":"1714521600000"}})"},
      {"Date(1e300)", R"({"$date":{"$numberLong":"9223372036854775807"}})"},
      {"Date(1.5)", "parse.fn.dateArg (col=1, func=Date, line=1)"},
      {"Date(true)", "parse.fn.dateArg (col=1, func=Date, line=1)"},
      {"Date(NaN)", "parse.fn.dateArg (col=1, func=Date, line=1)"},
      {"Date(Infinity)", "parse.fn.dateArg (col=1, func=Date, line=1)"},
      {"Date({})", "parse.fn.dateArg (col=1, func=Date, line=1)"},
      {"ISODate('05/01/2024')", "parse.badDate (col=1, func=ISODate, line=1, value=05/01/2024)"},
      {"[ new ISODate('2023-02-29') ]", "parse.badDate (col=3, func=ISODate, line=1, value=2023-02-29)"},
      {"ISODate('2024-05-01T24:00:00Z')", "parse.badDate (col=1, func=ISODate, line=1, value=2024-05-01T24:00:00Z)"},
      {"ISODate('2024-05-01T10:20:30+0200')",
       "parse.badDate (col=1, func=ISODate, line=1, value=2024-05-01T10:20:30+0200)"},
  });
  // Read before the parse and rounded down to milliseconds, so it is a lower bound for the result.
  // The upper bound of one minute leaves room for a slow machine.
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto now = parse_shell_value("Date()");
  ASSERT_OK(now);
  ASSERT_TRUE(now->is(Kind::DateTime));
  EXPECT_GE(now->as_int64(), before);
  EXPECT_LT(now->as_int64(), before + 60000);
}

TEST(Constructors, ParseShellDateEntry) {
  // Surrounding white space, the line feed included, is trimmed. The result is the start of the
  // day, 1714521600000, plus 999 ms.
  auto ok = parse_shell_date("  2024-05-01T00:00:00.999Z\n");
  ASSERT_OK(ok);
  EXPECT_EQ(*ok, 1714521600999);
  // There is no call around the text here, so the error carries neither position nor function
  // name, only the trimmed value. Blank input fails the same way, with an empty value.
  auto bad = parse_shell_date("  tomorrow ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_text(), "parse.badDate (value=tomorrow)");
  auto blank = parse_shell_date("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_text(), "parse.badDate (value=)");
}

// Numbers and strings differ at the edge of 64 bits: the number 1e19 clamps to the largest value,
// while the string '9223372036854775808', one past it, is refused. The 32-bit forms do not clamp:
// 2147483648 is an error. Strings may have outer spaces and a plus sign, but no inner space or
// fraction; a number must be whole, so 42.0 passes and 42.5 does not.
TEST(Constructors, Integers) {
  run_constructor_cases({
      {"NumberLong('  42 ')", R"({"$numberLong":"42"})"},
      {"NumberLong(42.0)", R"({"$numberLong":"42"})"},
      {"Long(-7)", R"({"$numberLong":"-7"})"},
      {"NumberLong('+9223372036854775807')", R"({"$numberLong":"9223372036854775807"})"},
      {"NumberLong(1e19)", R"({"$numberLong":"9223372036854775807"})"},
      {"NumberLong(-1e19)", R"({"$numberLong":"-9223372036854775808"})"},
      {"NumberLong(42.5)", "parse.fn.intArg (col=1, func=NumberLong, line=1)"},
      {"NumberLong()", "parse.fn.intArg (col=1, func=NumberLong, line=1)"},
      {"NumberLong('9223372036854775808')", "parse.fn.intArg (col=1, func=NumberLong, line=1)"},
      {"NumberLong('4 2')", "parse.fn.intArg (col=1, func=NumberLong, line=1)"},
      {"NumberLong(true)", "parse.fn.intArg (col=1, func=NumberLong, line=1)"},
      {"NumberInt(2147483647)", R"({"$numberInt":"2147483647"})"},
      {"Int32('-2147483648')", R"({"$numberInt":"-2147483648"})"},
      {"NumberInt(2147483648)", "parse.fn.int32Arg (col=1, func=NumberInt, line=1)"},
      {"NumberInt('1.5')", "parse.fn.int32Arg (col=1, func=NumberInt, line=1)"},
      {"new Int32()", "parse.fn.int32Arg (col=1, func=Int32, line=1)"},
  });
}

// The two types treat their input differently. Double strings are trimmed, decimal strings are
// not, and a missing argument is an error for Double but zero for NumberDecimal. A decimal string
// keeps its digits, so '1.10' does not become 1.1. For the number 9223372036854775808 the shortest
// digits that identify the double are 9223372036854776, and zeros fill the rest.
TEST(Constructors, DoublesAndDecimals) {
  run_constructor_cases({
      {"NumberDouble('1e3')", R"({"$numberDouble":"1000.0"})"},
      {"Double(' -2.5 ')", R"({"$numberDouble":"-2.5"})"},
      {"NumberDouble('nan')", R"({"$numberDouble":"NaN"})"},
      {"NumberDouble('-Infinity')", R"({"$numberDouble":"-Infinity"})"},
      {"NumberDouble('INF')", R"({"$numberDouble":"Infinity"})"},
      {"NumberDouble(7)", R"({"$numberDouble":"7.0"})"},
      {"NumberDouble(true)", "parse.fn.numberArg (col=1, func=NumberDouble, line=1)"},
      {"NumberDouble('abc')", "parse.fn.numberArg (col=1, func=NumberDouble, line=1)"},
      {"Double()", "parse.fn.numberArg (col=1, func=Double, line=1)"},
      {"NumberDecimal()", R"({"$numberDecimal":"0"})"},
      {"NumberDecimal('1.10')", R"({"$numberDecimal":"1.10"})"},
      {"NumberDecimal(0.1)", R"({"$numberDecimal":"0.1"})"},
      {"Decimal128(1e21)", R"({"$numberDecimal":"1000000000000000000000"})"},
      {"NumberDecimal(1e-7)", R"({"$numberDecimal":"1E-7"})"},
      {"NumberDecimal(5)", R"({"$numberDecimal":"5"})"},
      {"NumberDecimal(NaN)", R"({"$numberDecimal":"NaN"})"},
      {"NumberDecimal(-Infinity)", R"({"$numberDecimal":"-Infinity"})"},
      // Large doubles: their shortest digits, not the exact binary value,
      // which for 1e300 has more digits than a decimal can hold.
      {"NumberDecimal(1e23)", R"({"$numberDecimal":"100000000000000000000000"})"},
      {"NumberDecimal(9223372036854775808)", R"({"$numberDecimal":"9223372036854776000"})"},
      {"NumberDecimal(1e300)", R"({"$numberDecimal":"1.000000000000000000000000000000000E+300"})"},
      {"NumberDecimal(-1.5e-7)", R"({"$numberDecimal":"-1.5E-7"})"},
      {"NumberDecimal(true)", "parse.fn.badArg (col=1, func=NumberDecimal, line=1)"},
      {"NumberDecimal(' 1.10')", "parse.fn.badDecimal (col=1, func=NumberDecimal, line=1)"},
      {"NumberDecimal('abc')", "parse.fn.badDecimal (col=1, func=NumberDecimal, line=1)"},
  });
}

TEST(Constructors, UuidAndBinData) {
  // The bytes keep the order of the text: a0 b1 c2 encodes as "oLHC", the start of the base64.
  // Each accepted spelling below must give this same value.
  constexpr const char* kUuid = R"({"$binary":{"base64":"oLHC0+T1prfI2eDxorPE1Q==","subType":"04"}})";
  // Dashes may be left out, but not inside braces, and the urn prefix is matched in any case. A
  // BinData subtype may be a number or a numeric string and is printed in hex, so 128 shows as
  // "80". A whole subtype outside 0 to 255 gets the same badBase64 code as a bad payload; a
  // fractional one gets binDataUsage. Base64 needs its padding: 'AAE' is refused.
  run_constructor_cases({
      {"UUID('a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5')", kUuid},
      {"UUID('A0B1C2D3E4F5A6B7C8D9E0F1A2B3C4D5')", kUuid},
      {"UUID('{a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5}')", kUuid},
      {"UUID('urn:UUID:a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5')", kUuid},
      {"UUID(1)", "parse.fn.stringArg (col=1, func=UUID, line=1)"},
      {"UUID('a0b1c2d3-e4f5-a6b7-c8d9')", "parse.fn.badUuid (col=1, func=UUID, line=1)"},
      {"UUID('{a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5}')", "parse.fn.badUuid (col=1, func=UUID, line=1)"},
      {"UUID('a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4dz')", "parse.fn.badUuid (col=1, func=UUID, line=1)"},
      {"BinData(0, 'AAEC')", R"({"$binary":{"base64":"AAEC","subType":"00"}})"},
      {"BinData('4', 'AAEC')", R"({"$binary":{"base64":"AAEC","subType":"04"}})"},
      {"BinData(128, 'AA==')", R"({"$binary":{"base64":"AA==","subType":"80"}})"},
      {"BinData(0, '')", R"({"$binary":{"base64":"","subType":"00"}})"},
      {"BinData(0)", "parse.fn.binDataUsage (col=1, func=BinData, line=1)"},
      {"BinData(0, 1)", "parse.fn.binDataUsage (col=1, func=BinData, line=1)"},
      {"BinData(1.5, 'AAEC')", "parse.fn.binDataUsage (col=1, func=BinData, line=1)"},
      {"BinData(256, 'AAEC')", "parse.fn.badBase64 (col=1, func=BinData, line=1)"},
      {"BinData(-1, 'AAEC')", "parse.fn.badBase64 (col=1, func=BinData, line=1)"},
      {"BinData(0, '!!')", "parse.fn.badBase64 (col=1, func=BinData, line=1)"},
      {"BinData(0, 'AAE')", "parse.fn.badBase64 (col=1, func=BinData, line=1)"},
  });
  auto a = parse_shell_value("UUID()");
  auto b = parse_shell_value("new UUID()");
  ASSERT_OK(a);
  ASSERT_OK(b);
  ASSERT_TRUE(a->is(Kind::Binary));
  EXPECT_EQ(a->as_binary().subtype, 4);
  // Must stop the test on failure, as bytes 6 and 8 are indexed below.
  ASSERT_EQ(a->as_binary().bytes.size(), 16u);
  EXPECT_EQ(a->as_binary().bytes[6] >> 4, 4);       // version 4
  // Only the top two bits are fixed, as 10, so this byte may be anything from 0x80 to 0xBF.
  EXPECT_EQ(a->as_binary().bytes[8] & 0xC0, 0x80);  // RFC 4122 variant
  EXPECT_NE(*a, *b);
}

// Timestamp parts are lenient: a missing, fractional or non-numeric part becomes 0, '9' is read as
// 9, and -1 wraps to 4294967295, the largest unsigned 32-bit value. A single argument must be an
// object with t and i. RegExp options are sorted and repeats dropped, so 'ig' gives "gi" and 'mmx'
// gives "mx"; options that are not a string are ignored, but a pattern that is not one is an
// error. Extra arguments to Timestamp and MaxKey are ignored.
TEST(Constructors, TimestampRegExpAndKeys) {
  run_constructor_cases({
      {"Timestamp()", R"({"$timestamp":{"t":0,"i":0}})"},
      {"Timestamp(17, 3)", R"({"$timestamp":{"t":17,"i":3}})"},
      {"Timestamp({t: 5})", R"({"$timestamp":{"t":5,"i":0}})"},
      {"Timestamp({i: '9', t: 'x'})", R"({"$timestamp":{"t":0,"i":9}})"},
      {"Timestamp(-1, 0)", R"({"$timestamp":{"t":4294967295,"i":0}})"},
      {"Timestamp(1.5, 2, 99)", R"({"$timestamp":{"t":0,"i":2}})"},
      {"Timestamp(5)", "parse.fn.timestampUsage (col=1, func=Timestamp, line=1)"},
      {"RegExp('a.c', 'ig')", R"({"$regularExpression":{"pattern":"a.c","options":"gi"}})"},
      {"new RegExp('a', 1)", R"({"$regularExpression":{"pattern":"a","options":""}})"},
      {"RegExp('a', 'mmx')", R"({"$regularExpression":{"pattern":"a","options":"mx"}})"},
      {"RegExp()", "parse.fn.regexpUsage (col=1, func=RegExp, line=1)"},
      {"RegExp(/a/)", "parse.fn.regexpUsage (col=1, func=RegExp, line=1)"},
      {"MinKey()", R"({"$minKey":1})"},
      {"MaxKey(1, 2)", R"({"$maxKey":1})"},
  });
}

// A broken argument list is reported ahead of an unknown name: "foo(1 2)" gives the separator
// error, at column 8, just past the stray 2. With the list intact, "foo(1,)" gets as far as the
// unknown name. Comments may stand between arguments, and a line comment ends at its line feed, so
// the parenthesis after it still closes the call. Lines and columns start at 1, and the column
// starts again on each line.
TEST(Constructors, ArgumentListsAndUnknownNames) {
  run_constructor_cases({
      {"foo(1,)", "parse.fn.unknown (col=1, func=foo, line=1)"},
      {"foo(1 2)", "parse.expectedArgSeparator (col=8, line=1)"},
      {"foo(1", "parse.expectedArgSeparator (col=6, line=1)"},
      {"NumberLong(1 /* c */ , // d\n )", R"({"$numberLong":"1"})"},
      {"NumberLong(x)", "parse.unknownIdentifier (col=12, line=1, name=x)"},
      {"new (1)", "parse.fn.unknown (col=1, func=, line=1)"},
      {"{a:\n  new  NumberInt('x')}", "parse.fn.int32Arg (col=3, func=NumberInt, line=2)"},
      {"NumberLong(NumberInt(3))", R"({"$numberLong":"3"})"},
  });
}

}  // namespace
}  // namespace mg::query
