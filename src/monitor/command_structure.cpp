#include "monitor/command_structure.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "bson/extended_json.hpp"

namespace mg::monitor {
namespace {

// A 64-bit hash of everything in a command that its shape can depend on:
// keys, value types, texts, booleans, and numbers by what the shape reads of
// them (zero, sign, integer range; their exact value under $type and
// $options, which shapes keep). Two commands with the same hash have the
// same shape, so grouping builds a shape once per structure.
class StructureHasher {
 public:
  // False when the command is nested too deeply to walk (it is then shaped
  // directly, which refuses it).
  bool add(const nlohmann::ordered_json& value, std::size_t depth, bool exact) {
    if (depth > bson::kMaxDepth) return false;
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
      case Type::object:
        mix(1);
        for (const auto& [k, v] : value.get_ref<const nlohmann::ordered_json::object_t&>()) {
          mix_text(k);
          const bool kept = !k.empty() && k[0] == '$' && (k == "$type" || k == "$options");
          if (!add(v, depth + 1, exact || kept)) return false;
        }
        mix(2);
        return true;
      case Type::array:
        mix(3);
        for (const auto& v : value.get_ref<const nlohmann::ordered_json::array_t&>()) {
          if (!add(v, depth + 1, exact)) return false;
        }
        mix(4);
        return true;
      case Type::string:
        mix(5);
        mix_text(value.get_ref<const std::string&>());
        return true;
      case Type::boolean:
        mix(value.get<bool>() ? 6 : 7);
        return true;
      case Type::number_integer:
      case Type::number_unsigned:
      case Type::number_float:
        mix_number(value, exact);
        return true;
      default:
        mix(8 + static_cast<std::uint64_t>(value.type()));
        return true;
    }
  }
  void mix_text(std::string_view text) {
    mix(text.size());
    mix(std::hash<std::string_view>{}(text));
  }
  void mix(std::uint64_t x) {
    hash_ ^= x + 0x9e3779b97f4a7c15ULL + (hash_ << 6) + (hash_ >> 2);
    hash_ *= 0xff51afd7ed558ccdULL;
  }
  std::uint64_t value() const { return hash_ ^ (hash_ >> 33); }

 private:
  void mix_number(const nlohmann::ordered_json& value, bool exact) {
    using Type = nlohmann::ordered_json::value_t;
    if (exact) {
      mix(20 + static_cast<std::uint64_t>(value.type()));
      if (value.type() == Type::number_float) {
        const double d = value.get<double>();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        mix(bits);
      } else {
        mix(value.type() == Type::number_unsigned ? value.get<std::uint64_t>()
                                                  : static_cast<std::uint64_t>(value.get<std::int64_t>()));
      }
      return;
    }
    // The class: the reading's type (Int32, Int64, Double) and the sign.
    std::uint64_t cls = 40;
    if (value.type() == Type::number_float) {
      const double d = value.get<double>();
      cls += std::isnan(d) ? 1 : std::isinf(d) ? (d < 0 ? 2 : 3) : d == 0 ? (std::signbit(d) ? 4 : 5) : d < 0 ? 6 : 7;
    } else if (value.type() == Type::number_unsigned) {
      const std::uint64_t u = value.get<std::uint64_t>();
      cls += u == 0 ? 10 : u <= 0x7fffffffULL ? 11 : u <= 0x7fffffffffffffffULL ? 12 : 13;
    } else {
      const std::int64_t i = value.get<std::int64_t>();
      const bool small = i >= INT32_MIN && i <= INT32_MAX;
      cls += i == 0 ? 20 : (i < 0 ? 21 : 23) + (small ? 0 : 1);
    }
    mix(cls);
  }

  std::uint64_t hash_ = 0x84222325cbf29ce4ULL;
};

}  // namespace

std::optional<std::uint64_t> command_structure_key(std::string_view op, const nlohmann::ordered_json& command,
                                                   const nlohmann::ordered_json* originating_command) {
  const bool from_origin = op == "getMore" && originating_command;
  StructureHasher hasher;
  hasher.mix(from_origin ? 1 : 0);
  if (!hasher.add(from_origin ? *originating_command : command, 1, false)) return std::nullopt;
  return hasher.value();
}

}  // namespace mg::monitor
