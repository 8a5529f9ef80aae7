#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "core/json.hpp"

#include "connections/saved_commands.hpp"
#include "core/atomic_file.hpp"
#include "ipc/dispatcher.hpp"
#include "testing.hpp"
#include "user_file_targets.hpp"
#include "vault/commands.hpp"
#include "vault/vault_commands.hpp"

namespace mg::connections {
namespace {

using vault::VaultStatusKind;
constexpr vault::KdfParams kFast{64, 1, 1};

// One installation: an application-data folder, its store and its vault.
struct Install {
  explicit Install(std::filesystem::path folder)
      : dir(std::move(folder)),
        app(dir, system_file_ops()),
        vault(vault::vault_open_at_startup(dir / "vault.bin", system_file_ops(),
                                           std::make_unique<vault::MemoryCredentialStore>(), kFast, real_clock())) {}
  std::filesystem::path dir;
  SavedStore app;
  std::unique_ptr<vault::VaultState> vault;

  std::optional<std::string> secret(const std::string& id) {
    auto v = vault->lock()->secret_if_unlocked(id);
    if (!v) return std::nullopt;
    return std::string(v->view());
  }
  vault::MemoryCredentialStore& keys() {
    return static_cast<vault::MemoryCredentialStore&>(vault->lock()->credential_store());
  }
};

SaveConnectionInput conn(std::string id, std::string uri) {
  SaveConnectionInput in;
  in.id = std::move(id);
  in.name = "n";
  in.uri = std::move(uri);
  return in;
}

class BackupRestoreTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  Install source_{tmp_ / "source"};
  std::filesystem::path backup_ = tmp_ / "out" / "mossgate.mgvault";

  void SetUp() override {
    std::filesystem::create_directory(tmp_ / "out");
    ASSERT_OK(vault::vault_create(source_.app, *source_.vault, "password1", false));
    ASSERT_OK(save_connection(source_.app, *source_.vault, conn("c1", "mongodb://u:pw1@h1")));
    ASSERT_OK(save_connection(source_.app, *source_.vault, conn("c2", "mongodb://h2")));
    ASSERT_OK(source_.vault->lock()->put_secret("ai:openai", SecretString("sk-1")));
  }
};

// Calls the vault commands as the interface does, through the dispatcher.
class VaultCommandCaller {
 public:
  explicit VaultCommandCaller(Install& install)
      : table_(std::make_shared<ipc::CommandTable>()),
        app_(std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>()) {
    vault::register_vault_commands(*table_);
    // The install owns both; the registry only borrows them for the test.
    app_.states().manage(std::shared_ptr<vault::VaultState>(install.vault.get(), [](auto*) {}));
    app_.states().manage<vault::SavedConnectionsAccess>(std::shared_ptr<SavedStore>(&install.app, [](auto*) {}));
    dispatcher_ = std::make_unique<ipc::Dispatcher>(table_, app_);
  }
  ipc::Reply call(std::string name, mg::Json args) {
    std::optional<ipc::Reply> out;
    dispatcher_->dispatch(ipc::Call{std::move(name), ipc::Payload{std::move(args)}, nullptr,
                                    ipc::Responder([&](ipc::Reply reply) { out = std::move(reply); })});
    return out.value_or(ipc::reject("no reply"));
  }

 private:
  std::shared_ptr<ipc::CommandTable> table_;
  ipc::AppHandle app_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
};

TEST_F(BackupRestoreTest, PathsWithANulOrRelativeAreRefusedBeforeAnyFileIsTouched) {
  VaultCommandCaller caller(source_);
  const std::string before =
      mg::read_file_bytes(source_.dir / "connections.json", 1 << 20, mg::system_file_ops()).value();
  const std::string cwd_name = "mg-relative-backup-" + std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string path;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"NUL after the saved connections", (source_.dir / "connections.json").string() + "\0x"s},
      {"NUL inside the vault name", (source_.dir / "vault").string() + "\0.bin"s},
      {"NUL in a fresh name", (tmp_ / "out.mgvault").string() + "\0"s},
      {"relative", cwd_name},
      {"relative in a folder", "./" + cwd_name},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"vault_backup", "vault_restore"}) {
      auto reply = caller.call(command, {{"password", "password1"}, {"path", c.path}, {"remember", false}});
      ASSERT_FALSE(reply.has_value()) << command;
      EXPECT_EQ(reply.error().value()["code"], "io") << command << reply.error().value().dump();
    }
  }
  // Nothing was written: not over the saved connections, not as "vault",
  // not in the working folder.
  EXPECT_EQ(mg::read_file_bytes(source_.dir / "connections.json", 1 << 20, mg::system_file_ops()).value(), before);
  EXPECT_FALSE(std::filesystem::exists(source_.dir / "vault"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "out.mgvault"));
  EXPECT_FALSE(std::filesystem::exists(cwd_name));
  ASSERT_OK(list_saved_connections(source_.app));
  // A good absolute path still works through the same door.
  EXPECT_TRUE(caller.call("vault_backup", {{"password", "password1"}, {"path", backup_.string()}}).has_value());
  EXPECT_TRUE(std::filesystem::exists(backup_));
}

// The backup's path is the user's: whatever is there or beside it, the
// command writes only the target, or refuses before writing anything.
TEST_F(BackupRestoreTest, BackupWritesOnlyWhereTheUserPointed) {
  VaultCommandCaller caller(source_);
  testing::check_user_file_targets(
      tmp_ / "out",
      [&](const std::filesystem::path& path) {
        auto reply = caller.call("vault_backup", {{"password", "password1"}, {"path", path.string()}});
        if (!reply) {
          EXPECT_EQ(reply.error().value()["code"], "other") << reply.error().value().dump();
        }
        return reply.has_value();
      },
      [](const std::string& bytes) { return bytes.starts_with("MSGTBAK1"); }, 0600);
}

TEST_F(BackupRestoreTest, BackupChecksItsPreconditions) {
  EXPECT_ERROR(vault::vault_backup(source_.app, *source_.vault, "wrong-password", backup_), "vault.wrongPassword");
  EXPECT_ERROR(vault::vault_backup(source_.app, *source_.vault, "password1", source_.dir / "vault.bin"), "io");
  EXPECT_ERROR(vault::vault_backup(source_.app, *source_.vault, "password1", source_.dir / "connections.json"), "io");
  EXPECT_FALSE(std::filesystem::exists(backup_));

  auto written = vault::vault_backup(source_.app, *source_.vault, "password1", backup_);
  ASSERT_OK(written);
  EXPECT_EQ(*written, 2u);
  auto image = testing::read_bytes(backup_);
  EXPECT_EQ(image->substr(0, 8), "MSGTBAK1");
  EXPECT_EQ(image->substr(8, 100), testing::read_bytes(source_.dir / "vault.bin")->substr(8, 100));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "out" / "mossgate.tmp"));

  // An unreadable store fails before the vault is touched.
  std::ofstream(source_.dir / "connections.json") << "not json";
  EXPECT_ERROR(vault::vault_backup(source_.app, *source_.vault, "password1", backup_), "json");
  ASSERT_OK(vault::vault_lock(*source_.vault));
  std::filesystem::remove(source_.dir / "connections.json");
  EXPECT_ERROR(vault::vault_backup(source_.app, *source_.vault, "password1", backup_), "vault.locked");
}

TEST_F(BackupRestoreTest, RestoreCreatesAVaultOnAnotherComputer) {
  ASSERT_OK(vault::vault_backup(source_.app, *source_.vault, "password1", backup_));
  Install target(tmp_ / "target");
  std::string_view stale = "stale";
  ASSERT_OK(target.keys().write(vault::credential_service_name(), vault::kVaultKeyAccount,
                                std::span(reinterpret_cast<const unsigned char*>(stale.data()), stale.size())));

  EXPECT_ERROR(vault::vault_restore(target.app, *target.vault, "password2", backup_, false), "vault.wrongPassword");
  EXPECT_ERROR(vault::vault_restore(target.app, *target.vault, "password1", tmp_ / "nothing", false), "io");
  EXPECT_ERROR(vault::vault_restore(target.app, *target.vault, "password1", source_.dir / "vault.bin", false),
               "vault.badBackup");
  EXPECT_EQ(vault::vault_status(*target.vault).status, VaultStatusKind::missing);

  auto restored = vault::vault_restore(target.app, *target.vault, "password1", backup_, false);
  ASSERT_OK(restored);
  EXPECT_EQ(mg::Json(*restored).dump(),
            R"({"connections":2,"vault":{"status":"unlocked","authorized":false,"migrated":0}})");
  EXPECT_FALSE(target.keys().contains(vault::credential_service_name(), vault::kVaultKeyAccount));
  EXPECT_EQ(target.secret("c1"), "pw1");
  EXPECT_EQ(target.secret("ai:openai"), "sk-1");
  EXPECT_EQ(*target.app.load(), *source_.app.load());
  // The created vault opens with the backup's password and parameters.
  EXPECT_EQ(target.vault->lock()->unlocked()->header, source_.vault->lock()->unlocked()->header);
  ASSERT_OK(vault::vault_lock(*target.vault));
  EXPECT_ERROR(vault::vault_restore(target.app, *target.vault, "password1", backup_, false),
               "vault.unlockBeforeRestore");
  ASSERT_OK(vault::vault_unlock(target.app, *target.vault, "password1", false));
}

TEST_F(BackupRestoreTest, RestoreMergesIntoAnUnlockedVaultAfterAPasswordChange) {
  ASSERT_OK(vault::vault_backup(source_.app, *source_.vault, "password1", backup_));
  ASSERT_OK(vault::vault_change_password(*source_.vault, "password1", "password2"));
  ASSERT_OK(save_connection(source_.app, *source_.vault, conn("c1", "mongodb://u:changed@h1-renamed")));
  ASSERT_OK(save_connection(source_.app, *source_.vault, conn("c3", "mongodb://u:pw3@h3")));

  EXPECT_ERROR(vault::vault_restore(source_.app, *source_.vault, "password2", backup_, true), "vault.wrongPassword");
  auto restored = vault::vault_restore(source_.app, *source_.vault, "password1", backup_, true);
  ASSERT_OK(restored);
  EXPECT_EQ(restored->connections, 2u);
  EXPECT_EQ(source_.secret("c1"), "pw1");  // the backup's value wins
  EXPECT_EQ(source_.secret("c3"), "pw3");  // names only in the vault stay
  auto list = *source_.app.load();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].uri, "mongodb://u@h1");
  EXPECT_EQ(list[2].id, "c3");
  // Remember is ignored when merging, and the password stays the new one.
  EXPECT_FALSE(source_.keys().contains(vault::credential_service_name(), vault::kVaultKeyAccount));
  ASSERT_OK(vault::vault_lock(*source_.vault));
  EXPECT_ERROR(vault::vault_unlock(source_.app, *source_.vault, "password1", false), "vault.wrongPassword");
  ASSERT_OK(vault::vault_unlock(source_.app, *source_.vault, "password2", false));
}

TEST_F(BackupRestoreTest, BadBackupBodiesAndCosts) {
  ASSERT_OK(vault::vault_backup(source_.app, *source_.vault, "password1", backup_));
  auto image = *testing::read_bytes(backup_);
  std::string short_file = image.substr(0, 132);
  std::ofstream(tmp_ / "short", std::ios::binary) << short_file;
  std::string costly = image;
  costly[28] = 11;
  std::ofstream(tmp_ / "costly", std::ios::binary) << costly;
  Install target(tmp_ / "target");
  EXPECT_ERROR(vault::vault_restore(target.app, *target.vault, "password1", tmp_ / "short", false), "vault.badBackup");
  EXPECT_ERROR(vault::vault_restore(target.app, *target.vault, "password1", tmp_ / "costly", false), "vault.badFile");

  // A backup whose "connections" is no list: secrets restored, still refused.
  {
    auto v = source_.vault->lock();
    const auto& unlocked = *v->unlocked();
    auto body = vault::serialize_backup_body(mg::Json::object(), unlocked.secrets);
    auto sealed = vault::vault_seal(vault::kBackupMagic, unlocked.header, unlocked.data_key, body->view());
    std::ofstream(tmp_ / "object", std::ios::binary) << *sealed;
  }
  EXPECT_ERROR(vault::vault_restore(target.app, *target.vault, "password1", tmp_ / "object", false), "vault.badBackup");
  EXPECT_EQ(target.secret("c1"), "pw1");
  EXPECT_TRUE(target.app.load()->empty());
}

// A restore reads only a regular file of bounded size: an endless device or
// a FIFO without a writer fails at once, and the vault stays usable.
TEST_F(BackupRestoreTest, RestoreRefusesWhatIsNoBackupFile) {
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(tmp_ / "folder");
  std::ofstream(tmp_ / "huge") << "x";
  std::filesystem::resize_file(tmp_ / "huge", vault::kMaxVaultFileBytes + 1);
  Install target(tmp_ / "target");
  for (const std::filesystem::path& path :
       {std::filesystem::path("/dev/zero"), tmp_ / "fifo", tmp_ / "folder", tmp_ / "huge", tmp_ / "missing"}) {
    auto restored = vault::vault_restore(target.app, *target.vault, "password1", path, false);
    EXPECT_ERROR(restored, "io");
    ASSERT_FALSE(restored.has_value());
    EXPECT_TRUE(restored.error().detail()->ends_with("(" + path.string() + ")")) << *restored.error().detail();
  }
  EXPECT_TRUE(target.vault->lock()->file_missing());
  ASSERT_OK(vault::vault_backup(source_.app, *source_.vault, "password1", backup_));
  ASSERT_OK(vault::vault_restore(target.app, *target.vault, "password1", backup_, false));
}

TEST_F(BackupRestoreTest, EmptyStoreRestoresZeroConnections) {
  Install empty(tmp_ / "empty");
  ASSERT_OK(vault::vault_create(empty.app, *empty.vault, "password1", false));
  ASSERT_OK(vault::vault_backup(empty.app, *empty.vault, "password1", backup_));
  Install target(tmp_ / "target");
  auto restored = vault::vault_restore(target.app, *target.vault, "password1", backup_, true);
  ASSERT_OK(restored);
  EXPECT_EQ(restored->connections, 0u);
  EXPECT_EQ(*testing::read_bytes(target.dir / "connections.json"), "[]");
  EXPECT_TRUE(target.keys().contains(vault::credential_service_name(), vault::kVaultKeyAccount));
}

// After a full cycle no file of the data folder other than the vault and
// the backup holds a password, in any encoding the program writes.
TEST(SecretsAtRest, NoPasswordOutsideTheEncryptedFiles) {
  testing::TempDir tmp;
  const std::string password = "Zq7-unique-pw-4711";
  const std::string vault_password = "vault-pass-9x8y";
  {
    Install first(tmp / "data");
    ASSERT_OK(vault::vault_create(first.app, *first.vault, vault_password, true));
    ASSERT_OK(save_connection(first.app, *first.vault, conn("c1", "mongodb://u:" + password + "@h")));
    ASSERT_OK(vault::vault_authorize(*first.vault, vault_password));
    ASSERT_EQ(*vault::vault_reveal_connection(*first.vault, "c1"), password);
    ASSERT_OK(vault::vault_backup(first.app, *first.vault, vault_password, tmp / "data" / "backup.mgvault"));
    ASSERT_OK(vault::vault_lock(*first.vault));
    std::filesystem::rename(tmp / "data" / "vault.bin", tmp / "vault.bin.old");
    ASSERT_OK(vault::vault_restore(first.app, *first.vault, vault_password, tmp / "data" / "backup.mgvault", false));
    auto resolved = resolve_connection_uri(*first.vault, "mongodb://u@h", "c1");
    ASSERT_EQ(*resolved, "mongodb://u:" + password + "@h");
  }
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    auto text = *testing::read_bytes(entry.path());
    EXPECT_EQ(text.find(password), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(vault_password), std::string::npos) << entry.path();
  }
  EXPECT_GE(files, 4);
}

}  // namespace
}  // namespace mg::connections
