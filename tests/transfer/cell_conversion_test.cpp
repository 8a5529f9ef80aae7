/*
 * Runs cells through convert_cell and compares the outcome as text. The convert helper turns a
 * value, a skipped cell or an error into one string, so a single table holds successes and
 * failures side by side. A second test looks at the error object itself, for what that string
 * drops.
 */
#include "transfer/cell_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testing.hpp"

namespace mg::transfer {
namespace {

// The converted value as "Kind:text", "none", or "error:code:expected".
std::string convert(std::string_view type, std::string_view cell) {
  auto r = convert_cell(type, cell);
  if (!r) {
    // The parameter may be absent; the text then ends after the code.
    auto it = r.error().params().find("expected");
    return "error:" + r.error().code() + (it != r.error().params().end() ? ":" + it->second : "");
  }
  // Success without a value is how skip and ignore columns answer. It differs from Null, which is
  // a value.
  if (!*r) return "none";
  const query::Value& v = **r;
  std::string kind(query::bson_type_name(v));
  switch (v.kind()) {
    case query::Kind::String:
      return kind + ":" + v.as_string();
    case query::Kind::Int32:
      return kind + ":" + std::to_string(v.as_int32());
    // Both kinds are read as a 64-bit integer, so only the name in front tells Date:0 from
    // Int64:0.
    case query::Kind::Int64:
    case query::Kind::DateTime:
      return kind + ":" + std::to_string(v.as_int64());
    case query::Kind::Double:
      // NaN is spelled out because the C library may print it with a sign. Finite doubles get six
      // decimals, so 0.5 reads 0.500000.
      return kind + ":" + (std::isnan(v.as_double()) ? "nan" : std::to_string(v.as_double()));
    case query::Kind::Boolean:
      return kind + ":" + (v.as_bool() ? "true" : "false");
    // Decimal128, ObjectId, Null, Document and Array end here, so the table checks their kind but
    // not their content.
    default:
      return kind;
  }
}

// 2147483648 is one past the int32 maximum, so auto widens it to Int64 while int refuses it. Auto
// keeps 007 as text, yet int reads it as 7. The date 2024-01-31 is 19753 days after 1970, times
// 86400000 ms.
TEST(CellConversion, Table) {
  struct Case {
    const char* type;
    const char* cell;
    const char* expected;
  } cases[] = {
      {"auto", " 42 ", "Int32:42"},
      {"auto", " abc ", "String: abc "},
      {"auto", "2147483648", "Int64:2147483648"},
      {"auto", "-2147483648", "Int32:-2147483648"},
      {"auto", "9223372036854775808", "Double:9223372036854775808.000000"},
      {"auto", "0", "Int32:0"},
      {"auto", "-0", "Int32:0"},
      {"auto", "0.5", "Double:0.500000"},
      {"auto", "007", "String:007"},
      {"auto", "0e5", "String:0e5"},
      {"auto", "1e3", "Double:1000.000000"},
      {"auto", "1e400", "String:1e400"},
      {"auto", "inf", "String:inf"},
      {"auto", "NaN", "String:NaN"},
      {"auto", "+", "String:+"},
      {"auto", "TRUE", "String:TRUE"},
      {"auto", "true", "Boolean:true"},
      {"auto", "", "String:"},
      {"float", "-05", "Int32:-5"},
      {"int", "007", "Int32:7"},
      {"int32", "+5", "Int32:5"},
      {"int", "5.0", "error:import.badValue:int32"},
      {"int", "", "error:import.badValue:int32"},
      {"int", "2147483648", "error:import.badValue:int32"},
      {"long", "2147483648", "Int64:2147483648"},
      {"int64", "x", "error:import.badValue:int64"},
      {"double", "1e400", "Double:inf"},
      {"number", "NaN", "Double:nan"},
      {"double", "1,5", "error:import.badValue:double"},
      {"decimal", "1.50", "Decimal128"},
      {"decimal", "1\"), ObjectId(\"", "error:import.badValue:decimal"},
      {"decimal", "abc", "error:import.badValue:decimal"},
      {"boolean", "SIM", "Boolean:true"},
      {"bool", "Yes", "Boolean:true"},
      {"bool", "1", "Boolean:true"},
      {"bool", "NÃO", "Boolean:false"},
      {"bool", "", "Boolean:false"},
      {"bool", "y", "error:import.badValue:boolean"},
      {"date", "0", "Date:0"},
      {"date", "-1", "Date:-1"},
      {"date", "2024-01-31", "Date:1706659200000"},
      {"date", "31/01/2024", "error:import.badValue:date"},
      {"objectid", "64b7f0c2a1b2c3d4e5f60718", "ObjectId"},
      {"objectid", "64b7f0c2a1b2c3d4e5f6071", "error:import.badValue:ObjectId"},
      {"objectid", "64B7F0C2A1B2C3D4E5F60718", "ObjectId"},
      {"objectid", "64b7f0c2a1b2c3d4e5f6071g", "error:import.badValue:ObjectId"},
      {"objectid", "64b7f0c2a1b2c3d4e5f607188", "error:import.badValue:ObjectId"},
      {"null", "anything", "Null"},
      {"json", "{a: 1}", "Document"},
      {"json", "[1, 2]", "Array"},
      {"json", "{a:", "error:parse.unexpectedEnd"},
      {"skip", "x", "none"},
      {"ignore", "", "none"},
      {"string", " keep ", "String: keep "},
  };
  for (const auto& c : cases) {
    std::string got = convert(c.type, c.cell);
    // For parse errors only the prefix is compared, so the exact code in the table need not match.
    if (std::string_view(c.expected).starts_with("error:parse")) {
      EXPECT_TRUE(got.starts_with("error:parse.")) << c.type << " " << c.cell << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.type << " [" << c.cell << "]";
    }
  }
}

// The spaces around x must survive in the error, so the user sees the cell as the file has it.
TEST(CellConversion, BadValueCarriesTheCellAsRead) {
  auto r = convert_cell("int", " x ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().params().at("value"), " x ");
  EXPECT_FALSE(r.error().detail());
}

}  // namespace
}  // namespace mg::transfer
