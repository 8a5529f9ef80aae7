#pragma once
// The byte layout of "vault.bin" and of vault backups, and the cryptography
// that reads and writes them.
//
// A random 32-byte data key seals the body with XChaCha20-Poly1305; the data
// key itself is stored wrapped under a key derived from the vault password
// with Argon2id. Image layout (integers little-endian):
//
//   0   8   magic ("MSGTVLT1" vault, "MSGTBAK1" backup)
//   8   16  salt
//   24  12  m_cost, t_cost, p_cost
//   36  24  wrap nonce
//   60  48  wrapped data key (ciphertext and tag)
//   108 24  body nonce
//   132 n+16 body ciphertext and tag
//
// Bytes 0..107 are the header and the associated data of the body; bytes
// 8..59 are the associated data of the key wrap, so one header serves both
// kinds of file.
//
// Every function here is stateless and may be called from any thread; the
// vault state serialises its own calls. Key material is zeroed when dropped.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secure_memory.hpp"

namespace mg::vault {

inline constexpr std::string_view kVaultMagic = "MSGTVLT1";
inline constexpr std::string_view kBackupMagic = "MSGTBAK1";
inline constexpr std::size_t kHeaderSize = 108;
inline constexpr std::size_t kImageMinSize = 133;

// Argon2id cost parameters: memory in KiB, passes, lanes.
struct KdfParams {
  std::uint32_t m_cost = 65536;
  std::uint32_t t_cost = 3;
  std::uint32_t p_cost = 1;
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The parameters the application uses for every new header.
inline constexpr KdfParams kDefaultKdfParams{65536, 3, 1};

// A 32-byte key (data key or key-encryption key), zeroed when destroyed or
// overwritten. Move-only so that copies are deliberate (`clone`).
class Key32 {
 public:
  static constexpr std::size_t kSize = 32;
  Key32() = default;
  ~Key32();
  Key32(const Key32&) = delete;
  Key32& operator=(const Key32&) = delete;
  Key32(Key32&& other) noexcept;
  Key32& operator=(Key32&& other) noexcept;

  // Fresh random bytes from the operating system's generator.
  static Key32 random();
  static Key32 from_bytes(std::span<const unsigned char, kSize> bytes);
  Key32 clone() const;

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::span<const unsigned char, kSize> bytes() const { return bytes_; }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

struct VaultHeader {
  std::array<unsigned char, 16> salt{};
  KdfParams params;
  std::array<unsigned char, 24> wrap_nonce{};
  std::array<unsigned char, 48> wrapped_key{};
  friend bool operator==(const VaultHeader&, const VaultHeader&) = default;
};

// An image checked and cut into its parts; nothing in it is secret.
struct SplitImage {
  VaultHeader header;
  std::array<unsigned char, kHeaderSize> header_bytes{};
  std::array<unsigned char, 24> body_nonce{};
  std::string body;  // ciphertext followed by its tag
};

// Argon2id (version 0x13) of the password's UTF-8 bytes, 32 bytes of output.
// Errors: "vault.cryptoFailed" with a detail naming the rejected parameter
// or the derivation's message.
Result<Key32> vault_derive_key(std::string_view password, std::span<const unsigned char, 16> salt,
                               const KdfParams& params);

// The 52 bytes that authenticate a key wrap: salt, the three costs, wrap nonce.
std::array<unsigned char, 52> vault_wrap_aad(const VaultHeader& header);

// A header wrapping `data_key` under `password`, with a fresh salt and nonce.
// Errors: those of the derivation; "vault.cryptoFailed".
Result<VaultHeader> vault_new_key(std::string_view password, const Key32& data_key, const KdfParams& params);

// Checks the password and returns the data key it unwraps.
// Errors: "vault.cryptoFailed", "vault.wrongPassword", "vault.badFile".
Result<Key32> vault_verify_password(const VaultHeader& header, std::string_view password);

// The full image: magic, header, a fresh body nonce, the sealed plaintext.
// Errors: "vault.cryptoFailed".
Result<std::string> vault_seal(std::string_view magic, const VaultHeader& header, const Key32& data_key,
                               std::span<const unsigned char> plaintext);

// Checks the length, the magic and the cost ranges, then splits the image.
// A short file or another magic fails with `error_code`; a cost out of range
// with "vault.badFile".
Result<SplitImage> vault_read_image(std::string_view bytes, std::string_view magic, std::string_view error_code);

// Decrypts and authenticates the body. Errors: "vault.decryptFailed".
Result<SecretBytes> vault_open_body(const SplitImage& image, const Key32& data_key);

// The accepted ranges of cost parameters in a file.
bool kdf_params_in_range(const KdfParams& params);

}  // namespace mg::vault
