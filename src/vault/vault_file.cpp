/*
 * Seals and opens the binary images that hold a vault or a backup. To write one, vault_new_key
 * wraps a data key under a password, and the resulting header goes to vault_seal with that same
 * data key. To read one, vault_read_image checks and splits the bytes, vault_verify_password
 * unwraps the data key and vault_open_body decrypts; a caller that already holds the data key can
 * skip the middle step. The body's tag covers the whole header, so a new header needs the body
 * sealed again.
 */
#include "vault/vault_file.hpp"

#include <argon2.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace mg::vault {
namespace {

// The code below uses literal sizes, such as 24 for a nonce and 48 for a wrapped key (32 + 16), so
// a library with other sizes must fail the build.
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kTagSize == 16);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

// libsodium must be initialised once before its generator is used; a
// failure there leaves no safe source of randomness, so the process stops.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

void random_fill(std::span<unsigned char> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

// Stores the lowest byte first whatever the host's byte order: 65536 (0x00010000) becomes 00 00 01
// 00.
void put_u32(unsigned char* out, std::uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t get_u32(const unsigned char* in) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
  // fit after shifting by 24.
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

AppError crypto_failed(std::string detail) { return AppError("vault.cryptoFailed").with_detail(std::move(detail)); }

}  // namespace

Key32::~Key32() { sodium_memzero(bytes_.data(), bytes_.size()); }

// Moving an array only copies it, so the source must be zeroed or the key would stay in two
// places.
Key32::Key32(Key32&& other) noexcept : bytes_(other.bytes_) { sodium_memzero(other.bytes_.data(), kSize); }

Key32& Key32::operator=(Key32&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), kSize);
  }
  return *this;
}

Key32 Key32::random() {
  Key32 key;
  random_fill(key.bytes_);
  return key;
}

Key32 Key32::from_bytes(std::span<const unsigned char, kSize> bytes) {
  Key32 key;
  std::memcpy(key.bytes_.data(), bytes.data(), kSize);
  return key;
}

Key32 Key32::clone() const { return from_bytes(bytes_); }

// Memory may be 8 KiB to 1 GiB. Memory is not compared with lanes here: m_cost 8 with p_cost 8
// passes, and vault_derive_key then refuses it because 8 lanes need 64 KiB.
bool kdf_params_in_range(const KdfParams& p) {
  return p.m_cost >= 8 && p.m_cost <= 1048576 && p.t_cost >= 1 && p.t_cost <= 10 && p.p_cost >= 1 && p.p_cost <= 8;
}

Result<Key32> vault_derive_key(std::string_view password, std::span<const unsigned char, 16> salt,
                               const KdfParams& params) {
  // The same conditions the derivation itself checks, tested first so that
  // the detail names the parameter.
  if (params.m_cost < 8) return fail(crypto_failed("memory cost is below 8 KiB"));
  // Multiplied in 64 bits, since 8 times a p_cost of 0x20000000 would wrap to 0 in 32. A p_cost of
  // 0 passes this test and is caught below.
  if (static_cast<std::uint64_t>(params.m_cost) < 8ull * params.p_cost) {
    return fail(crypto_failed("memory cost is below 8 KiB per lane"));
  }
  if (params.t_cost == 0) return fail(crypto_failed("time cost is zero"));
  if (params.p_cost == 0) return fail(crypto_failed("lane count is zero"));
  if (params.p_cost >= (1u << 24)) return fail(crypto_failed("lane count is too large"));

  Key32 out;
  // Argon2 takes passes before memory, the reverse of the field order in KdfParams; a swap would
  // still compile and derive a different key.
  int rc = argon2id_hash_raw(params.t_cost, params.m_cost, params.p_cost, password.data(), password.size(), salt.data(),
                             salt.size(), out.data(), Key32::kSize);
  if (rc != ARGON2_OK) {
    sodium_memzero(out.data(), Key32::kSize);
    return fail(crypto_failed(argon2_error_message(rc)));
  }
  return out;
}

// Lays the fields out as they stand in image bytes 8 to 59: salt at 0, costs at 16, 20 and 24,
// nonce at 28. vault_seal copies this block into the file, so a change here alters the format and
// stops existing wraps from opening.
std::array<unsigned char, 52> vault_wrap_aad(const VaultHeader& header) {
  std::array<unsigned char, 52> aad{};
  std::memcpy(aad.data(), header.salt.data(), 16);
  put_u32(aad.data() + 16, header.params.m_cost);
  put_u32(aad.data() + 20, header.params.t_cost);
  put_u32(aad.data() + 24, header.params.p_cost);
  std::memcpy(aad.data() + 28, header.wrap_nonce.data(), 24);
  return aad;
}

Result<VaultHeader> vault_new_key(std::string_view password, const Key32& data_key, const KdfParams& params) {
  VaultHeader header;
  header.params = params;
  random_fill(header.salt);
  random_fill(header.wrap_nonce);
  // The salt must be filled before this call and the nonce before the associated data is built, as
  // each is an input there.
  Key32 kek = TRY(vault_derive_key(password, header.salt, params));
  auto aad = vault_wrap_aad(header);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(header.wrapped_key.data(), &written, data_key.data(), Key32::kSize,
                                                 aad.data(), aad.size(), nullptr, header.wrap_nonce.data(),
                                                 kek.data()) != 0 ||
      written != header.wrapped_key.size()) {
    return fail(crypto_failed("key wrap failed"));
  }
  return header;
}

Result<Key32> vault_verify_password(const VaultHeader& header, std::string_view password) {
  Key32 kek = TRY(vault_derive_key(password, header.salt, header.params));
  auto aad = vault_wrap_aad(header);
  // The wrapped key is 48 bytes, so its plaintext is always the 32 of a key;
  // the length check below guards the layout, not the input.
  std::array<unsigned char, 48> plain{};
  unsigned long long plain_len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, header.wrapped_key.data(),
                                                      header.wrapped_key.size(), aad.data(), aad.size(),
                                                      header.wrap_nonce.data(), kek.data());
  // The tag check is the password check. It also covers salt, costs and nonce, so a header altered
  // there is reported as a wrong password too.
  if (rc != 0) {
    sodium_memzero(plain.data(), plain.size());
    return fail("vault.wrongPassword");
  }
  if (plain_len != Key32::kSize) {
    sodium_memzero(plain.data(), plain.size());
    return fail("vault.badFile");
  }
  Key32 key = Key32::from_bytes(std::span<const unsigned char, 32>(plain.data(), 32));
  sodium_memzero(plain.data(), plain.size());
  return key;
}

Result<std::string> vault_seal(std::string_view magic, const VaultHeader& header, const Key32& data_key,
                               std::span<const unsigned char> plaintext) {
  std::string out;
  out.resize(kHeaderSize + 24 + plaintext.size() + kTagSize);
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(p, magic.data(), 8);
  auto aad = vault_wrap_aad(header);
  std::memcpy(p + 8, aad.data(), aad.size());
  std::memcpy(p + 60, header.wrapped_key.data(), header.wrapped_key.size());
  unsigned char* nonce = p + kHeaderSize;
  random_fill(std::span<unsigned char>(nonce, 24));
  // The cipher works on its own copy of the key, zeroed when it goes.
  Key32 key = data_key.clone();
  unsigned long long written = 0;
  // Bytes 0 to 107 are read here as associated data, so magic, costs and wrapped key must already
  // be in place. A body sealed under one magic will not open under the other.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(p + kHeaderSize + 24, &written, plaintext.data(), plaintext.size(), p,
                                                 kHeaderSize, nullptr, nonce, key.data()) != 0 ||
      written != plaintext.size() + kTagSize) {
    return fail(crypto_failed("body encryption failed"));
  }
  return out;
}

Result<SplitImage> vault_read_image(std::string_view bytes, std::string_view magic, std::string_view error_code) {
  // The length is tested first because the copies below read fixed offsets. The minimum of 133
  // leaves one body byte, not a whole tag: a 140-byte image passes with a body of 8, which
  // vault_open_body refuses.
  if (bytes.size() < kImageMinSize || bytes.substr(0, 8) != magic.substr(0, 8)) {
    return fail(std::string(error_code));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  SplitImage image;
  std::memcpy(image.header.salt.data(), p + 8, 16);
  image.header.params.m_cost = get_u32(p + 24);
  image.header.params.t_cost = get_u32(p + 28);
  image.header.params.p_cost = get_u32(p + 32);
  if (!kdf_params_in_range(image.header.params)) return fail("vault.badFile");
  std::memcpy(image.header.wrap_nonce.data(), p + 36, 24);
  std::memcpy(image.header.wrapped_key.data(), p + 60, 48);
  std::memcpy(image.header_bytes.data(), p, kHeaderSize);
  std::memcpy(image.body_nonce.data(), p + kHeaderSize, 24);
  image.body.assign(bytes.substr(kHeaderSize + 24));
  return image;
}

Result<SecretBytes> vault_open_body(const SplitImage& image, const Key32& data_key) {
  // Keeps the unsigned subtraction below from wrapping. A body of exactly 16 bytes is the tag of
  // an empty plaintext.
  if (image.body.size() < kTagSize) return fail("vault.decryptFailed");
  SecretBytes plain(image.body.size() - kTagSize);
  unsigned long long plain_len = 0;
  Key32 key = data_key.clone();
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr,
                                                 reinterpret_cast<const unsigned char*>(image.body.data()),
                                                 image.body.size(), image.header_bytes.data(),
                                                 image.header_bytes.size(), image.body_nonce.data(), key.data()) != 0) {
    return fail("vault.decryptFailed");
  }
  plain.resize(static_cast<std::size_t>(plain_len));
  return plain;
}

}  // namespace mg::vault
