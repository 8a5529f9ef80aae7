// Backups and restores of the vault with the saved connections, as the
// interface calls vault_backup and vault_restore: each installation is the
// application built by the start-up code on a data folder of its own, and
// every reply is held to its row's declared type.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "core/json.hpp"

#include "app_harness.hpp"
#include "connections/saved_commands.hpp"
#include "core/atomic_file.hpp"
#include "testing.hpp"
#include "user_file_targets.hpp"
#include "vault/vault_commands.hpp"

namespace mg::connections {
namespace {

using Json = mg::Json;

// One installation: the application on its own data folder, its saved
// connections and its vault (an in-memory credential store).
struct Install {
  mg::testing::AppHarness harness;
  const std::filesystem::path dir = harness.dir.path();
  SavedStore& store = *harness.store;
  std::shared_ptr<vault::VaultState> vault = harness.vault;

  std::optional<std::string> secret(const std::string& id) {
    auto v = vault->lock()->secret_if_unlocked(id);
    if (!v) return std::nullopt;
    return std::string(v->view());
  }
  vault::MemoryCredentialStore& keys() {
    return static_cast<vault::MemoryCredentialStore&>(vault->lock()->credential_store());
  }

  // The commands as the page calls them.
  ipc::Reply backup(const std::string& password, const std::filesystem::path& path) {
    return harness.call("vault_backup", {{"password", password}, {"path", path.string()}});
  }
  ipc::Reply restore(const std::string& password, const std::filesystem::path& path, bool remember) {
    return harness.call("vault_restore", {{"password", password}, {"path", path.string()}, {"remember", remember}});
  }
  // The reply of a call that must succeed, as the page reads it.
  static std::string text(const ipc::Reply& reply) {
    EXPECT_TRUE(reply.has_value()) << reply.error().value().dump();
    return reply ? ipc::materialize(*reply).dump() : "";
  }
  // The AppError of a call that must fail ({code, params, detail}).
  static Json error(const ipc::Reply& reply) {
    EXPECT_FALSE(reply.has_value()) << reply->dump();
    if (reply) return Json::object();
    EXPECT_TRUE(reply.error().value().is_object()) << reply.error().value().dump();
    return reply.error().value();
  }
  static std::string code(const ipc::Reply& reply) {
    const Json e = error(reply);
    return e.contains("code") ? e["code"].get<std::string>() : "";
  }
  std::string status() { return text(harness.call("vault_status", Json::object())); }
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
  Install source_;
  std::filesystem::path backup_ = tmp_ / "out" / "mossgate.mgvault";

  void SetUp() override {
    std::filesystem::create_directory(tmp_ / "out");
    ASSERT_OK(vault::vault_create(source_.store, *source_.vault, "password1", false));
    ASSERT_OK(save_connection(source_.store, *source_.vault, conn("c1", "mongodb://u:pw1@h1")));
    ASSERT_OK(save_connection(source_.store, *source_.vault, conn("c2", "mongodb://h2")));
    ASSERT_OK(source_.vault->lock()->put_secret("ai:openai", SecretString("sk-1")));
  }
};

TEST_F(BackupRestoreTest, PathsWithANulOrRelativeAreRefusedBeforeAnyFileIsTouched) {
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
      EXPECT_EQ(source_.harness.error_code(command, {{"password", "password1"}, {"path", c.path}, {"remember", false}}),
                "io")
          << command;
    }
  }
  // Nothing was written: not over the saved connections, not as "vault",
  // not in the working folder.
  EXPECT_EQ(mg::read_file_bytes(source_.dir / "connections.json", 1 << 20, mg::system_file_ops()).value(), before);
  EXPECT_FALSE(std::filesystem::exists(source_.dir / "vault"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "out.mgvault"));
  EXPECT_FALSE(std::filesystem::exists(cwd_name));
  ASSERT_OK(list_saved_connections(source_.store));
  // A good absolute path still works through the same door.
  EXPECT_EQ(Install::text(source_.backup("password1", backup_)), "2");
  EXPECT_TRUE(std::filesystem::exists(backup_));
}

// The backup's path is the user's: whatever is there or beside it, the
// command writes only the target, or refuses before writing anything.
TEST_F(BackupRestoreTest, BackupWritesOnlyWhereTheUserPointed) {
  testing::check_user_file_targets(
      tmp_ / "out",
      [&](const std::filesystem::path& path) {
        auto reply = source_.backup("password1", path);
        if (!reply) {
          EXPECT_EQ(reply.error().value()["code"], "other") << reply.error().value().dump();
        }
        return reply.has_value();
      },
      [](const std::string& bytes) { return bytes.starts_with("MSGTBAK1"); }, 0600);
}

TEST_F(BackupRestoreTest, BackupChecksItsPreconditions) {
  EXPECT_EQ(Install::code(source_.backup("wrong-password", backup_)), "vault.wrongPassword");
  EXPECT_EQ(Install::code(source_.backup("password1", source_.dir / "vault.bin")), "io");
  EXPECT_EQ(Install::code(source_.backup("password1", source_.dir / "connections.json")), "io");
  EXPECT_FALSE(std::filesystem::exists(backup_));

  EXPECT_EQ(Install::text(source_.backup("password1", backup_)), "2");
  auto image = testing::read_bytes(backup_);
  EXPECT_EQ(image->substr(0, 8), "MSGTBAK1");
  EXPECT_EQ(image->substr(8, 100), testing::read_bytes(source_.dir / "vault.bin")->substr(8, 100));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "out" / "mossgate.tmp"));

  // An unreadable store fails before the vault is touched.
  std::ofstream(source_.dir / "connections.json") << "not json";
  EXPECT_EQ(Install::code(source_.backup("password1", backup_)), "json");
  ASSERT_OK(vault::vault_lock(*source_.vault));
  std::filesystem::remove(source_.dir / "connections.json");
  EXPECT_EQ(Install::code(source_.backup("password1", backup_)), "vault.locked");
}

TEST_F(BackupRestoreTest, RestoreCreatesAVaultOnAnotherComputer) {
  ASSERT_TRUE(source_.backup("password1", backup_).has_value());
  Install target;
  std::string_view stale = "stale";
  ASSERT_OK(target.keys().write(vault::credential_service_name(), vault::kVaultKeyAccount,
                                std::span(reinterpret_cast<const unsigned char*>(stale.data()), stale.size())));

  EXPECT_EQ(Install::code(target.restore("password2", backup_, false)), "vault.wrongPassword");
  EXPECT_EQ(Install::code(target.restore("password1", tmp_ / "nothing", false)), "io");
  EXPECT_EQ(Install::code(target.restore("password1", source_.dir / "vault.bin", false)), "vault.badBackup");
  EXPECT_EQ(target.status(), R"({"status":"missing","authorized":false,"migrated":0})");

  EXPECT_EQ(Install::text(target.restore("password1", backup_, false)),
            R"({"connections":2,"vault":{"status":"unlocked","authorized":false,"migrated":0}})");
  EXPECT_FALSE(target.keys().contains(vault::credential_service_name(), vault::kVaultKeyAccount));
  EXPECT_EQ(target.secret("c1"), "pw1");
  EXPECT_EQ(target.secret("ai:openai"), "sk-1");
  EXPECT_EQ(*target.store.load(), *source_.store.load());
  // The created vault opens with the backup's password and parameters.
  EXPECT_EQ(target.vault->lock()->unlocked()->header, source_.vault->lock()->unlocked()->header);
  EXPECT_EQ(Install::text(target.harness.call("vault_lock", Json::object())),
            R"({"status":"locked","authorized":false,"migrated":0})");
  EXPECT_EQ(Install::code(target.restore("password1", backup_, false)), "vault.unlockBeforeRestore");
  EXPECT_EQ(Install::text(target.harness.call("vault_unlock", {{"password", "password1"}, {"remember", false}})),
            R"({"status":"unlocked","authorized":false,"migrated":0})");
}

TEST_F(BackupRestoreTest, RestoreMergesIntoAnUnlockedVaultAfterAPasswordChange) {
  ASSERT_TRUE(source_.backup("password1", backup_).has_value());
  ASSERT_OK(vault::vault_change_password(*source_.vault, "password1", "password2"));
  ASSERT_OK(save_connection(source_.store, *source_.vault, conn("c1", "mongodb://u:changed@h1-renamed")));
  ASSERT_OK(save_connection(source_.store, *source_.vault, conn("c3", "mongodb://u:pw3@h3")));

  EXPECT_EQ(Install::code(source_.restore("password2", backup_, true)), "vault.wrongPassword");
  EXPECT_EQ(Install::text(source_.restore("password1", backup_, true)),
            R"({"connections":2,"vault":{"status":"unlocked","authorized":false,"migrated":0}})");
  EXPECT_EQ(source_.secret("c1"), "pw1");  // the backup's value wins
  EXPECT_EQ(source_.secret("c3"), "pw3");  // names only in the vault stay
  auto list = *source_.store.load();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].uri, "mongodb://u@h1");
  EXPECT_EQ(list[2].id, "c3");
  // Remember is ignored when merging, and the password stays the new one.
  EXPECT_FALSE(source_.keys().contains(vault::credential_service_name(), vault::kVaultKeyAccount));
  ASSERT_OK(vault::vault_lock(*source_.vault));
  EXPECT_EQ(source_.harness.error_code("vault_unlock", {{"password", "password1"}, {"remember", false}}),
            "vault.wrongPassword");
  ASSERT_TRUE(source_.harness.call("vault_unlock", {{"password", "password2"}, {"remember", false}}).has_value());
}

TEST_F(BackupRestoreTest, BadBackupBodiesAndCosts) {
  ASSERT_TRUE(source_.backup("password1", backup_).has_value());
  auto image = *testing::read_bytes(backup_);
  std::string short_file = image.substr(0, 132);
  std::ofstream(tmp_ / "short", std::ios::binary) << short_file;
  std::string costly = image;
  costly[28] = 11;
  std::ofstream(tmp_ / "costly", std::ios::binary) << costly;
  Install target;
  EXPECT_EQ(Install::code(target.restore("password1", tmp_ / "short", false)), "vault.badBackup");
  EXPECT_EQ(Install::code(target.restore("password1", tmp_ / "costly", false)), "vault.badFile");

  // A backup whose "connections" is no list: secrets restored, still refused.
  {
    auto v = source_.vault->lock();
    const auto& unlocked = *v->unlocked();
    auto body = vault::serialize_backup_body(mg::Json::object(), unlocked.secrets);
    auto sealed = vault::vault_seal(vault::kBackupMagic, unlocked.header, unlocked.data_key, body->view());
    std::ofstream(tmp_ / "object", std::ios::binary) << *sealed;
  }
  EXPECT_EQ(Install::code(target.restore("password1", tmp_ / "object", false)), "vault.badBackup");
  EXPECT_EQ(target.secret("c1"), "pw1");
  EXPECT_TRUE(target.store.load()->empty());
}

// A restore reads only a regular file of bounded size: an endless device or
// a FIFO without a writer fails at once, and the vault stays usable.
TEST_F(BackupRestoreTest, RestoreRefusesWhatIsNoBackupFile) {
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(tmp_ / "folder");
  std::ofstream(tmp_ / "huge") << "x";
  std::filesystem::resize_file(tmp_ / "huge", vault::kMaxVaultFileBytes + 1);
  Install target;
  for (const std::filesystem::path& path :
       {std::filesystem::path("/dev/zero"), tmp_ / "fifo", tmp_ / "folder", tmp_ / "huge", tmp_ / "missing"}) {
    const Json refused = Install::error(target.restore("password1", path, false));
    EXPECT_EQ(refused.value("code", ""), "io") << refused.dump();
    ASSERT_TRUE(refused.contains("detail") && refused["detail"].is_string()) << refused.dump();
    EXPECT_TRUE(refused["detail"].get<std::string>().ends_with("(" + path.string() + ")")) << refused.dump();
  }
  EXPECT_TRUE(target.vault->lock()->file_missing());
  ASSERT_TRUE(source_.backup("password1", backup_).has_value());
  ASSERT_TRUE(target.restore("password1", backup_, false).has_value());
}

TEST_F(BackupRestoreTest, EmptyStoreRestoresZeroConnections) {
  Install empty;
  ASSERT_OK(vault::vault_create(empty.store, *empty.vault, "password1", false));
  EXPECT_EQ(Install::text(empty.backup("password1", backup_)), "0");
  Install target;
  EXPECT_EQ(Install::text(target.restore("password1", backup_, true)),
            R"({"connections":0,"vault":{"status":"unlocked","authorized":false,"migrated":0}})");
  EXPECT_EQ(*testing::read_bytes(target.dir / "connections.json"), "[]");
  EXPECT_TRUE(target.keys().contains(vault::credential_service_name(), vault::kVaultKeyAccount));
}

// After a full cycle no file of the data folder other than the vault and
// the backup holds a password, in any encoding the program writes.
TEST(SecretsAtRest, NoPasswordOutsideTheEncryptedFiles) {
  const std::string password = "Zq7-unique-pw-4711";
  const std::string vault_password = "vault-pass-9x8y";
  Install first;
  ASSERT_OK(vault::vault_create(first.store, *first.vault, vault_password, true));
  ASSERT_OK(save_connection(first.store, *first.vault, conn("c1", "mongodb://u:" + password + "@h")));
  ASSERT_OK(vault::vault_authorize(*first.vault, vault_password));
  ASSERT_EQ(*vault::vault_reveal_connection(*first.vault, "c1"), password);
  ASSERT_TRUE(first.backup(vault_password, first.dir / "backup.mgvault").has_value());
  ASSERT_OK(vault::vault_lock(*first.vault));
  std::filesystem::rename(first.dir / "vault.bin", first.dir / "vault.bin.old");
  ASSERT_TRUE(first.restore(vault_password, first.dir / "backup.mgvault", false).has_value());
  auto resolved = resolve_connection_uri(*first.vault, "mongodb://u@h", "c1");
  ASSERT_EQ(*resolved, "mongodb://u:" + password + "@h");
  ASSERT_OK(vault::vault_lock(*first.vault));

  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(first.dir)) {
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
