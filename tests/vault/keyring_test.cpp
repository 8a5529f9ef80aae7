// Runs against a real Secret Service: started by scripts/with-keyring, which
// CTest uses to launch this program.
#include <cstdio>

#include "core/json.hpp"

#include "testing.hpp"
#include "vault/secret_service_store.hpp"
#include "vault/vault_commands.hpp"
#include "vault_test_support.hpp"

namespace mg::vault {
namespace {

using test_support::bytes_of;
using test_support::kFast;
using test_support::ListAccess;

// What another Secret Service client finds under the attributes.
std::string secret_tool_lookup(const std::string& service, const std::string& account) {
  // Both names go between single quotes in a shell command, so neither may contain a single quote
  // itself. Error output is dropped, and a failed start of the command yields an empty string, the
  // same result as a lookup that prints nothing.
  std::string cmd = "secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// These tests write to a keyring that outlives the process, so whatever one of them leaves behind
// would be visible to the next one. The vault file, by contrast, sits in a temporary folder.
class KeyringTest : public ::testing::Test {
 protected:
  // Has to run before anything asks for credential_service_name(). The identifier given here leads
  // to a service name of its own, which keeps the entries of these tests apart from those under
  // the plain name.
  static void SetUpTestSuite() { init_credential_service("com.brevok.mossgate.keyring-test"); }
  void TearDown() override {
    SecretServiceStore store;
    // Accounts that a test here may leave behind; a test that writes under a new name needs that
    // name added. Results are ignored because a test that failed halfway can leave any mix of
    // these.
    for (const char* account : {"vault-key", "c1", "c2", "ai-key-anthropic", "plain"}) {
      (void)store.remove(credential_service_name(), account);
    }
  }
  testing::TempDir dir_;
  // Built from dir_, so dir_ must stay declared above it: members are initialised in order of
  // declaration.
  std::filesystem::path path_ = dir_ / "vault.bin";
  ListAccess app_;
};

TEST_F(KeyringTest, StoreReadsWritesAndDeletes) {
  SecretServiceStore store;
  auto service = credential_service_name();
  EXPECT_EQ(service, "Mossgate:com.brevok.mossgate.keyring-test");
  // An absent entry is a success that holds an empty optional, not an error. Hence the two checks,
  // one for the call and one for the value.
  auto missing = store.read(service, "plain");
  ASSERT_OK(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_OK(store.remove(service, "plain"));

  ASSERT_OK(store.write(service, "plain", bytes_of("first")));
  // Writing to an existing account replaces its value, so the reads below must give the second
  // text alone.
  ASSERT_OK(store.write(service, "plain", bytes_of("second value")));
  auto read = store.read(service, "plain");
  ASSERT_OK(read);
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->as_string_view(), "second value");
  EXPECT_EQ(secret_tool_lookup(service, "plain"), "second value");
  // Another service name is another entry.
  EXPECT_FALSE(store.read("Mossgate", "plain")->has_value());
  ASSERT_OK(store.remove(service, "plain"));
  EXPECT_FALSE(store.read(service, "plain")->has_value());
}

TEST_F(KeyringTest, RememberedKeyUnlocksAtStartupUntilLocked) {
  {
    // The braces end this first vault before the next one opens. What the restarted vault knows
    // can then come only from the file and the keyring.
    auto vault =
        vault_open_at_startup(path_, system_file_ops(), std::make_unique<SecretServiceStore>(), kFast, real_clock());
    ASSERT_OK(vault_create(app_, *vault, "password1", true));
    ASSERT_OK(vault->lock()->put_secret("id", SecretString("pw")));
  }
  auto remembered = SecretServiceStore().read(credential_service_name(), "vault-key");
  ASSERT_OK(remembered);
  ASSERT_TRUE(remembered->has_value());
  // What is remembered is a 32-byte key, not the nine characters of the password.
  EXPECT_EQ((*remembered)->size(), 32u);

  auto restarted =
      vault_open_at_startup(path_, system_file_ops(), std::make_unique<SecretServiceStore>(), kFast, real_clock());
  // No password was passed to this vault, so the unlocked status comes from the remembered key
  // alone.
  EXPECT_EQ(vault_status(*restarted).status, VaultStatusKind::unlocked);
  EXPECT_TRUE(restarted->lock()->has_secret("id"));

  // Locking also deletes the remembered key. Without that, the next startup would unlock the vault
  // again by itself.
  ASSERT_OK(vault_lock(*restarted));
  EXPECT_FALSE(SecretServiceStore().read(credential_service_name(), "vault-key")->has_value());
  auto after_lock =
      vault_open_at_startup(path_, system_file_ops(), std::make_unique<SecretServiceStore>(), kFast, real_clock());
  EXPECT_EQ(vault_status(*after_lock).status, VaultStatusKind::locked);

  // Unlocking without remember forgets an earlier key as well.
  ASSERT_OK(vault_unlock(app_, *after_lock, "password1", true));
  ASSERT_OK(vault_lock(*after_lock));
  ASSERT_OK(vault_unlock(app_, *after_lock, "password1", false));
  EXPECT_FALSE(SecretServiceStore().read(credential_service_name(), "vault-key")->has_value());
}

TEST_F(KeyringTest, LegacyEntriesMoveIntoTheVaultAndAreDeleted) {
  SecretServiceStore store;
  auto service = credential_service_name();
  ASSERT_OK(store.write(service, "c1", bytes_of("legacy-pw")));
  ASSERT_OK(store.write(service, "ai-key-anthropic", bytes_of("sk-ant")));
  // The saved connections supply the account names to look for. No entry was written for c2, so it
  // must be passed over without an error.
  app_.list = mg::Json::parse(R"([{"id":"c1"},{"id":"c2"}])");

  auto vault =
      vault_open_at_startup(path_, system_file_ops(), std::make_unique<SecretServiceStore>(), kFast, real_clock());
  auto created = vault_create(app_, *vault, "password1", false);
  ASSERT_OK(created);
  // Counts c1 and the ai-key-anthropic entry; c2 had nothing to move.
  EXPECT_EQ(created->migrated, 2);
  auto v = vault->lock();
  EXPECT_TRUE(v->get_secret("c1")->value() == std::string_view("legacy-pw"));
  // The account prefix "ai-key-" turns into "ai:" inside the vault, while a connection's secret
  // keeps the connection's id as its name.
  EXPECT_TRUE(v->get_secret("ai:anthropic")->value() == std::string_view("sk-ant"));
  EXPECT_FALSE(store.read(service, "c1")->has_value());
  EXPECT_FALSE(store.read(service, "ai-key-anthropic")->has_value());
}

}  // namespace
}  // namespace mg::vault
