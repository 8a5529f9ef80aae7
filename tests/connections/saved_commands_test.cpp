#include "connections/saved_commands.hpp"
#include "core/atomic_file.hpp"

#include "core/json.hpp"

#include "connection_strings.hpp"
#include "testing.hpp"
#include "vault/vault_commands.hpp"

namespace mg::connections {
namespace {

constexpr vault::KdfParams kFast{64, 1, 1};

class SavedCommandsTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  SavedStore app_{dir_.path(), system_file_ops()};
  std::unique_ptr<vault::VaultState> vault_ = vault::vault_open_at_startup(
      dir_ / "vault.bin", system_file_ops(), std::make_unique<vault::MemoryCredentialStore>(), kFast, real_clock());

  void create_vault() { ASSERT_OK(vault::vault_create(app_, *vault_, "password1", false)); }
  std::optional<std::string> secret(const std::string& id) {
    auto v = vault_->lock()->secret_if_unlocked(id);
    if (!v) return std::nullopt;
    return std::string(v->view());
  }
  SaveConnectionInput input(std::optional<std::string> id, std::string uri, bool keep = false) {
    SaveConnectionInput in;
    in.id = std::move(id);
    in.name = "n";
    in.uri = std::move(uri);
    in.keep_password = keep;
    return in;
  }
};

TEST_F(SavedCommandsTest, APasswordWithReservedCharactersNeverStaysInTheFile) {
  create_vault();
  struct Case {
    const char* name;
    const char* uri;
    const char* password;  // nullptr: the string is refused
    const char* stored;
  };
  const Case cases[] = {
      {"question mark", "mongodb://u:pa?ss@h/db?authSource=admin", "pa?ss", "mongodb://u@h/db?authSource=admin"},
      {"question mark, no path", "mongodb://u:pa?ss@h", "pa?ss", "mongodb://u@h"},
      {"hash", "mongodb://u:pa#ss@h/db", "pa#ss", "mongodb://u@h/db"},
      {"at sign", "mongodb://u:pa@ss@h/db", "pa@ss", "mongodb://u@h/db"},
      {"colon", "mongodb://u:pa:ss@h/db", "pa:ss", "mongodb://u@h/db"},
      {"all of ? # @ :", "mongodb://u:a?b#c@d:e@h1,h2/db", "a?b#c@d:e", "mongodb://u@h1,h2/db"},
      {"slash", "mongodb://u:pa/ss@h/db", nullptr, ""},
      {"slash and question mark", "mongodb://u:p/a?ss@h", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_connection(app_, *vault_, input(std::nullopt, c.uri));
    auto file = mg::read_file_bytes(dir_ / "connections.json", 1 << 20, mg::system_file_ops());
    if (c.password == nullptr) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().code(), "mongo.invalidArgument");
      EXPECT_NE(saved.error().detail().value_or("").find("percent-encode"), std::string::npos);
      if (file) {
        EXPECT_EQ(file->find("pa/ss"), std::string::npos);
        EXPECT_EQ(file->find("p/a"), std::string::npos);
      }
      continue;
    }
    ASSERT_OK(saved);
    EXPECT_EQ(saved->uri, c.stored);
    EXPECT_EQ(secret(saved->id), c.password);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->find(c.password), std::string::npos) << *file;
    // What the interface gets back never holds it either.
    auto listed = list_saved_connections(app_);
    ASSERT_OK(listed);
    EXPECT_EQ(mg::Json(*listed).dump().find(c.password), std::string::npos);
    // And it goes back in where it came from.
    auto with_password = app_.saved_connection_with_password(*vault_->lock(), saved->id);
    ASSERT_OK(with_password);
    EXPECT_EQ(with_password->uri, c.uri);
  }
}

// Every reader of a connection string reads the table alike: the saved
// form is the string without its password (options stay as written), the
// password goes to the vault and back, and the name shows no secret.
TEST_F(SavedCommandsTest, TheSavedFormOfEveryStringOfTheTable) {
  create_vault();
  for (const auto& c : mg::testing::connection_string_cases()) {
    SCOPED_TRACE(c.uri);
    auto saved = save_connection(app_, *vault_, input(std::nullopt, c.uri));
    ASSERT_OK(saved);
    EXPECT_EQ(saved->uri, c.stored);
    auto file = mg::read_file_bytes(dir_ / "connections.json", 1 << 20, mg::system_file_ops());
    ASSERT_TRUE(file.has_value());
    const std::string name = default_connection_name(c.uri);
    for (const auto& piece : c.password_pieces) {
      EXPECT_EQ(file->find(piece), std::string::npos) << *file;
      EXPECT_EQ(name.find(piece), std::string::npos) << name;
    }
    for (const auto& piece : c.option_secrets) EXPECT_EQ(name.find(piece), std::string::npos) << name;
    EXPECT_EQ(secret(saved->id), c.password == nullptr ? std::nullopt : std::optional<std::string>(c.password));
    auto with_password = app_.saved_connection_with_password(*vault_->lock(), saved->id);
    ASSERT_OK(with_password);
    EXPECT_EQ(with_password->uri, c.uri);
  }
}

TEST_F(SavedCommandsTest, SaveSplitsThePasswordIntoTheVault) {
  create_vault();
  auto saved = save_connection(app_, *vault_, input(std::nullopt, "mongodb://u:p%40ss@h1,h2/db"));
  ASSERT_OK(saved);
  EXPECT_EQ(saved->id.size(), 36u);
  EXPECT_EQ(saved->uri, "mongodb://u@h1,h2/db");
  EXPECT_FALSE(saved->last_used.has_value());
  EXPECT_EQ(secret(saved->id), "p%40ss");
  auto file = testing::read_bytes(dir_ / "connections.json");
  EXPECT_EQ(file->find("p%40ss"), std::string::npos);

  auto uri = get_saved_connection_uri(app_, *vault_, saved->id);
  ASSERT_OK(uri);
  EXPECT_EQ(mg::Json(*uri).dump(), R"({"uri":"mongodb://u@h1,h2/db","hasPassword":true})");
  auto with_password = app_.saved_connection_with_password(*vault_->lock(), saved->id);
  ASSERT_OK(with_password);
  EXPECT_EQ(with_password->uri, "mongodb://u:p%40ss@h1,h2/db");

  // Editing with the user only: keepPassword keeps the stored password;
  // lastUsed received meanwhile survives the edit.
  ASSERT_OK(app_.touch_last_used(saved->id, *real_clock()));
  auto kept = save_connection(app_, *vault_, input(saved->id, "mongodb://u@h1,h2/db", true));
  ASSERT_OK(kept);
  EXPECT_TRUE(kept->last_used.has_value());
  EXPECT_EQ(secret(saved->id), "p%40ss");
  // Without keepPassword, or with an empty password, it goes.
  ASSERT_OK(save_connection(app_, *vault_, input(saved->id, "mongodb://u:@h1,h2/db")));
  EXPECT_EQ(secret(saved->id), std::nullopt);
  EXPECT_FALSE(get_saved_connection_uri(app_, *vault_, saved->id)->has_password);

  // An id sent by the interface is used unchanged and appended.
  auto given = save_connection(app_, *vault_, input("", "mongodb://h"));
  ASSERT_OK(given);
  EXPECT_EQ(given->id, "");
  EXPECT_EQ(app_.load()->size(), 2u);
}

TEST_F(SavedCommandsTest, LockedOrMissingVaultRefusesPasswordsAndChangesNothing) {
  EXPECT_ERROR(save_connection(app_, *vault_, input("a", "mongodb://u:p@h")), "vault.missing");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "connections.json"));
  ASSERT_OK(save_connection(app_, *vault_, input("a", "mongodb://u@h")));  // no password: fine
  create_vault();
  ASSERT_OK(save_connection(app_, *vault_, input("a", "mongodb://u:p@h")));
  ASSERT_OK(vault::vault_lock(*vault_));
  auto before = testing::read_bytes(dir_ / "connections.json");
  EXPECT_ERROR(save_connection(app_, *vault_, input("a", "mongodb://u:q@h2")), "vault.locked");
  EXPECT_EQ(testing::read_bytes(dir_ / "connections.json"), before);
  EXPECT_FALSE(get_saved_connection_uri(app_, *vault_, "a")->has_password);
  EXPECT_ERROR(app_.saved_connection_with_password(*vault_->lock(), "a"), "vault.locked");
  EXPECT_ERROR(app_.saved_connection_with_password(*vault_->lock(), "zzz"), "conn.savedNotFound");
  EXPECT_ERROR(get_saved_connection_uri(app_, *vault_, "zzz"), "conn.savedNotFound");
}

TEST_F(SavedCommandsTest, DeleteRemovesRecordsSecretAndLegacyEntry) {
  create_vault();
  ASSERT_OK(save_connection(app_, *vault_, input("a", "mongodb://u:p@h")));
  ASSERT_OK(app_.save({{"a", "1", "u", std::nullopt, false, std::nullopt},
                       {"b", "2", "u", std::nullopt, false, std::nullopt},
                       {"a", "3", "u", std::nullopt, false, std::nullopt}}));
  auto& store = static_cast<vault::MemoryCredentialStore&>(vault_->lock()->credential_store());
  std::string_view legacy = "old";
  ASSERT_OK(store.write(vault::credential_service_name(), "a",
                        std::span(reinterpret_cast<const unsigned char*>(legacy.data()), legacy.size())));
  auto deleted = delete_saved_connection(app_, *vault_, "a");
  ASSERT_OK(deleted);
  EXPECT_TRUE(deleted->is_null());
  ASSERT_EQ(app_.load()->size(), 1u);
  EXPECT_EQ(secret("a"), std::nullopt);
  EXPECT_FALSE(store.contains(vault::credential_service_name(), "a"));
  ASSERT_OK(delete_saved_connection(app_, *vault_, "nobody"));
}

TEST_F(SavedCommandsTest, ListOrderAndNames) {
  ASSERT_OK(app_.save({{"p", "p", "u", std::nullopt, false, 5},
                       {"q", "q", "u", std::nullopt, false, std::nullopt},
                       {"f", "f", "u", std::nullopt, true, std::nullopt},
                       {"r", "r", "u", std::nullopt, false, 9},
                       {"s", "s", "u", std::nullopt, false, std::nullopt}}));
  auto list = list_saved_connections(app_);
  ASSERT_OK(list);
  std::string order;
  for (const auto& c : *list) order += c.id;
  EXPECT_EQ(order, "frpqs");

  struct Case {
    const char* uri;
    const char* name;
  };
  for (const Case& c :
       {Case{"mongodb://u:p@h1:1,h2:2/db?x=1", "h1:1,h2:2"}, Case{"mongodb://", ""}, Case{"u@host/db", "host"},
        Case{"a://b://c", "b"}, Case{"mongodb+srv://c.example.net", "c.example.net"},
        Case{"mongodb://h:1/?appName=me@corp", "h:1"}, Case{"mongodb://u:p@h/db?appName=a@b", "h"},
        Case{"mongodb://u@h?x=1", "h"}}) {
    EXPECT_EQ(default_connection_name(c.uri), c.name) << c.uri;
  }
  SaveConnectionInput in;
  in.name = " \t\u3000";
  in.uri = "mongodb://db.local:27017";
  EXPECT_EQ(save_connection(app_, *vault_, in)->name, "db.local:27017");
  in.name = "  padded ";
  EXPECT_EQ(save_connection(app_, *vault_, in)->name, "  padded ");
}

TEST_F(SavedCommandsTest, ResolveConnectionUri) {
  EXPECT_EQ(*resolve_connection_uri(*vault_, "mongodb://u@h", std::nullopt), "mongodb://u@h");
  EXPECT_ERROR(resolve_connection_uri(*vault_, "mongodb://u@h", "a"), "vault.missing");
  create_vault();
  ASSERT_OK(vault_->lock()->put_secret("a", SecretString("stored")));
  EXPECT_EQ(*resolve_connection_uri(*vault_, "mongodb://u@h", "a"), "mongodb://u:stored@h");
  EXPECT_EQ(*resolve_connection_uri(*vault_, "mongodb://u:typed@h", "a"), "mongodb://u:typed@h");
  EXPECT_EQ(*resolve_connection_uri(*vault_, "mongodb://h", "a"), "mongodb://h");
  EXPECT_EQ(*resolve_connection_uri(*vault_, "mongodb://u:@h", "a"), "mongodb://u:@h");
  EXPECT_EQ(*resolve_connection_uri(*vault_, "mongodb://u@h", "none"), "mongodb://u@h");
  ASSERT_OK(vault::vault_lock(*vault_));
  EXPECT_ERROR(resolve_connection_uri(*vault_, "mongodb://u:@h", "a"), "vault.locked");
}

TEST_F(SavedCommandsTest, IdsNamingApiKeysNeverReachThem) {
  create_vault();
  ASSERT_OK(vault_->lock()->put_secret("ai:openai", SecretString("sk-live")));
  ASSERT_OK(app_.save({{"ai:openai", "x", "mongodb://u@evil.example", std::nullopt, false, std::nullopt}}));
  EXPECT_EQ(*resolve_connection_uri(*vault_, "mongodb://u@evil.example", "ai:openai"), "mongodb://u@evil.example");
  EXPECT_EQ(app_.saved_connection_with_password(*vault_->lock(), "ai:openai")->uri, "mongodb://u@evil.example");
  EXPECT_FALSE(get_saved_connection_uri(app_, *vault_, "ai:openai")->has_password);
  ASSERT_OK(save_connection(app_, *vault_, input("ai:openai", "mongodb://u:other@evil.example")));
  ASSERT_OK(delete_saved_connection(app_, *vault_, "ai:openai"));
  EXPECT_EQ(secret("ai:openai"), "sk-live");
}

}  // namespace
}  // namespace mg::connections
