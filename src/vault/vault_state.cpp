/*
 * Holds the vault's secrets in memory while it is unlocked and keeps its file in step. Opening
 * reads the file, splits the image, obtains the data key from a password or from the caller, then
 * decrypts and parses the secret map into an UnlockedVault. Changes edit that map under the
 * vault's lock and pass it to vault_save, which seals everything again with the data key and
 * header kept from opening. At startup a remembered key takes the place of the password.
 */
#include "vault/vault_state.hpp"

#include "core/json.hpp"

#include "core/atomic_file.hpp"

namespace mg::vault {
namespace {

Result<UnlockedVault> open_image(const std::filesystem::path& path, const SplitImage& image, Key32 key) {
  SecretBytes plain = TRY(vault_open_body(image, key));
  auto secrets = parse_secret_map(plain.as_string_view());
  // Cleared before the parse result is looked at, so the plaintext is dropped whether or not
  // parsing worked.
  plain.clear();
  if (!secrets) return fail("vault.badFile");
  return UnlockedVault(path, std::move(key), std::move(*secrets), image.header);
}

}  // namespace

Result<std::string> read_vault_file(const std::filesystem::path& path, FileOps& files) {
  auto bytes = read_file_bytes(path, kMaxVaultFileBytes, files);
  if (!bytes) return fail(bytes.error().io());
  return std::move(*bytes);
}

const ipc::ReplySpec<VaultStatus>& reply_spec(std::type_identity<VaultStatus>) {
  using namespace ipc::replies;
  using ipc::shape::texts;
  // Built once, on the first call. The texts returned by the lambda must stay among those listed
  // in the shape.
  static const ipc::ReplySpec<VaultStatus> spec{
      "VaultStatus",
      {computed("status", texts({"missing", "locked", "unlocked"}),
                [](const VaultStatus& v) {
                  return mg::Json(v.status == VaultStatusKind::missing  ? "missing"
                                  : v.status == VaultStatusKind::locked ? "locked"
                                                                        : "unlocked");
                }),
       field("authorized", &VaultStatus::authorized,
             "A reveal of a saved password is allowed for a short while after the vault password was entered again."),
       field("migrated", &VaultStatus::migrated, "Passwords moved from the system's credential store by this call.")}};
  return spec;
}

VaultStatus json_sample(std::type_identity<VaultStatus>) { return {VaultStatusKind::unlocked, true, 1}; }

// Needs no password: the stored header already wraps this data key and is written back unchanged.
// A caller that replaces the data key must replace the header with it, or the password would
// unwrap a key that no longer opens the body.
Status vault_save(const UnlockedVault& vault, FileOps& files) {
  SecretBytes plain = TRY(serialize_secret_map(vault.secrets));
  auto image = vault_seal(kVaultMagic, vault.header, vault.data_key, plain);
  plain.clear();
  if (!image) return fail(image.error());
  return atomic_write_file(vault.path, *image, files);
}

Result<UnlockedVault> read_vault_with_password(const std::filesystem::path& path, std::string_view password,
                                               FileOps& files) {
  std::string bytes = TRY(read_vault_file(path, files));
  SplitImage image = TRY(vault_read_image(bytes, kVaultMagic, "vault.badFile"));
  Key32 key = TRY(vault_verify_password(image.header, password));
  return open_image(path, image, std::move(key));
}

// Skips the derivation, so a key that does not belong to the file shows up only when the body
// fails to authenticate, as "vault.decryptFailed" and not as a wrong password.
Result<UnlockedVault> read_vault_with_key(const std::filesystem::path& path, Key32 key, FileOps& files) {
  std::string bytes = TRY(read_vault_file(path, files));
  SplitImage image = TRY(vault_read_image(bytes, kVaultMagic, "vault.badFile"));
  return open_image(path, image, std::move(key));
}

bool is_connection_secret_name(std::string_view id) { return !id.starts_with("ai:"); }

bool password_long_enough(std::string_view password) {
  // Arguments arrive as valid UTF-8, so counting the bytes that start a
  // sequence counts the scalar values.
  std::size_t n = 0;
  for (char c : password) {
    // Continuation bytes have the form 10xxxxxx. For "é" (C3 A9), C3 counts and A9 does not, so
    // seven of them are 14 bytes but 7 characters, and too short.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n >= kMinPasswordLength;
}

AppError password_too_short() {
  return AppError("vault.passwordTooShort").with_param("n", static_cast<int>(kMinPasswordLength));
}

// Starts without contents and touches no file. `files` is kept by reference and must outlive this
// object.
VaultContents::VaultContents(std::filesystem::path path, FileOps& files, std::unique_ptr<CredentialStore> store,
                             KdfParams default_params, std::shared_ptr<const Clock> clock)
    : path_(std::move(path)),
      files_(files),
      store_(std::move(store)),
      default_params_(default_params),
      clock_(std::move(clock)) {}

bool VaultContents::file_missing() const {
  std::error_code ec;
  auto st = std::filesystem::status(path_, ec);
  // Only a file that is known not to exist is missing; a folder that cannot
  // be inspected counts as holding one.
  return st.type() == std::filesystem::file_type::not_found;
}

// The deadline itself is outside the window: one set to 130 s still allows 129 s but not 130 s.
// Dropping the contents does not reset the deadline, so without clear_authorization an unlock
// before it passes would be authorized at once.
bool VaultContents::authorized() const { return unlocked_ && authorized_until_ && clock_->now() < *authorized_until_; }

VaultStatus VaultContents::status(std::int64_t migrated) const {
  VaultStatus s;
  s.migrated = migrated;
  if (unlocked_) {
    s.status = VaultStatusKind::unlocked;
    s.authorized = authorized();
  } else {
    s.status = file_missing() ? VaultStatusKind::missing : VaultStatusKind::locked;
  }
  return s;
}

// Looks only at the file, so it makes sense only after the caller has found the vault not
// unlocked.
AppError VaultContents::not_unlocked_error() const {
  return AppError(file_missing() ? "vault.missing" : "vault.locked");
}

Result<std::optional<SecretString>> VaultContents::get_secret(std::string_view name) const {
  if (!unlocked_) return fail(not_unlocked_error());
  auto it = unlocked_->secrets.find(name);
  if (it == unlocked_->secrets.end()) return std::optional<SecretString>();
  return std::optional<SecretString>(it->second);
}

// Gives the same empty result for an absent name and a vault that is not unlocked; get_secret
// tells the two apart.
std::optional<SecretString> VaultContents::secret_if_unlocked(std::string_view name) const {
  if (!unlocked_) return std::nullopt;
  auto it = unlocked_->secrets.find(name);
  if (it == unlocked_->secrets.end()) return std::nullopt;
  return it->second;
}

bool VaultContents::has_secret(std::string_view name) const {
  return unlocked_ && unlocked_->secrets.find(name) != unlocked_->secrets.end();
}

Status VaultContents::put_secret(std::string name, SecretString value) {
  std::vector<std::pair<std::string, SecretString>> one;
  one.emplace_back(std::move(name), std::move(value));
  return put_secrets(std::move(one));
}

Status VaultContents::put_secrets(std::vector<std::pair<std::string, SecretString>> pairs) {
  if (pairs.empty()) return {};
  if (!unlocked_) {
    for (auto& pair : pairs) wipe(pair.second);
    return fail(not_unlocked_error());
  }
  // Pairs are applied in order: for "a" = 1 then "a" = 2, the first is inserted, and the second
  // finds it, wipes 1 and stores 2.
  for (auto& [name, value] : pairs) {
    auto it = unlocked_->secrets.find(name);
    if (it != unlocked_->secrets.end()) {
      wipe(it->second);
      it->second = std::move(value);
    } else {
      unlocked_->secrets.emplace(std::move(name), std::move(value));
    }
    // Clears whatever the move may have left in the source.
    wipe(value);
  }
  return vault_save(*unlocked_, files_);
}

Status VaultContents::remove_secret(std::string_view name) {
  if (!unlocked_) return {};
  auto it = unlocked_->secrets.find(name);
  // An absent name counts as success and does not rewrite the file.
  if (it == unlocked_->secrets.end()) return {};
  wipe(it->second);
  unlocked_->secrets.erase(it);
  return vault_save(*unlocked_, files_);
}

VaultState::VaultState(std::filesystem::path path, FileOps& files, std::unique_ptr<CredentialStore> store,
                       KdfParams default_params, std::shared_ptr<const Clock> clock)
    : contents_(std::move(path), files, std::move(store), default_params, std::move(clock)) {}

std::unique_ptr<VaultState> vault_open_at_startup(std::filesystem::path path, FileOps& files,
                                                  std::unique_ptr<CredentialStore> store, KdfParams default_params,
                                                  std::shared_ptr<const Clock> clock) {
  auto state = std::make_unique<VaultState>(std::move(path), files, std::move(store), default_params, std::move(clock));
  // The guard refers to the state on the heap, not to the pointer, so it stays valid when `state`
  // is moved out on return and releases the lock after that.
  auto vault = state->lock();
  if (vault->file_missing()) return state;
  auto remembered = keystore_get(vault->credential_store());
  // Covers a failed lookup, no stored key and a key of the wrong length, in that order, as each
  // test relies on the one before. The fixed-size span below needs exactly 32 bytes.
  if (!remembered || !*remembered || (*remembered)->size() != Key32::kSize) return state;
  Key32 key = Key32::from_bytes(std::span<const unsigned char, Key32::kSize>((*remembered)->data(), Key32::kSize));
  auto opened = read_vault_with_key(vault->path(), std::move(key), vault->files());
  if (opened) vault->unlocked() = std::move(*opened);
  return state;
}

}  // namespace mg::vault
