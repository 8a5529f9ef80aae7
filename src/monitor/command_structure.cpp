#include "monitor/command_structure.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "bson/extended_json.hpp"
#include "core/json.hpp"
#include "core/name_hash.hpp"

namespace mg::monitor {

namespace {

using ValueType = mg::Json::value_t;

// False when the value is nested too deeply to walk (it is then shaped
// directly, which refuses it).
bool add(StructureHasher& hasher, const mg::Json& value, std::size_t depth, bool exact) {
  if (depth > bson::kMaxDepth) return false;
  switch (value.type()) {
    case ValueType::object:
      hasher.begin_object();
      for (const auto& [k, v] : value.get_ref<const mg::Json::object_t&>()) {
        hasher.key(k);
        if (!add(hasher, v, depth + 1, exact || StructureHasher::keeps_exact(k))) return false;
      }
      hasher.end_object();
      return true;
    case ValueType::array:
      hasher.begin_array();
      for (const auto& v : value.get_ref<const mg::Json::array_t&>()) {
        if (!add(hasher, v, depth + 1, exact)) return false;
      }
      hasher.end_array();
      return true;
    case ValueType::string:
      hasher.text(value.get_ref<const std::string&>());
      return true;
    case ValueType::boolean:
      hasher.boolean(value.get<bool>());
      return true;
    case ValueType::number_integer:
      hasher.integer(value.get<std::int64_t>(), exact);
      return true;
    case ValueType::number_unsigned:
      hasher.unsigned_integer(value.get<std::uint64_t>(), exact);
      return true;
    case ValueType::number_float:
      hasher.floating(value.get<double>(), exact);
      return true;
    default:  // null; a parsed command holds nothing else
      hasher.null();
      return true;
  }
}

}  // namespace

const SipWords& structure_hash_key() {
  static const SipWords key = sip_words(fresh_name_key());
  return key;
}

// Numbers count by the class a shape reads of them: the reading's type
// (Int32, Int64, Double), the sign and the unsigned 32-bit range; exactly
// under $type, $options, $minKey and $maxKey. Each class has a tag of its
// own, from 20 up, apart from those of the other values.
void StructureHasher::integer(std::int64_t value, bool exact) {
  if (exact) {
    hash_.byte(20 + static_cast<std::uint8_t>(ValueType::number_integer));
    hash_.word(static_cast<std::uint64_t>(value));
    return;
  }
  const bool small = value >= INT32_MIN && value <= INT32_MAX;
  // Past the signed 32-bit range, an unsigned 32-bit value (a timestamp's
  // seconds) still reads where a larger one is refused.
  if (value > INT32_MAX && value <= static_cast<std::int64_t>(UINT32_MAX)) {
    hash_.byte(40 + 25);
    return;
  }
  hash_.byte(40 + (value == 0 ? 20 : (value < 0 ? 21 : 23) + (small ? 0 : 1)));
}

void StructureHasher::unsigned_integer(std::uint64_t value, bool exact) {
  if (exact) {
    hash_.byte(20 + static_cast<std::uint8_t>(ValueType::number_unsigned));
    hash_.word(value);
    return;
  }
  hash_.byte(40 + (value == 0                       ? 10
                   : value <= 0x7fffffffULL         ? 11
                   : value <= 0xffffffffULL         ? 14
                   : value <= 0x7fffffffffffffffULL ? 12
                                                    : 13));
}

void StructureHasher::floating(double value, bool exact) {
  if (exact) {
    hash_.byte(20 + static_cast<std::uint8_t>(ValueType::number_float));
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    hash_.word(bits);
    return;
  }
  const double d = value;
  hash_.byte(40 + (std::isnan(d)   ? 1
                   : std::isinf(d) ? (d < 0 ? 2 : 3)
                   : d == 0        ? (std::signbit(d) ? 4 : 5)
                   : d < 0         ? 6
                                   : 7));
}

std::optional<std::uint64_t> command_structure_key(std::string_view op, const mg::Json& command,
                                                   const mg::Json* originating_command) {
  const bool from_origin = op == "getMore" && originating_command;
  StructureHasher hasher(from_origin);
  if (!add(hasher, from_origin ? *originating_command : command, 1, false)) return std::nullopt;
  return hasher.value();
}

}  // namespace mg::monitor
