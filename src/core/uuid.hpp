#pragma once
// Random version 4 UUIDs and the UUID text forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mg {

using UuidBytes = std::array<std::uint8_t, 16>;

// A new random version 4 UUID: 36 lower-case characters, 8-4-4-4-12 with
// hyphens. Uses the operating system's secure random source; safe from any
// thread.
std::string uuid_v4();
UuidBytes uuid_v4_bytes();

// Reads a UUID in any of its text forms, hexadecimal digits in either case:
//   simple      0123456789abcdef0123456789abcdef
//   hyphenated  01234567-89ab-cdef-0123-456789abcdef
//   braced      {01234567-89ab-cdef-0123-456789abcdef}
//   URN         urn:uuid:01234567-89ab-cdef-0123-456789abcdef (prefix in any case)
// The bytes are returned in the order written. nullopt for anything else.
std::optional<UuidBytes> parse_uuid(std::string_view text);

// Why `text` is no UUID, as one sentence for an argument-rejection message;
// empty when it parses.
std::string uuid_parse_error(std::string_view text);

// The hyphenated lower-case form.
std::string uuid_to_text(const UuidBytes& bytes);

}  // namespace mg
