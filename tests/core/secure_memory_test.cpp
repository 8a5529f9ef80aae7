/*
 * Checks that the secret string and byte buffers leave zeros wherever their contents used to be:
 * after destruction, a move, a clear or a shrink. The tests look at the raw memory, through
 * storage they own or through pointers taken before the change, since the objects' own views no
 * longer cover it. The rest checks that growth, copies and comparison still behave as for ordinary
 * containers.
 */
#include "core/secure_memory.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "testing.hpp"

namespace mg {
namespace {

bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

TEST(SecretString, ShortTextIsZeroedInsideTheObjectOnDestruction) {
  // The short form lives in the object itself, which no allocator sees.
  alignas(SecretString) unsigned char storage[sizeof(SecretString)];
  // Placement new lets the destructor run by hand while the storage outlives the object and can
  // still be searched. The text has to stay short enough for the inline form, or its bytes would
  // not be in this storage at all.
  auto* s = new (storage) SecretString("hunter2");
  ASSERT_EQ(s->view(), "hunter2");
  s->~SecretString();
  EXPECT_EQ(std::search(storage, storage + sizeof storage, "hunter2", "hunter2" + 7), storage + sizeof storage);
}

TEST(SecretString, MovedFromClearedAndShrunkTextLeavesZeros) {
  SecretString a("short pw");
  SecretString b(std::move(a));
  EXPECT_EQ(b.view(), "short pw");
  EXPECT_TRUE(a.empty());                             // NOLINT(bugprone-use-after-move)
  // The extra byte is the terminator's place, beyond capacity().
  EXPECT_TRUE(all_zero(a.data(), a.capacity() + 1));  // NOLINT(bugprone-use-after-move)

  SecretString c("a long secret that certainly does not fit inline");
  const char* heap = c.data();
  size_t cap = c.capacity();
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.data(), heap);  // the block is kept, and zeroed
  EXPECT_TRUE(all_zero(heap, cap + 1));

  SecretString d("0123456789abcdefghij0123456789");
  d.resize(4);
  EXPECT_EQ(d.view(), "0123");
  // Everything past the four kept characters must be zero, the terminator at index 4 included.
  EXPECT_TRUE(all_zero(d.data() + 4, d.capacity() + 1 - 4));
}

TEST(SecretString, GrowsAcrossTheInlineLimitAndCompares) {
  SecretString s("pw");
  std::string expected = "pw";
  for (int i = 0; i < 100; ++i) {
    s.push_back(static_cast<char>('a' + i % 26));
    expected.push_back(static_cast<char>('a' + i % 26));
  }
  s.append("-end");
  expected += "-end";
  EXPECT_EQ(s.view(), expected);
  // Equal lengths show that the terminator follows the last of the 2 + 100 + 4 characters.
  EXPECT_EQ(std::strlen(s.c_str()), expected.size());
  EXPECT_TRUE(s == std::string_view(expected));
  SecretString copy(s);
  EXPECT_TRUE(copy == s);
  copy = SecretString("other");
  EXPECT_FALSE(copy == s);
  EXPECT_EQ(copy.view(), "other");
}

TEST(SecretBytes, ClearShrinkAndMoveZeroTheMemoryTheyLeave) {
  SecretBytes key(std::string_view("0123456789abcdef0123456789abcdef"));
  ASSERT_EQ(key.size(), 32u);
  // Pointer and capacity are taken first: shrinking and clearing keep the block, so the old
  // address still reaches the bytes given up.
  const uint8_t* block = key.data();
  size_t cap = key.capacity();

  key.resize(16);
  EXPECT_EQ(key.as_string_view(), "0123456789abcdef");
  // No extra byte here, unlike the string: the bytes carry no terminator.
  EXPECT_TRUE(all_zero(block + 16, cap - 16));

  key.clear();
  EXPECT_EQ(key.data(), block);
  EXPECT_TRUE(all_zero(block, cap));

  SecretBytes a(std::string_view("abc"));
  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.as_string_view(), "abc");

  // A size makes that many zero bytes, and appending goes after them: 4 + 3 + 1 = 8, with the text
  // from offset 4.
  SecretBytes grown(4);
  EXPECT_TRUE(all_zero(grown.data(), 4));
  grown.append(std::string_view("xyz"));
  grown.push_back('!');
  EXPECT_EQ(grown.size(), 8u);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(grown.data()) + 4, 4), "xyz!");
  EXPECT_TRUE(SecretBytes(std::string_view("xy")) == SecretBytes(std::string_view("xy")));
  EXPECT_FALSE(SecretBytes(std::string_view("xy")) == SecretBytes(std::string_view("xz")));
}

}  // namespace
}  // namespace mg
