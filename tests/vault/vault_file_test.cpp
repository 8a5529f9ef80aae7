/*
 * Checks the vault's binary image and the cryptography around it. A password and the costs in the
 * header give a derived key, that key unwraps a random vault key, and the vault key opens the
 * body. The tests follow the same path: split the image, verify the password to get the key, then
 * open the body. They damage the image at known offsets to see which of the three steps refuses
 * it, because the error code depends on the step.
 */
#include "vault/vault_file.hpp"

#include <sodium.h>

#include <cstring>
#include <string>

#include "testing.hpp"
#include "vault/secret_map.hpp"
#include "vault_test_support.hpp"

namespace mg::vault {
namespace {

// Cheap costs keep the tests fast; the format allows any value in range.
using test_support::kFast;

using test_support::bytes_of;

// Keeps the key and header next to the finished image, so that a test can compare what it reads
// back with what went in.
struct Sealed {
  Key32 key;
  VaultHeader header;
  std::string image;
};

// The password protects only the random key, and that key seals the body. Two calls with the same
// password therefore give unrelated keys, which the test with mixed parts relies on.
Sealed seal_sample(std::string_view password, std::string_view body, std::string_view magic = kVaultMagic) {
  Sealed s{Key32::random(), {}, {}};
  s.header = *vault_new_key(password, s.key, kFast);
  s.image = *vault_seal(magic, s.header, s.key, bytes_of(body));
  return s;
}

// Reads a little-endian number by starting at the highest byte: 40 00 00 00 in hex gives 64. The
// cast to unsigned char stops bytes from 0x80 up from being sign-extended.
std::uint32_t read_u32(const std::string& image, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(image[at + static_cast<std::size_t>(i)]);
  return v;
}

// The inverse of read_u32. For 1048577, which is 0x100001, it stores the bytes 01 00 10 00. It
// overwrites in place, so the image keeps its length.
void write_u32(std::string& image, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

TEST(VaultFile, DerivationMatchesAnIndependentArgon2idForOneLane) {
  // libsodium must be initialised before use. The call returns 1 when that has already happened,
  // so only a negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::array<unsigned char, 16> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(i * 7 + 1);
  std::string password = "correct horse ☃";
  // The costs are memory in KiB, passes and lanes. libsodium's crypto_pwhash takes the memory in
  // bytes, hence the factor of 1024 below, and works with one lane only, so just this case can be
  // compared with it.
  auto ours = vault_derive_key(password, salt, {1024, 2, 1});
  ASSERT_OK(ours);
  std::array<unsigned char, 32> theirs{};
  ASSERT_EQ(crypto_pwhash(theirs.data(), theirs.size(), password.data(), password.size(), salt.data(), 2,
                          std::size_t{1024} * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(0, std::memcmp(ours->data(), theirs.data(), 32));

  // More lanes give another key, and the same inputs always the same one.
  auto four_lanes = vault_derive_key(password, salt, {1024, 2, 4});
  ASSERT_OK(four_lanes);
  EXPECT_NE(0, std::memcmp(ours->data(), four_lanes->data(), 32));
  auto again = vault_derive_key(password, salt, {1024, 2, 4});
  EXPECT_EQ(0, std::memcmp(again->data(), four_lanes->data(), 32));
}

TEST(VaultFile, DerivationRejectsParametersInOrder) {
  std::array<unsigned char, 16> salt{};
  struct Case {
    const char* name;
    KdfParams params;
  };
  // Argon2 needs 8 KiB per lane, so 8 KiB for two lanes is too little. The last case asks for
  // 16777216 lanes, one above Argon2's limit; its huge memory value satisfies the rule per lane,
  // so that the lane count is what gets refused.
  for (const Case& c :
       {Case{"memory below 8", {7, 1, 1}}, Case{"memory below 8 per lane", {8, 1, 2}}, Case{"no passes", {64, 0, 1}},
        Case{"no lanes", {64, 1, 0}}, Case{"too many lanes", {0xFFFFFFFF, 1, 1u << 24}}}) {
    auto r = vault_derive_key("password", salt, c.params);
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(r, "vault.cryptoFailed");
    if (!r) {
      // The cases share one error code, so the detail is what tells them apart.
      EXPECT_TRUE(r.error().detail().has_value());
    }
  }
}

TEST(VaultFile, ImageLayoutCarriesTheHeaderFields) {
  Sealed s = seal_sample("password1", "{}");
  // The 132 bytes are 8 of magic, 16 of salt, 12 for three costs, 24 of wrap nonce, 48 of wrapped
  // key and 24 of body nonce. The two bytes of "{}" and a 16-byte tag follow.
  ASSERT_EQ(s.image.size(), 132u + 2 + 16);
  EXPECT_EQ(s.image.substr(0, 8), "MSGTVLT1");
  EXPECT_EQ(0, std::memcmp(s.image.data() + 8, s.header.salt.data(), 16));
  EXPECT_EQ(read_u32(s.image, 24), 64u);
  EXPECT_EQ(read_u32(s.image, 28), 1u);
  EXPECT_EQ(read_u32(s.image, 32), 1u);
  EXPECT_EQ(0, std::memcmp(s.image.data() + 36, s.header.wrap_nonce.data(), 24));
  // The wrapped key takes 48 bytes: 32 for the key itself and 16 for its tag.
  EXPECT_EQ(0, std::memcmp(s.image.data() + 60, s.header.wrapped_key.data(), 48));
  auto aad = vault_wrap_aad(s.header);
  // The associated data of the wrap matches the image from the salt on and so leaves out the
  // magic. A wrong magic is therefore not noticed when the password is checked.
  EXPECT_EQ(0, std::memcmp(s.image.data() + 8, aad.data(), aad.size()));

  auto split = vault_read_image(s.image, kVaultMagic, "vault.badFile");
  ASSERT_OK(split);
  EXPECT_EQ(split->header, s.header);
  auto key = vault_verify_password(split->header, "password1");
  ASSERT_OK(key);
  EXPECT_EQ(0, std::memcmp(key->data(), s.key.data(), 32));
  auto body = vault_open_body(*split, *key);
  ASSERT_OK(body);
  EXPECT_EQ(body->as_string_view(), "{}");
}

TEST(VaultFile, EachSaveDrawsANewBodyNonceUnderTheSameHeader) {
  Sealed s = seal_sample("password1", R"({"a":"b"})");
  auto second = vault_seal(kVaultMagic, s.header, s.key, bytes_of(R"({"a":"b"})"));
  ASSERT_OK(second);
  // The first 108 bytes run from the magic through the wrapped key. A save reuses them, which is
  // why it needs the key and header but no password.
  EXPECT_EQ(s.image.substr(0, 108), second->substr(0, 108));
  // Both images hold the same body under the same key. A repeated nonce would give identical
  // ciphertext and undermine the encryption.
  EXPECT_NE(s.image.substr(108, 24), second->substr(108, 24));
  EXPECT_NE(s.image, *second);
}

TEST(VaultFile, ReadImageChecksLengthMagicAndCosts) {
  Sealed s = seal_sample("password1", "{}");
  struct Case {
    const char* name;
    std::string image;
    std::string_view magic;
    const char* code;
  };
  // A bare header with no body byte after it, one byte short of the minimum of 133.
  std::string short_image = s.image.substr(0, 132);
  std::string bad_magic = s.image;
  bad_magic[3] ^= 1;
  // Returns a changed copy, so the cases do not affect each other. Offset 24 holds the memory
  // cost, 28 the passes and 32 the lanes.
  auto with_cost = [&](std::size_t at, std::uint32_t v) {
    std::string out = s.image;
    write_u32(out, at, v);
    return out;
  };
  const Case cases[] = {
      {"132 bytes", short_image, kVaultMagic, "vault.badFile"},
      {"132 bytes of a backup", short_image, kBackupMagic, "vault.badBackup"},
      {"one magic byte changed", bad_magic, kVaultMagic, "vault.badFile"},
      {"vault read as a backup", s.image, kBackupMagic, "vault.badBackup"},
      {"memory 7", with_cost(24, 7), kVaultMagic, "vault.badFile"},
      {"memory above 1 GiB", with_cost(24, 1048577), kVaultMagic, "vault.badFile"},
      {"no passes", with_cost(28, 0), kVaultMagic, "vault.badFile"},
      {"11 passes", with_cost(28, 11), kVaultMagic, "vault.badFile"},
      {"no lanes", with_cost(32, 0), kVaultMagic, "vault.badFile"},
      {"9 lanes", with_cost(32, 9), kVaultMagic, "vault.badFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller picks the code for a bad length or magic. It is passed in, not worked out from
    // the image.
    std::string_view caller_code = c.magic == kBackupMagic ? "vault.badBackup" : "vault.badFile";
    EXPECT_ERROR(vault_read_image(c.image, c.magic, caller_code), c.code);
  }
  // A cost out of range is a bad file even in a backup.
  std::string backup = seal_sample("password1", "{}", kBackupMagic).image;
  // Offset 28 is the number of passes. The reader is told to report vault.badBackup, yet the range
  // check answers with its own code.
  write_u32(backup, 28, 11);
  EXPECT_ERROR(vault_read_image(backup, kBackupMagic, "vault.badBackup"), "vault.badFile");
  // The upper bounds themselves are accepted.
  EXPECT_OK(vault_read_image(with_cost(24, 1048576), kVaultMagic, "vault.badFile"));
}

TEST(VaultFile, TamperingIsRefusedWhereItHappens) {
  Sealed s = seal_sample("password1", R"({"name":"value"})");
  struct Case {
    const char* name;
    // The offsets follow the layout: salt from 8, wrap nonce from 36, wrapped key from 60 with its
    // last byte at 107, body nonce from 108, ciphertext from 132.
    std::size_t offset;
    const char* code;
  };
  // Changed header bytes break the key wrap; body bytes break the body.
  const Case cases[] = {
      {"salt", 10, "vault.wrongPassword"},
      {"wrap nonce", 40, "vault.wrongPassword"},
      {"wrapped key", 70, "vault.wrongPassword"},
      {"wrapped key tag", 107, "vault.wrongPassword"},
      {"body nonce", 110, "vault.decryptFailed"},
      {"ciphertext", 133, "vault.decryptFailed"},
      {"body tag", s.image.size() - 1, "vault.decryptFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = s.image;
    image[c.offset] ^= 0x01;
    auto split = vault_read_image(image, kVaultMagic, "vault.badFile");
    // None of the cases touches the magic or a cost, so the image must still split. The damage may
    // show only in the later steps.
    ASSERT_OK(split);
    auto key = vault_verify_password(split->header, "password1");
    if (std::string(c.code) == "vault.wrongPassword") {
      EXPECT_ERROR(key, c.code);
      // Without a key there is no body to try, so the case ends here.
      continue;
    }
    ASSERT_OK(key);
    EXPECT_ERROR(vault_open_body(*split, *key), c.code);
  }
  // A cost changed within range is authenticated too.
  std::string image = s.image;
  // Changes the passes from 1 to 2. Both are in range, so reading succeeds and the password check
  // has to refuse it.
  write_u32(image, 28, 2);
  auto split = vault_read_image(image, kVaultMagic, "vault.badFile");
  ASSERT_OK(split);
  EXPECT_ERROR(vault_verify_password(split->header, "password1"), "vault.wrongPassword");
}

TEST(VaultFile, WrongPasswordAndForeignOrCopiedParts) {
  Sealed s = seal_sample("password1", "{}");
  auto split = vault_read_image(s.image, kVaultMagic, "vault.badFile");
  ASSERT_OK(split);
  EXPECT_ERROR(vault_verify_password(split->header, "password2"), "vault.wrongPassword");

  // A backup with only its magic replaced: the magic is part of the body's
  // associated data, so the body no longer opens.
  Sealed backup = seal_sample("password1", "{}", kBackupMagic);
  std::string relabelled = backup.image;
  relabelled.replace(0, 8, "MSGTVLT1");
  auto relabelled_split = vault_read_image(relabelled, kVaultMagic, "vault.badFile");
  ASSERT_OK(relabelled_split);
  auto key = vault_verify_password(relabelled_split->header, "password1");
  // The right password still yields the key, because the magic plays no part in the wrap. Only the
  // body ties an image to its kind.
  ASSERT_OK(key);
  EXPECT_ERROR(vault_open_body(*relabelled_split, *key), "vault.decryptFailed");

  // A header taken from another vault with the same password.
  Sealed other = seal_sample("password1", "{}");
  // The cut at 108 takes everything up to the wrapped key from one vault, and the body's nonce,
  // ciphertext and tag from the other. The password then correctly unwraps a key that never sealed
  // this body.
  std::string mixed = other.image.substr(0, 108) + s.image.substr(108);
  auto mixed_split = vault_read_image(mixed, kVaultMagic, "vault.badFile");
  auto other_key = vault_verify_password(mixed_split->header, "password1");
  ASSERT_OK(other_key);
  EXPECT_ERROR(vault_open_body(*mixed_split, *other_key), "vault.decryptFailed");
}

TEST(VaultFile, ShortestImagesAndLaneMemoryEdge) {
  Sealed s = seal_sample("password1", "");
  // 133 bytes pass the length check but hold no room for a tag.
  std::string tiny = s.image.substr(0, 133);
  auto split = vault_read_image(tiny, kVaultMagic, "vault.badFile");
  ASSERT_OK(split);
  auto key = vault_verify_password(split->header, "password1");
  ASSERT_OK(key);
  EXPECT_ERROR(vault_open_body(*split, *key), "vault.decryptFailed");

  // 8 KiB with two lanes is inside the file's ranges but below the
  // derivation's minimum per lane.
  std::string image = s.image;
  // Two lanes share 8 KiB, which leaves 4 KiB each where 8 are needed. The derivation itself
  // fails, so the code must differ from that of a wrong password.
  write_u32(image, 24, 8);
  write_u32(image, 32, 2);
  auto edge = vault_read_image(image, kVaultMagic, "vault.badFile");
  ASSERT_OK(edge);
  EXPECT_ERROR(vault_verify_password(edge->header, "password1"), "vault.cryptoFailed");
}

TEST(VaultFile, KeysAreZeroedWhenMovedFrom) {
  Key32 a = Key32::random();
  // The copy has to be taken before the move, as it is the only record of the original bytes
  // afterwards.
  Key32 copy = a.clone();
  EXPECT_EQ(0, std::memcmp(a.data(), copy.data(), 32));
  Key32 b = std::move(a);
  std::array<unsigned char, 32> zeros{};
  // Reading the moved-from key is intended: moving must wipe the source, so that no second copy of
  // the key stays in memory.
  EXPECT_EQ(0, std::memcmp(a.data(), zeros.data(), 32));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(0, std::memcmp(b.data(), copy.data(), 32));
}

}  // namespace
}  // namespace mg::vault
