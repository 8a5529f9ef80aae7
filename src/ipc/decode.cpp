/*
 * Turns one JSON value into a C++ value or a failure text, keeping no state between calls. The
 * typed decoders test the JSON kind before they read, so a wrong kind comes back as an error value
 * and not as an exception from the JSON library. A wrong kind is worded by invalid_type and a
 * number outside the target's range by invalid_value; both take their description of the value
 * from describe. UUID and variant decoding check the kind the same way, then word their own errors
 * about the text.
 */
#include "ipc/decode.hpp"

#include <charconv>
#include <limits>

#include "core/ascii.hpp"
#include "core/codec.hpp"
#include "core/echo_text.hpp"

namespace mg::ipc::decode {
namespace {

// to_chars without a precision writes the shortest digits that read back as the same double,
// whatever the locale: 0.1 gives "0.1". The letters in the search below leave 1e+30, inf and nan
// without an added ".0".
std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Whole numbers keep a decimal point so that 80.0 reads as a float.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

// A char may be signed, so a byte above 127 would be negative; the cast brings it into 128 to 255
// first.
bool is_hex(char c) { return codec::is_hex_digit(static_cast<unsigned char>(c)); }

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case so that values above the int64 maximum print as they are and
    // not as negative numbers.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quoted_echo(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Reached by the library's remaining kinds, such as binary.
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

namespace detail {

Decoded<std::string> text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Decoded<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Decoded<std::uint32_t> u32(const Json& value) {
  // Unsigned goes first because is_number_integer is true for unsigned values too. The signed
  // branch still matters: the parser stores 5 as unsigned, but a value built in code from an int
  // is signed.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    // The u32 limit widens to int64 here, so the comparison stays signed.
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(invalid_type(value, "u32"));
}

Decoded<std::uint64_t> u64(const Json& value) {
  // Read as int64, 18446744073709551615 would turn into -1 and be refused below, so unsigned
  // values must leave here.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0) return std::unexpected(invalid_value(value, "u64"));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(value, "u64"));
}

Decoded<std::int64_t> i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // The limit is cast so that both sides are unsigned: 9223372036854775807 passes,
    // 9223372036854775808 is refused.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value(value, "i64"));
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(invalid_type(value, "i64"));
}

// Integers are accepted too, but above 2^53 they may round: 9007199254740993 becomes
// 9007199254740992.
Decoded<double> number(const Json& value) {
  if (value.is_number_float()) return value.get<double>();
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return std::unexpected(invalid_type(value, "f64"));
}

Decoded<Json> any(const Json& value) { return value; }

}  // namespace detail

Decoded<std::string> parse_uuid(std::string_view given) {
  std::string_view body = given;
  // Both wrappers are recognised by total length, 9 + 36 and 1 + 36 + 1, so they fit only around
  // the hyphenated form. Braces around 32 plain digits make 34 characters and fail by length. The
  // prefix must be lower case.
  if (body.size() == 45 && body.substr(0, 9) == "urn:uuid:") {
    body.remove_prefix(9);
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
  }
  std::string hex;
  hex.reserve(32);
  if (body.size() == 32) {
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (!is_hex(body[i])) {
        return std::unexpected(
            "invalid character: expected an optional prefix of `urn:uuid:` followed by "
            "[0-9a-fA-F-], found `" +
            std::string(1, body[i]) + "` at " + std::to_string(i + 1));
      }
      hex += ascii_lower(body[i]);
    }
  } else if (body.size() == 36) {
    // Zero-based places of the dashes between groups of 8, 4, 4, 4 and 12 digits: 8, then 8 + 1 +
    // 4 = 13, and so on.
    static constexpr std::size_t kDashes[] = {8, 13, 18, 23};
    for (std::size_t i = 0; i < body.size(); ++i) {
      bool dash_place = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
      // A dash is required at these places and refused elsewhere, which leaves exactly 32 digits
      // in hex.
      if (dash_place ? body[i] != '-' : !is_hex(body[i])) {
        return std::unexpected(
            "invalid character: expected an optional prefix of `urn:uuid:` followed by "
            "[0-9a-fA-F-], found `" +
            std::string(1, body[i]) + "` at " + std::to_string(i + 1));
      }
      if (!dash_place) hex += ascii_lower(body[i]);
    }
  } else {
    return std::unexpected("invalid length: expected length 32 for simple format, found " +
                           std::to_string(given.size()));
  }
  // Both accepted forms arrive with 32 digits, so no substr can start past the end. Version and
  // variant digits are not checked.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Decoded<std::string> detail::uuid(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a UUID string"));
  return parse_uuid(value.get_ref<const std::string&>());
}

// The match is exact, letter case included, and a duplicate yields its first position. enumerated
// casts this position to the enumeration, so the order of variants must follow the enumerators.
Decoded<std::size_t> enumeration(const Json& value, std::span<const std::string_view> variants) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "variant identifier"));
  const auto& given = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == given) return i;
  }
  std::string expected;
  if (variants.empty()) {
    expected = "there are no variants";
  } else if (variants.size() == 1) {
    expected = "`" + std::string(variants[0]) + "`";
  } else if (variants.size() == 2) {
    expected = "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += "`" + std::string(variants[i]) + "`";
    }
  }
  return std::unexpected("unknown variant `" + plain_echo(given) + "`, expected " + expected);
}

// Call this before reading fields: a lookup in an array finds nothing, so field would report a
// missing field instead of the wrong type.
Decoded<void> object(const Json& value, std::string_view record_name) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct " + std::string(record_name)));
  return {};
}

}  // namespace mg::ipc::decode
