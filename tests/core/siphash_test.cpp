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

// A message given in pieces hashes as the pieces written one after the
// other: texts split at every place and of every length of last word,
// bytes, whole words and counts at every place within a word, with more
// given after a value was read.
TEST(SipHash, StreamMatchesTheGeneralOneOverThePiecesJoined) {
  const SipKey key = fresh_name_key();
  const auto whole = [&key](const std::string& bytes) {
    return siphash<1, 3>(key, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  std::string text;
  for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>(0x80 + i * 37));
  for (std::size_t lead = 0; lead < 9; ++lead) {
    for (std::size_t length = 0; length <= text.size(); ++length) {
      // `lead` single bytes, a text, then its rest split in two.
      Sip13Stream stream(sip_words(key));
      std::string joined;
      for (std::size_t i = 0; i < lead; ++i) {
        stream.byte(static_cast<std::uint8_t>(0xF0 + i));
        joined.push_back(static_cast<char>(0xF0 + i));
      }
      const std::string_view part = std::string_view(text).substr(0, length);
      stream.bytes(part);
      joined += part;
      EXPECT_EQ(stream.value(), whole(joined)) << "lead " << lead << ", length " << length;
      const std::string_view rest = std::string_view(text).substr(length);
      stream.bytes(rest.substr(0, rest.size() / 3));
      stream.bytes(rest.substr(rest.size() / 3));
      joined += rest;
      EXPECT_EQ(stream.value(), whole(joined)) << "lead " << lead << ", length " << length;
    }
    // A word and counts of one, two and ten bytes after `lead` bytes.
    Sip13Stream stream(sip_words(key));
    std::string joined;
    for (std::size_t i = 0; i < lead; ++i) {
      stream.byte(static_cast<std::uint8_t>(i));
      joined.push_back(static_cast<char>(i));
    }
    stream.word(0x0807060504030201ULL);
    joined += "\x01\x02\x03\x04\x05\x06\x07\x08";
    stream.count(5);
    joined += '\x05';
    stream.count(300);  // 0b10'0101100: 0xAC, then 0x02
    joined += "\xAC\x02";
    stream.count(~std::uint64_t{0});  // nine bytes of seven ones, then one
    joined += std::string(9, '\xFF') + '\x01';
    EXPECT_EQ(stream.value(), whole(joined)) << "lead " << lead;
  }
  // Keyed: another key gives another value.
  Sip13Stream one(sip_words(key));
  Sip13Stream two(sip_words(fresh_name_key()));
  one.bytes("find");
  two.bytes("find");
  EXPECT_NE(one.value(), two.value());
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
