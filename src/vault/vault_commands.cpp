/*
 * Carries out the vault commands and adapts them to the command interface. The operations that
 * check a password hold the derivation guard first and take the vault's lock only in short scopes:
 * they copy what they need, do the slow key work unlocked, then lock again and repeat their
 * checks, since the state may have changed. Creating and unlocking then settle the remembered key,
 * install the opened vault and move legacy credentials into it. The handlers at the end fetch the
 * shared state, convert paths and delegate.
 */
#include "vault/vault_commands.hpp"

#include "core/path_arg.hpp"
#include "vault/handlers.hpp"

#include "core/json.hpp"

namespace mg::vault {
namespace {

// Remembers or forgets the data key as the user chose; the command succeeds
// whatever the credential store answers.
void settle_remembered_key(VaultContents& vault, const Key32& key, bool remember) {
  // Forgetting is an active step: opening the vault without the option removes a key that was
  // remembered earlier.
  if (remember) {
    (void)keystore_set(vault.credential_store(), key.bytes());
  } else {
    (void)keystore_delete(vault.credential_store());
  }
}

}  // namespace

VaultStatus vault_status(VaultState& state) { return state.lock()->status(); }

// The data key is random and the password only leads to it through the header, which is what lets
// vault_change_password replace the password without replacing the key.
Result<VaultStatus> vault_create(SavedConnectionsAccess& app, VaultState& state, std::string_view password,
                                 bool remember) {
  auto derivation = state.derivation();
  KdfParams params;
  {
    // An early check that spares the costly derivation when a vault already exists. The parameters
    // are copied because the lock ends with this scope.
    auto vault = state.lock();
    if (vault->is_unlocked() || !vault->file_missing()) return fail("vault.exists");
    params = vault->default_params();
  }
  if (!password_long_enough(password)) return fail(password_too_short());
  Key32 data_key = Key32::random();
  VaultHeader header = TRY(vault_new_key(password, data_key, params));
  auto vault = state.lock();
  // Another call may have made the vault meanwhile.
  if (vault->is_unlocked() || !vault->file_missing()) return fail("vault.exists");
  UnlockedVault created(vault->path(), std::move(data_key), SecretMap{}, header);
  // The file is saved before the vault is installed in memory, so a failed save leaves the state
  // without an unlocked vault.
  TRY(vault_save(created, vault->files()));
  settle_remembered_key(*vault, created.data_key, remember);
  vault->unlocked() = std::move(created);
  // Comes after the installation because it stores what it finds through the vault itself. The
  // count goes into the returned status.
  std::int64_t migrated = migrate_legacy_credentials(app, *vault);
  return vault->status(migrated);
}

Result<VaultStatus> vault_unlock(SavedConnectionsAccess& app, VaultState& state, std::string_view password,
                                 bool remember) {
  auto derivation = state.derivation();
  std::filesystem::path path;
  FileOps* files = nullptr;
  {
    auto vault = state.lock();
    if (vault->is_unlocked() || vault->file_missing()) return fail("vault.notLocked");
    path = vault->path();
    // The pointer is used after the lock is released, so the FileOps object must outlive this
    // scope.
    files = &vault->files();
  }
  // A wrong password or an unreadable file ends the call here, before the remembered key or the
  // state in memory is touched.
  UnlockedVault opened = TRY(read_vault_with_password(path, password, *files));
  auto vault = state.lock();
  // Another call may have unlocked (or the user removed) the vault meanwhile.
  if (vault->is_unlocked() || vault->file_missing()) return fail("vault.notLocked");
  // Must precede the move below, which empties the opened vault that the key is read from.
  settle_remembered_key(*vault, opened.data_key, remember);
  vault->unlocked() = std::move(opened);
  std::int64_t migrated = migrate_legacy_credentials(app, *vault);
  return vault->status(migrated);
}

// Takes no derivation guard, so it can run while another call is deriving a key. That is one
// reason those calls check the state again afterwards.
Result<VaultStatus> vault_lock(VaultState& state) {
  auto vault = state.lock();
  // The secrets and the authorization go first, so the vault is locked even when deleting the
  // remembered key fails and that error is returned.
  vault->unlocked().reset();
  vault->clear_authorization();
  TRY(keystore_delete(vault->credential_store()));
  return vault->status();
}

namespace {

// The header of the unlocked vault, copied; "vault.missing" or
// "vault.locked" when it is not unlocked.
Result<VaultHeader> unlocked_header(VaultState& state) {
  auto vault = state.lock();
  if (!vault->is_unlocked()) return fail(vault->not_unlocked_error());
  return vault->unlocked()->header;
}

}  // namespace

// Only the header changes: the data key recovered with the current password is put under the new
// one. The key held in memory, and a remembered copy of it, therefore stay valid.
Result<VaultStatus> vault_change_password(VaultState& state, std::string_view current, std::string_view new_password) {
  if (!password_long_enough(new_password)) return fail(password_too_short());
  auto derivation = state.derivation();
  // A copy, used both to check the password outside the lock and to detect a change of header once
  // the lock is held again.
  const VaultHeader before = TRY(unlocked_header(state));
  Key32 data_key = TRY(vault_verify_password(before, current));
  KdfParams params = state.lock()->default_params();
  VaultHeader new_header = TRY(vault_new_key(new_password, data_key, params));
  auto vault = state.lock();
  if (!vault->is_unlocked()) return fail(vault->not_unlocked_error());
  UnlockedVault& unlocked = *vault->unlocked();
  // Locked and opened again, or changed, meanwhile: the password checked
  // was that of another header.
  if (unlocked.header != before) return fail(vault->not_unlocked_error());
  VaultHeader old_header = unlocked.header;
  unlocked.header = new_header;
  if (auto saved = vault_save(unlocked, vault->files()); !saved) {
    // The file still opens with the old password only; keeping the new
    // header would let the next unrelated save switch the vault to a
    // password the user was told had not been set.
    unlocked.header = old_header;
    return fail(saved.error());
  }
  return vault->status();
}

Result<VaultStatus> vault_authorize(VaultState& state, std::string_view password) {
  auto derivation = state.derivation();
  const VaultHeader header = TRY(unlocked_header(state));
  { Key32 checked = TRY(vault_verify_password(header, password)); }
  auto vault = state.lock();
  if (!vault->is_unlocked()) return fail(vault->not_unlocked_error());
  // The password was checked against the copied header. If the header has been replaced since,
  // that check says nothing about the present password.
  if (vault->unlocked()->header != header) return fail("vault.wrongPassword");
  // The window starts after the derivation, so slow key work does not shorten it.
  vault->authorize_until(vault->now() + kRevealWindow);
  return vault->status();
}

// Needs a current authorization from vault_authorize, which is tested before the lookup. A missing
// secret is not an error but JSON null.
Result<mg::Json> vault_reveal_connection(VaultState& state, std::string_view id) {
  auto vault = state.lock();
  if (!vault->authorized()) return fail("vault.reauthRequired");
  auto value = vault->secret_if_unlocked(id);
  if (!value) return mg::Json(nullptr);
  mg::Json out(std::string(value->view()));
  // Clears the local copy of the secret once its text is in the result.
  wipe(*value);
  return out;
}

// Works in two passes: it first collects the legacy entries the vault lacks and stores them as one
// batch, then deletes the old entries. The caller must hold the vault's lock, as the bare
// VaultContents reference implies.
std::int64_t migrate_legacy_credentials(SavedConnectionsAccess& app, VaultContents& vault) {
  auto saved_ids = [&app] {
    std::vector<std::string> ids;
    auto list = app.saved_connections_json();
    // An unreadable or malformed list counts as empty, so the migration goes on with the two fixed
    // API key accounts alone.
    if (!list || !list->is_array()) return ids;
    for (const auto& record : *list) {
      if (record.is_object() && record.contains("id") && record["id"].is_string()) {
        ids.push_back(record["id"].get<std::string>());
      }
    }
    return ids;
  };
  auto accounts = saved_ids();
  accounts.emplace_back("ai-key-anthropic");
  accounts.emplace_back("ai-key-openai");

  constexpr std::string_view kAiPrefix = "ai-key-";
  std::vector<std::pair<std::string, SecretString>> found;
  for (const auto& account : accounts) {
    // A saved connection whose id names the remembered key or an API key
    // must not pull that entry into its own slot.
    if (account == kVaultKeyAccount) continue;
    if (!account.starts_with(kAiPrefix) && !is_connection_secret_name(account)) continue;
    auto password = read_legacy_credential(vault.credential_store(), account);
    if (!password) continue;
    // API keys are renamed: "ai-key-openai" loses its 7-character prefix and becomes "ai:openai".
    // Connection ids keep their name.
    std::string name = account.starts_with(kAiPrefix) ? "ai:" + account.substr(kAiPrefix.size()) : account;
    // A value already in the vault wins over the legacy one, so an old credential cannot overwrite
    // a newer secret.
    if (vault.has_secret(name)) {
      wipe(*password);
      continue;
    }
    found.emplace_back(std::move(name), std::move(*password));
  }
  auto moved = static_cast<std::int64_t>(found.size());
  // Deletion waits for the batch to be stored. If that fails, the legacy entries remain the only
  // copy and must stay where they are.
  if (!vault.put_secrets(std::move(found))) return moved;

  auto delete_accounts = saved_ids();
  delete_accounts.emplace_back("ai-key-anthropic");
  delete_accounts.emplace_back("ai-key-openai");
  for (const auto& account : delete_accounts) {
    // A connection with this id would otherwise cause the remembered data key to be deleted.
    if (account == kVaultKeyAccount) continue;
    delete_legacy_credential(vault.credential_store(), account);
  }
  return moved;
}

// Command handlers (rows in vault/commands.cpp) and their argument records.

namespace record = ipc::record;
namespace decode = ipc::decode;
using ipc::Answer;
using ipc::Invocation;

// The static record description is built on the first call and shared by later ones, hence the
// returned reference. The overloads below follow the same pattern, chosen by the type_identity
// argument.
const record::RecordSpec<VaultOpenArgs>& record_spec(std::type_identity<VaultOpenArgs>) {
  static const record::RecordSpec<VaultOpenArgs> spec{
      "VaultOpenArgs",
      {record::required("password", &VaultOpenArgs::password, decode::text),
       record::required("remember", &VaultOpenArgs::remember, decode::boolean)}};
  return spec;
}

const record::RecordSpec<VaultPasswordArgs>& record_spec(std::type_identity<VaultPasswordArgs>) {
  static const record::RecordSpec<VaultPasswordArgs> spec{
      "VaultPasswordArgs", {record::required("password", &VaultPasswordArgs::password, decode::text)}};
  return spec;
}

// The wire key is "new", which is a C++ keyword, so the member has to carry another name.
const record::RecordSpec<VaultChangePasswordArgs>& record_spec(std::type_identity<VaultChangePasswordArgs>) {
  static const record::RecordSpec<VaultChangePasswordArgs> spec{
      "VaultChangePasswordArgs",
      {record::required("current", &VaultChangePasswordArgs::current, decode::text),
       record::required("new", &VaultChangePasswordArgs::new_password, decode::text)}};
  return spec;
}

const record::RecordSpec<VaultRevealArgs>& record_spec(std::type_identity<VaultRevealArgs>) {
  static const record::RecordSpec<VaultRevealArgs> spec{"VaultRevealArgs",
                                                        {record::required("id", &VaultRevealArgs::id, decode::text)}};
  return spec;
}

const record::RecordSpec<VaultBackupArgs>& record_spec(std::type_identity<VaultBackupArgs>) {
  static const record::RecordSpec<VaultBackupArgs> spec{
      "VaultBackupArgs",
      {record::required("password", &VaultBackupArgs::password, decode::text),
       record::required("path", &VaultBackupArgs::path, decode::text)}};
  return spec;
}

const record::RecordSpec<VaultRestoreArgs>& record_spec(std::type_identity<VaultRestoreArgs>) {
  static const record::RecordSpec<VaultRestoreArgs> spec{
      "VaultRestoreArgs",
      {record::required("password", &VaultRestoreArgs::password, decode::text),
       record::required("path", &VaultRestoreArgs::path, decode::text),
       record::required("remember", &VaultRestoreArgs::remember, decode::boolean)}};
  return spec;
}

namespace {

// The name must match the one start-up registers. The shared pointer keeps the store alive while
// the handler uses it.
ipc::Extracted<std::shared_ptr<SavedConnectionsAccess>> app_of(Invocation& in) {
  return in.state<SavedConnectionsAccess>("app");
}

}  // namespace

Answer<VaultStatus> vault_status_command(Invocation& in) {
  auto vault = ARG(in.state<VaultState>("vault"));
  return vault_status(*vault);
}

Answer<VaultStatus> vault_create_command(Invocation& in, const VaultOpenArgs& args) {
  auto app = ARG(app_of(in));
  auto vault = ARG(in.state<VaultState>("vault"));
  return vault_create(*app, *vault, args.password, args.remember);
}

Answer<VaultStatus> vault_unlock_command(Invocation& in, const VaultOpenArgs& args) {
  auto app = ARG(app_of(in));
  auto vault = ARG(in.state<VaultState>("vault"));
  return vault_unlock(*app, *vault, args.password, args.remember);
}

Answer<VaultStatus> vault_lock_command(Invocation& in) {
  auto vault = ARG(in.state<VaultState>("vault"));
  return vault_lock(*vault);
}

Answer<VaultStatus> vault_authorize_command(Invocation& in, const VaultPasswordArgs& args) {
  auto vault = ARG(in.state<VaultState>("vault"));
  return vault_authorize(*vault, args.password);
}

Answer<VaultStatus> vault_change_password_command(Invocation& in, const VaultChangePasswordArgs& args) {
  auto vault = ARG(in.state<VaultState>("vault"));
  return vault_change_password(*vault, args.current, args.new_password);
}

// Translates the JSON result into an optional: null, meaning no such secret, becomes an empty
// answer, and a string is moved out of the JSON value rather than copied.
Answer<std::optional<std::string>> vault_reveal_connection_command(Invocation& in, const VaultRevealArgs& args) {
  auto vault = ARG(in.state<VaultState>("vault"));
  mg::Json revealed = TRY(vault_reveal_connection(*vault, args.id));
  if (!revealed.is_string()) return std::nullopt;
  return std::move(revealed.get_ref<std::string&>());
}

Answer<std::size_t> vault_backup_command(Invocation& in, const VaultBackupArgs& args) {
  auto app = ARG(app_of(in));
  auto vault = ARG(in.state<VaultState>("vault"));
  // The path is converted first, so an unacceptable one fails before the password is checked or
  // the vault is read.
  const std::filesystem::path target = TRY(path_argument(args.path));
  return vault_backup(*app, *vault, args.password, target);
}

Answer<RestoreResult> vault_restore_command(Invocation& in, const VaultRestoreArgs& args) {
  auto app = ARG(app_of(in));
  auto vault = ARG(in.state<VaultState>("vault"));
  // As for the backup, a bad path is refused before any key derivation starts.
  const std::filesystem::path source = TRY(path_argument(args.path));
  return vault_restore(*app, *vault, args.password, source, args.remember);
}

}  // namespace mg::vault
