#include "core/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/name_hash.hpp"

namespace mg {
namespace {

TEST(SipHash, MatchesTheReferenceVectorsOfTwoFour) {
  // Key 00..0f, messages 00, 00 01, ... of the reference implementation.
  SipKey key;
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> message;
  const std::pair<std::size_t, std::uint64_t> vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL},
  };
  for (const auto& [length, expected] : vectors) {
    message.clear();
    for (std::size_t i = 0; i < length; ++i) message.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ((siphash<2, 4>(key, message)), expected) << "length " << length;
  }
}

// The inline form for names gives SipHash-1-3's values for every length of
// last word and any alignment of the text.
TEST(SipHash, InlineFormMatchesTheGeneralOne) {
  const SipKey key = fresh_name_key();
  std::string text;
  for (int i = 0; i < 80; ++i) text.push_back(static_cast<char>(0x80 + i * 37));
  for (std::size_t offset = 0; offset < 3; ++offset) {
    for (std::size_t length = 0; length + offset <= text.size(); ++length) {
      const std::string_view part = std::string_view(text).substr(offset, length);
      EXPECT_EQ(siphash13(sip_words(key), part),
                (siphash<1, 3>(key, std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()))))
          << "offset " << offset << ", length " << length;
    }
  }
}

// The member-name hash is keyed: the process's key is drawn at random, and
// fresh keys differ from it and from each other.
TEST(SipHash, MemberNameKeysAreRandomAndStable) {
  const SipKey& process = process_name_key();
  EXPECT_EQ(&process, &process_name_key());
  EXPECT_NE(process, SipKey{});
  const SipKey one = fresh_name_key();
  const SipKey two = fresh_name_key();
  EXPECT_NE(one, two);
  EXPECT_NE(one, process);
  EXPECT_EQ(name_hash(one, "name"), name_hash(one, "name"));
  EXPECT_NE(name_hash(one, "name"), name_hash(two, "name"));
}

}  // namespace
}  // namespace mg
