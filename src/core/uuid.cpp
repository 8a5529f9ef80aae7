/*
 * Makes random version 4 UUIDs and converts between their 16 bytes and text. parse_uuid and
 * uuid_parse_error run the same parse, one keeping the bytes and the other the message, so a text
 * is accepted exactly when its error is empty. The parser first uses the length to strip braces or
 * prefix, then reads the digits in pairs.
 */
#include "core/uuid.hpp"

#include "core/ascii.hpp"
#include "core/codec.hpp"
#include "core/random.hpp"

namespace mg {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

std::string describe_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("`") + c + "`";
  return std::string("byte 0x") + codec::hex_digit(u >> 4) + codec::hex_digit(u);
}

// Parses the text and explains the first problem found; `out` is filled when
// the result is empty.
std::string parse(std::string_view text, UuidBytes& out) {
  std::string_view body = text;
  // Positions in messages count from 1 in the original text: the first digit of a braced UUID is 1
  // + 0 + 1 = 2.
  size_t offset = 0;  // position of `body` within `text`, for messages
  bool hyphenated;
  if (body.size() == 32) {
    hyphenated = false;
  } else if (body.size() == 36) {
    hyphenated = true;
  } else if (body.size() == 38 && body.front() == '{') {
    if (body.back() != '}') return "invalid UUID: a braced UUID must end with `}`";
    body = body.substr(1, 36);
    offset = 1;
    hyphenated = true;
  } else if (body.size() == 45 && starts_with_ignoring_case(body, kUrnPrefix)) {
    body = body.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    hyphenated = true;
  } else {
    return "invalid UUID length " + std::to_string(text.size()) +
           ": expected 32 hexadecimal digits, optionally hyphenated as 8-4-4-4-12, braced or after `urn:uuid:`";
  }

  size_t byte = 0;
  // The first digit of a pair waits here; -1 means none is waiting. Hyphens fall between whole
  // pairs, so skipping one never splits a byte.
  int high = -1;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    bool hyphen_here = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here) {
      if (c != '-') {
        return "invalid UUID: expected `-` at position " + std::to_string(offset + i + 1) + ", found " +
               describe_char(c);
      }
      continue;
    }
    int v = codec::hex_value(static_cast<unsigned char>(c));
    if (v < 0) {
      return "invalid UUID: expected a hexadecimal digit at position " + std::to_string(offset + i + 1) + ", found " +
             describe_char(c);
    }
    if (high < 0) {
      high = v;
    } else {
      // Both body shapes hold exactly 32 digits (36 less 4 hyphens), so `byte` stops at 16 and
      // cannot run past the array.
      out[byte++] = static_cast<std::uint8_t>((high << 4) | v);
      high = -1;
    }
  }
  return {};
}

}  // namespace

UuidBytes uuid_v4_bytes() {
  UuidBytes b{};
  fill_random(b);
  // Only the top four bits change, so 0xb7 becomes 0x47 and the third group of the text starts
  // with 4.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b; 0xff becomes 0xbf.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return b;
}

std::string uuid_v4() { return uuid_to_text(uuid_v4_bytes()); }

std::optional<UuidBytes> parse_uuid(std::string_view text) {
  UuidBytes out{};
  // A failed parse may have filled some bytes already, so `out` is dropped with it.
  if (!parse(text, out).empty()) return std::nullopt;
  return out;
}

std::string uuid_parse_error(std::string_view text) {
  UuidBytes out{};
  return parse(text, out);
}

std::string uuid_to_text(const UuidBytes& bytes) {
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at text indexes 8, 13, 18 and 23, where parse
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    codec::append_hex(text, std::span(&bytes[i], 1));
  }
  return text;
}

}  // namespace mg
