#include "core/json.hpp"

#include "core/user_file.hpp"
#include "vault/vault_commands.hpp"

namespace mg::vault {
namespace {

// True when `target` names the same file as `file` (also through links or
// relative parts); files that do not exist yet compare by their path.
bool same_file(const std::filesystem::path& target, const std::filesystem::path& file) {
  std::error_code ec1, ec2;
  if (std::filesystem::equivalent(target, file, ec1)) return true;
  auto a = std::filesystem::weakly_canonical(target, ec1);
  auto b = std::filesystem::weakly_canonical(file, ec2);
  return !ec1 && !ec2 && a == b;
}

}  // namespace

const ipc::ReplySpec<RestoreResult>& reply_spec(std::type_identity<RestoreResult>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<RestoreResult> spec{
      "RestoreResult",
      {field("connections", &RestoreResult::connections, "Saved connections taken from the backup."),
       field("vault", &RestoreResult::vault)}};
  return spec;
}

RestoreResult json_sample(std::type_identity<RestoreResult>) {
  return {2, VaultStatus{VaultStatusKind::unlocked, false, 0}};
}

Result<std::size_t> vault_backup(SavedConnectionsAccess& app, VaultState& state, std::string_view password,
                                 const std::filesystem::path& path) {
  mg::Json connections = TRY(app.saved_connections_json());
  FileOps& files = state.lock()->files();
  std::string image;
  {
    // The password is checked outside the vault's lock (see VaultState).
    auto derivation = state.derivation();
    VaultHeader header;
    {
      auto vault = state.lock();
      if (!vault->is_unlocked()) return fail(vault->not_unlocked_error());
      header = vault->unlocked()->header;
    }
    { Key32 checked = TRY(vault_verify_password(header, password)); }
    derivation.unlock();
    auto vault = state.lock();
    if (!vault->is_unlocked()) return fail(vault->not_unlocked_error());
    const UnlockedVault& unlocked = *vault->unlocked();
    if (unlocked.header != header) return fail("vault.wrongPassword");
    // A backup written over the live vault or the saved connections would
    // replace them with a file they cannot be read from.
    auto folder = vault->path().parent_path();
    if (same_file(path, vault->path()) || same_file(path, folder / "connections.json")) {
      return fail(AppError("io").with_detail("the backup cannot replace the application's own data file"));
    }
    SecretBytes body = TRY(serialize_backup_body(connections, unlocked.secrets));
    auto sealed = vault_seal(kBackupMagic, unlocked.header, unlocked.data_key, body);
    body.clear();
    image = TRY(std::move(sealed));
  }
  // The path is the user's: the file there (or the one a link there names)
  // is replaced and nothing else is touched. The backup stays private.
  auto written = write_user_file(path, image, UserFileOptions{.new_file_mode = 0600, .sync = true}, files);
  if (!written) return fail(written.error().other());
  return connections.size();
}

Result<RestoreResult> vault_restore(SavedConnectionsAccess& app, VaultState& state, std::string_view password,
                                    const std::filesystem::path& path, bool remember) {
  // The file is read before the vault's lock is taken.
  std::string bytes = TRY(read_vault_file(path, state.lock()->files()));
  SplitImage image = TRY(vault_read_image(bytes, kBackupMagic, "vault.badBackup"));
  // The backup's key is derived outside the vault's lock (see VaultState).
  auto derivation = state.derivation();
  Key32 backup_key = TRY(vault_verify_password(image.header, password));
  derivation.unlock();
  auto vault = state.lock();
  SecretBytes plain = TRY(vault_open_body(image, backup_key));
  auto body = parse_backup_body(plain.as_string_view());
  plain.clear();
  if (!body) return fail("vault.badBackup");

  if (!vault->is_unlocked()) {
    if (!vault->file_missing()) return fail("vault.unlockBeforeRestore");
    UnlockedVault created(vault->path(), std::move(backup_key), std::move(body->secrets), image.header);
    TRY(vault_save(created, vault->files()));
    if (remember) {
      (void)keystore_set(vault->credential_store(), created.data_key.bytes());
    } else {
      (void)keystore_delete(vault->credential_store());
    }
    vault->unlocked() = std::move(created);
  } else {
    UnlockedVault& unlocked = *vault->unlocked();
    for (auto& [name, value] : body->secrets) {
      auto it = unlocked.secrets.find(name);
      if (it != unlocked.secrets.end()) {
        wipe(it->second);
        it->second = std::move(value);
      } else {
        unlocked.secrets.emplace(name, std::move(value));
      }
      wipe(value);
    }
    TRY(vault_save(unlocked, vault->files()));
  }

  const mg::Json& connections = *body->connections;
  if (!app.valid_saved_connections(connections)) return fail("vault.badBackup");
  RestoreResult result;
  result.connections = TRY(app.merge_saved_connections_json(connections));
  std::int64_t migrated = migrate_legacy_credentials(app, *vault);
  result.vault = vault->status(migrated);
  return result;
}

}  // namespace mg::vault
