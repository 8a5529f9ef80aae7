/*
 * Runs the vault's commands against a real file in a temporary folder, with the credential store
 * kept in memory and a clock that tests move by hand. The file and the backing store outlast any
 * one vault object, so opening a second vault on them stands for a restart of the program. Tests
 * act through the commands and then look at the status, the file and the store, since a command
 * can change all three. A file layer that pauses an unlock midway lets one test query the vault
 * from another thread.
 */
#include "vault/vault_state.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "core/json.hpp"

#include "testing.hpp"
#include "vault/vault_commands.hpp"
#include "vault_test_support.hpp"

namespace mg::vault {
namespace {

using namespace std::chrono_literals;
using test_support::kFast;
using test_support::ListAccess;

// An unreadable file gives an empty string, the same as an empty file.
std::string read_all(const std::filesystem::path& p) { return testing::read_bytes(p).value_or(""); }

// Hands every call to a store that outlives the vault, as the system's
// credential store outlives the process.
class SharedStore final : public CredentialStore {
 public:
  // Keeps a reference only, so the target has to outlive this object and the vault that owns it.
  explicit SharedStore(MemoryCredentialStore& target) : target_(target) {}
  Result<std::optional<SecretBytes>> read(std::string_view s, std::string_view a) override {
    return target_.read(s, a);
  }
  Status write(std::string_view s, std::string_view a, std::span<const unsigned char> v) override {
    return target_.write(s, a, v);
  }
  Status remove(std::string_view s, std::string_view a) override { return target_.remove(s, a); }

 private:
  MemoryCredentialStore& target_;
};

class VaultStateTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Depends on dir_, which therefore has to be declared first.
  std::filesystem::path path_ = dir_ / "vault.bin";
  MemoryCredentialStore backing_;
  // Points at the same store the vaults write to through SharedStore, so a test can see, change or
  // break what the vault finds there.
  MemoryCredentialStore* store_ = &backing_;
  // Shared with the vaults opened below, so advancing it here moves time for them too.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ListAccess app_;

  // Each call stands for a program start: a new vault object over the same file and the same
  // credentials. The parameters are those used for new keys; an existing file brings its own.
  std::unique_ptr<VaultState> open(KdfParams params = kFast) {
    return vault_open_at_startup(path_, system_file_ops(), std::make_unique<SharedStore>(backing_), params, clock_);
  }
  bool remembered() { return store_->contains(credential_service_name(), kVaultKeyAccount); }
};

// An error becomes text as well, so a failed comparison shows what went wrong.
std::string status_text(const Result<VaultStatus>& s) { return s ? mg::Json(*s).dump() : s.error().to_text(); }

TEST_F(VaultStateTest, CreateRulesAndStatus) {
  auto vault = open();
  EXPECT_EQ(mg::Json(vault_status(*vault)).dump(), R"({"status":"missing","authorized":false,"migrated":0})");
  // Unlocking applies only to a locked vault. With no file there is nothing to unlock, and the
  // answer is the same as for a vault that is already open.
  EXPECT_ERROR(vault_unlock(app_, *vault, "whatever1", false), "vault.notLocked");

  // Seven characters, one short of the minimum that the error carries as its parameter n. The
  // refusal must come before anything is written.
  auto too_short = vault_create(app_, *vault, "1234567", true);
  EXPECT_ERROR(too_short, "vault.passwordTooShort");
  EXPECT_EQ(too_short.error().to_json().dump(),
            R"({"code":"vault.passwordTooShort","params":{"n":"8"},"detail":null})");
  EXPECT_FALSE(std::filesystem::exists(path_));

  // Eight characters, several of them more than one byte.
  auto created = vault_create(app_, *vault, "ééééçç☃☃", true);
  ASSERT_OK(created);
  EXPECT_EQ(status_text(created), R"({"status":"unlocked","authorized":false,"migrated":0})");
  EXPECT_TRUE(remembered());
  EXPECT_EQ(read_all(path_).size(), 132u + 2 + 16);  // an empty vault holds "{}"

  // This password is too short as well, so the code shows that an existing vault is reported
  // first. That holds both unlocked and, below, locked.
  EXPECT_ERROR(vault_create(app_, *vault, "short", false), "vault.exists");
  ASSERT_OK(vault_lock(*vault));
  EXPECT_ERROR(vault_create(app_, *vault, "short", false), "vault.exists");
  EXPECT_FALSE(remembered());
}

TEST_F(VaultStateTest, UnlockLockAndSecretsSurvive) {
  auto vault = open();
  ASSERT_OK(vault_create(app_, *vault, "password1", false));
  EXPECT_FALSE(remembered());
  {
    // The handle is kept inside braces so that it is gone before vault_lock needs the vault.
    auto v = vault->lock();
    ASSERT_OK(v->put_secret("b", SecretString("two")));
    // An empty batch is accepted and must leave the stored secret alone.
    ASSERT_OK(v->put_secrets({}));
  }
  ASSERT_OK(vault_lock(*vault));
  EXPECT_EQ(vault_status(*vault).status, VaultStatusKind::locked);
  {
    auto v = vault->lock();
    EXPECT_ERROR(v->get_secret("b"), "vault.locked");
    EXPECT_ERROR(v->put_secret("a", SecretString("x")), "vault.locked");
    // Removing from a locked vault reports success but has no effect: "b" is still there after the
    // unlock further down. Reading and writing fail instead.
    EXPECT_OK(v->remove_secret("b"));
    EXPECT_FALSE(v->has_secret("b"));
    EXPECT_FALSE(v->secret_if_unlocked("b").has_value());
  }
  // A wrong password changes nothing, the remembered key included.
  ASSERT_OK(vault_unlock(app_, *vault, "password1", true));
  ASSERT_OK(vault_lock(*vault));
  // Locking has just deleted the remembered key, so a recognisable one is put in its place. If the
  // failed unlock touched the store, the comparison would show it.
  ASSERT_OK(keystore_set(*store_, Key32::random().bytes()));
  auto before = keystore_get(*store_);
  // Passing false makes a successful unlock delete the remembered key. A failed one must stop
  // before that step.
  EXPECT_ERROR(vault_unlock(app_, *vault, "password2", false), "vault.wrongPassword");
  EXPECT_TRUE(keystore_get(*store_)->value() == before->value());
  EXPECT_EQ(vault_status(*vault).status, VaultStatusKind::locked);

  auto unlocked = vault_unlock(app_, *vault, "password1", false);
  ASSERT_OK(unlocked);
  EXPECT_FALSE(remembered());
  auto v = vault->lock();
  auto b = v->get_secret("b");
  ASSERT_OK(b);
  ASSERT_TRUE(b->has_value());
  EXPECT_TRUE(**b == std::string_view("two"));
  // An unknown name in an unlocked vault is a success without a value, in contrast to the error
  // given while locked.
  EXPECT_FALSE(v->get_secret("missing")->has_value());
}

TEST_F(VaultStateTest, StartupUnlocksOnlyWithAMatchingRememberedKey) {
  {
    // Ending this vault in its own block leaves just the file and the remembered key for the next
    // one to start from.
    auto vault = open();
    ASSERT_OK(vault_create(app_, *vault, "password1", true));
    ASSERT_OK(vault->lock()->put_secret("id", SecretString("pw")));
  }
  auto vault = open();
  EXPECT_EQ(vault_status(*vault).status, VaultStatusKind::unlocked);
  EXPECT_TRUE(vault->lock()->has_secret("id"));

  struct Case {
    const char* name;
    std::string key;
  };
  // The first key has the right length but cannot open this vault; the second already fails on its
  // length.
  for (const Case& c : {Case{"another vault's key", std::string(32, 'k')}, Case{"31 bytes", std::string(31, 'k')}}) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(keystore_set(*store_, std::span(reinterpret_cast<const unsigned char*>(c.key.data()), c.key.size())));
    auto reopened = open();
    EXPECT_EQ(vault_status(*reopened).status, VaultStatusKind::locked);
    // The mismatch is neither reported nor repaired.
    EXPECT_TRUE(remembered());
  }
  // The next unlock with remember replaces the stale key.
  auto reopened = open();
  // The password still works, since the stale key lives in the credential store and not in the
  // file. The fresh vault in the next line proves that the right key was stored.
  ASSERT_OK(vault_unlock(app_, *reopened, "password1", true));
  EXPECT_EQ(vault_status(*open()).status, VaultStatusKind::unlocked);

  // An unreachable credential store leaves the vault locked, silently.
  auto failing = std::make_unique<MemoryCredentialStore>();
  // Has to be set before the store is moved into the vault, because the pointer is empty
  // afterwards.
  failing->set_failing(true);
  auto blind = vault_open_at_startup(path_, system_file_ops(), std::move(failing), kFast, real_clock());
  EXPECT_EQ(vault_status(*blind).status, VaultStatusKind::locked);
}

TEST_F(VaultStateTest, RevealWindowFollowsTheMonotonicClock) {
  auto vault = open();
  // Revealing asks for a new password check before it looks at the vault's state, so even a
  // missing vault gives this code. Authorizing, by contrast, reports the state.
  EXPECT_ERROR(vault_reveal_connection(*vault, "id"), "vault.reauthRequired");
  EXPECT_ERROR(vault_authorize(*vault, "password1"), "vault.missing");
  ASSERT_OK(vault_create(app_, *vault, "password1", false));
  ASSERT_OK(vault->lock()->put_secret("id", SecretString("s3cret")));
  // An unlocked vault is not enough to show a secret; the password must be given again through
  // vault_authorize.
  EXPECT_ERROR(vault_reveal_connection(*vault, "id"), "vault.reauthRequired");
  EXPECT_ERROR(vault_authorize(*vault, "password2"), "vault.wrongPassword");

  auto authorized = vault_authorize(*vault, "password1");
  ASSERT_OK(authorized);
  EXPECT_TRUE(authorized->authorized);
  // The steps add up, so the reveals happen 0, 60 and 119 seconds after authorizing.
  for (auto step : {0s, 60s, 59s}) {
    clock_->advance(step);
    auto revealed = vault_reveal_connection(*vault, "id");
    ASSERT_OK(revealed);
    EXPECT_EQ(*revealed, "s3cret");
  }
  // An unknown connection gives a JSON null instead of an error.
  EXPECT_TRUE(vault_reveal_connection(*vault, "other")->is_null());
  clock_->advance(1s);  // exactly 120 s after authorizing
  // The window includes second 119 but not 120. The last reveal was one second ago, so revealing
  // does not extend it.
  EXPECT_ERROR(vault_reveal_connection(*vault, "id"), "vault.reauthRequired");
  EXPECT_FALSE(vault_status(*vault).authorized);

  ASSERT_OK(vault_authorize(*vault, "password1"));
  // The clock stands still from here on. Locking itself must end the window, and the unlock that
  // follows must not bring it back.
  ASSERT_OK(vault_lock(*vault));
  ASSERT_OK(vault_unlock(app_, *vault, "password1", false));
  EXPECT_ERROR(vault_reveal_connection(*vault, "id"), "vault.reauthRequired");
  ASSERT_OK(vault_lock(*vault));
  EXPECT_ERROR(vault_reveal_connection(*vault, "id"), "vault.reauthRequired");
  EXPECT_ERROR(vault_authorize(*vault, "password1"), "vault.locked");
}

TEST_F(VaultStateTest, ChangePasswordRekeysWithTheDefaultParameters) {
  {
    // Creates the file with costs that differ from kFast, so that the checks below can tell costs
    // read from the file from those the vault was opened with.
    auto vault = open({128, 2, 2});
    ASSERT_OK(vault_create(app_, *vault, "password1", false));
    ASSERT_OK(vault->lock()->put_secret("id", SecretString("pw")));
  }
  auto vault = open();
  // The new password's length is checked before the state, as this vault is still locked. With a
  // long enough password the next line gets vault.locked.
  EXPECT_ERROR(vault_change_password(*vault, "password1", "short"), "vault.passwordTooShort");
  EXPECT_ERROR(vault_change_password(*vault, "password1", "password2"), "vault.locked");
  ASSERT_OK(vault_unlock(app_, *vault, "password1", false));
  // The vault was opened with kFast, yet after the unlock it holds the costs from the file's
  // header.
  EXPECT_EQ(vault->lock()->unlocked()->header.params, (KdfParams{128, 2, 2}));
  EXPECT_ERROR(vault_change_password(*vault, "wrong-password", "password2"), "vault.wrongPassword");
  ASSERT_OK(vault_change_password(*vault, "password1", "password2"));
  // The new wrap uses the costs this vault was opened with, so changing the password also moves an
  // old file to the current ones.
  EXPECT_EQ(vault->lock()->unlocked()->header.params, kFast);

  ASSERT_OK(vault_lock(*vault));
  EXPECT_ERROR(vault_unlock(app_, *vault, "password1", false), "vault.wrongPassword");
  ASSERT_OK(vault_unlock(app_, *vault, "password2", false));
  EXPECT_TRUE(vault->lock()->get_secret("id")->value() == std::string_view("pw"));
}

TEST_F(VaultStateTest, FailedSaveAfterPasswordChangeKeepsTheOldPassword) {
  auto vault = open();
  ASSERT_OK(vault_create(app_, *vault, "password1", false));
  // A folder where the writer's temporary file goes makes every save fail.
  std::filesystem::create_directory(dir_ / "vault.tmp");
  // The new password must not take effect in memory either. If the vault kept the new header after
  // the failed write, the next save would put it into the file.
  EXPECT_ERROR(vault_change_password(*vault, "password1", "password2"), "other");
  // Unlike a password change, a new secret stays in memory when its save fails.
  EXPECT_ERROR(vault->lock()->put_secret("kept", SecretString("in memory")), "other");
  std::filesystem::remove(dir_ / "vault.tmp");

  // A later unrelated save must not switch the file to the refused password.
  ASSERT_OK(vault->lock()->put_secret("id", SecretString("pw")));
  ASSERT_OK(vault_lock(*vault));
  EXPECT_ERROR(vault_unlock(app_, *vault, "password2", false), "vault.wrongPassword");
  ASSERT_OK(vault_unlock(app_, *vault, "password1", false));
  auto v = vault->lock();
  EXPECT_TRUE(v->has_secret("kept"));  // the failed save's change reached the file with the next one
  EXPECT_TRUE(v->has_secret("id"));
}

TEST_F(VaultStateTest, FileRemovedWhileUnlockedAndKeyringFailureOnLock) {
  auto vault = open();
  ASSERT_OK(vault_create(app_, *vault, "password1", true));
  std::filesystem::remove(path_);
  // While unlocked, the vault answers from memory and does not need its file.
  EXPECT_EQ(vault_status(*vault).status, VaultStatusKind::unlocked);
  // Saving builds the complete image from memory, so it recreates the file instead of failing.
  ASSERT_OK(vault->lock()->put_secret("id", SecretString("pw")));
  EXPECT_TRUE(std::filesystem::exists(path_));
  std::filesystem::remove(path_);

  // With the store failing, the remembered key cannot be deleted. Locking reports that, but the
  // secrets must be dropped all the same.
  store_->set_failing(true);
  auto locked = vault_lock(*vault);
  EXPECT_ERROR(locked, "keyring");
  // The file was removed above, so a vault that is no longer unlocked counts as missing. Had the
  // lock been abandoned on the error, this would still say unlocked.
  EXPECT_EQ(vault_status(*vault).status, VaultStatusKind::missing);
  store_->set_failing(false);
  // Locking again is allowed and gets another chance to delete the remembered key.
  EXPECT_EQ(status_text(vault_lock(*vault)), R"({"status":"missing","authorized":false,"migrated":0})");
}

TEST_F(VaultStateTest, CorruptAndUnreadableFiles) {
  // Opened once, before any file exists. The cases then put something at its path, so the vault
  // must look there anew instead of relying on what it found at startup.
  auto vault = open();
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* code;
  };
  const Case cases[] = {
      {"a folder in place of the file",
       [&] {
         // Needed in each case because the one before leaves a folder, a file or a FIFO at the
         // path.
         std::filesystem::remove_all(path_);
         std::filesystem::create_directory(path_);
       },
       "io"},
      {"garbage",
       [&] {
         std::filesystem::remove_all(path_);
         std::ofstream(path_) << std::string(200, 'x');
       },
       "vault.badFile"},
      {"a body that is not an object of texts",
       [&] {
         std::filesystem::remove_all(path_);
         Key32 key = Key32::random();
         // Sealed properly under the right password, so the password check and decryption succeed
         // and only the parsing of the body can refuse it.
         auto header = vault_new_key("password1", key, kFast);
         std::string body = R"({"a":1})";
         auto image = vault_seal(kVaultMagic, *header, key,
                                 std::span(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
         std::ofstream(path_, std::ios::binary) << *image;
       },
       "vault.badFile"},
      // Neither may hang the unlock while it holds the vault's lock, nor
      // read without bound.
      {"a FIFO without a writer in place of the file",
       [&] {
         std::filesystem::remove_all(path_);
         // A plain blocking open for reading would wait here until some process opened the FIFO
         // for writing, and the test would never end.
         ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
       },
       "io"},
      {"a file larger than any vault",
       [&] {
         std::filesystem::remove_all(path_);
         std::ofstream(path_) << "x";
         // Grows the file to one byte above the limit without writing that much data.
         std::filesystem::resize_file(path_, kMaxVaultFileBytes + 1);
       },
       "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_ERROR(vault_unlock(app_, *vault, "password1", false), c.code);
    // Anything at the path counts as a locked vault, whatever it contains. A status of missing
    // would invite creating a new vault over it.
    EXPECT_EQ(vault_status(*vault).status, VaultStatusKind::locked);
  }
}

TEST_F(VaultStateTest, LegacyCredentialsMoveOnce) {
  app_.list = mg::Json::parse(R"([{"id":"c1"},{"id":"c2"},{"id":"c3"},{"id":"vault-key"}])");
  auto vault = open();
  auto service = credential_service_name();
  auto put = [&](const char* account, std::string_view value) {
    ASSERT_OK(
        store_->write(service, account, std::span(reinterpret_cast<const unsigned char*>(value.data()), value.size())));
  };
  put("c1", "pw1");
  put("c2", "pw2");
  put("ai-key-openai", "sk-open");
  put("c3", "\xff\xfe");  // not text: skipped, still deleted
  put("unrelated", "stays");

  auto created = vault_create(app_, *vault, "password1", true);
  ASSERT_OK(created);
  // Counts c1, c2 and ai-key-openai. The entry for c3 is deleted without being counted, and the
  // one named vault-key is not treated as a connection's password.
  EXPECT_EQ(created->migrated, 3);
  {
    auto v = vault->lock();
    EXPECT_TRUE(v->get_secret("c1")->value() == std::string_view("pw1"));
    EXPECT_TRUE(v->get_secret("ai:openai")->value() == std::string_view("sk-open"));
    EXPECT_FALSE(v->has_secret("c3"));
  }
  for (const char* gone : {"c1", "c2", "c3", "ai-key-openai"}) EXPECT_FALSE(store_->contains(service, gone)) << gone;
  // Only accounts named by the connection list or known for AI keys are touched, so an entry
  // nobody claims survives.
  EXPECT_TRUE(store_->contains(service, "unrelated"));
  // A saved connection named like the remembered key does not touch it.
  EXPECT_TRUE(remembered());

  // The vault's own value wins over a later legacy entry, which goes anyway.
  put("c1", "old");
  // The migration runs at unlock as well as at creation, hence the new entry for c1 before this
  // round.
  ASSERT_OK(vault_lock(*vault));
  auto again = vault_unlock(app_, *vault, "password1", false);
  ASSERT_OK(again);
  // The entry is deleted but its value is not taken over, so it does not count as migrated.
  EXPECT_EQ(again->migrated, 0);
  EXPECT_TRUE(vault->lock()->get_secret("c1")->value() == std::string_view("pw1"));
  EXPECT_FALSE(store_->contains(service, "c1"));
}

// A legacy value that only looks like UTF-8 (an encoded surrogate, an
// overlong form, a code point past U+10FFFF) is not text: taking it in would
// leave a secret the vault cannot write, and every later save would fail.
TEST_F(VaultStateTest, LegacyValuesThatAreNotStrictUtf8StayOut) {
  app_.list = mg::Json::parse(R"([{"id":"c1"},{"id":"c2"},{"id":"c3"}])");
  auto vault = open();
  auto service = credential_service_name();
  auto put = [&](const char* account, std::string_view value) {
    ASSERT_OK(
        store_->write(service, account, std::span(reinterpret_cast<const unsigned char*>(value.data()), value.size())));
  };
  put("c1", "\xed\xa0\x80");      // UTF-16 surrogate D800
  put("c2", "\xc0\xaf");          // overlong '/'
  put("c3", "\xf4\x90\x80\x80");  // U+110000
  // A snowman in valid UTF-8. It shows that the strict check refuses malformed bytes and not every
  // byte beyond ASCII.
  put("ai-key-openai", "sk-\xe2\x98\x83");

  auto created = vault_create(app_, *vault, "password1", false);
  ASSERT_OK(created);
  // Only the AI key counts; the three malformed values are dropped.
  EXPECT_EQ(created->migrated, 1);
  auto v = vault->lock();
  for (const char* id : {"c1", "c2", "c3"}) EXPECT_FALSE(v->has_secret(id)) << id;
  EXPECT_TRUE(v->get_secret("ai:openai")->value() == std::string_view("sk-\xe2\x98\x83"));
  // The vault still saves.
  EXPECT_OK(v->put_secret("c1", SecretString("pw1")));
  for (const char* gone : {"c1", "c2", "c3", "ai-key-openai"}) EXPECT_FALSE(store_->contains(service, gone)) << gone;
}

TEST_F(VaultStateTest, DefaultCostParameters) {
  // Uses the real default costs instead of the cheap ones. The unlock reads them back from the
  // file: 65536 KiB (64 MiB), three passes and one lane.
  auto vault = open(kDefaultKdfParams);
  ASSERT_OK(vault_create(app_, *vault, "password1", false));
  ASSERT_OK(vault_lock(*vault));
  ASSERT_OK(vault_unlock(app_, *vault, "password1", false));
  EXPECT_EQ(vault->lock()->unlocked()->header.params, (KdfParams{65536, 3, 1}));
}

// Files whose opening of the vault's file waits, while armed, until the
// test lets it go: a call stopped there is inside an unlock, before its
// key's derivation.
class GatedFileOps final : public FileOps {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    {
      std::unique_lock lock(mutex_);
      // Matching the end of the path lets other files through, such as the writer's temporary
      // vault.tmp. The mutex is released before the real open, so the gate itself never holds it
      // during file access.
      if (armed_ && std::string_view(path).ends_with("vault.bin")) {
        // Counted and announced before waiting, so the test learns that the unlock has arrived.
        // The count never goes down, which means wait_for_waiter keeps succeeding once a call has
        // stopped here.
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !armed_; });
      }
    }
    return FileOps::open(path, flags, mode);
  }
  // Turning the gate off wakes the stopped calls, whose condition is armed_ being false.
  void arm(bool on) {
    std::lock_guard lock(mutex_);
    armed_ = on;
    changed_.notify_all();
  }
  bool wait_for_waiter() {
    std::unique_lock lock(mutex_);
    // The time limit turns an unlock that never reaches the file into a failed check instead of a
    // test that hangs.
    return changed_.wait_for(lock, 20s, [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  int waiting_ = 0;
};

// An unlock reads the file and derives its key outside the vault's lock:
// the status, and every call that only reads the vault, are answered while
// it runs (a wrong password's derivation takes seconds at the default cost).
TEST_F(VaultStateTest, ReadersNeverWaitBehindAnUnlock) {
  // The vault receives this object by reference, so it is declared first and destroyed last.
  GatedFileOps files;
  auto vault = vault_open_at_startup(path_, files, std::make_unique<SharedStore>(backing_), kFast, clock_);
  ASSERT_OK(vault_create(app_, *vault, "password1", false));
  ASSERT_OK(vault->lock()->put_secret("id", SecretString("pw")));
  ASSERT_OK(vault_lock(*vault));
  // Armed only after the setup: a call on this thread that opened vault.bin would stop at the gate
  // with nobody left to release it.
  files.arm(true);
  auto unlocking = std::async(std::launch::async, [&] { return vault_unlock(app_, *vault, "wrong-password", false); });
  ASSERT_TRUE(files.wait_for_waiter());
  auto status = std::async(std::launch::async, [&] { return vault_status(*vault); });
  // The answer is recorded while the unlock is still held at the gate. Asking after the release
  // would prove nothing.
  const bool answered = status.wait_for(20s) == std::future_status::ready;
  // The gate opens before any check, because both get() calls, and the destructors of these
  // futures, wait for their threads to finish.
  files.arm(false);
  EXPECT_TRUE(answered) << "the status waited for the unlock";
  EXPECT_EQ(mg::Json(status.get()).dump(), R"({"status":"locked","authorized":false,"migrated":0})");
  EXPECT_ERROR(unlocking.get(), "vault.wrongPassword");
  ASSERT_OK(vault_unlock(app_, *vault, "password1", false));
  EXPECT_ERROR(vault_unlock(app_, *vault, "password1", false), "vault.notLocked");
  EXPECT_TRUE(vault->lock()->has_secret("id"));
}

// One identifier maps to the bare name; a different one is appended after a colon, so that
// installations with different identifiers do not share entries.
TEST(CredentialService, NameFollowsTheIdentifier) {
  EXPECT_EQ(credential_service_for("com.brevok.mossgate"), "Mossgate");
  EXPECT_EQ(credential_service_for("com.example.dev"), "Mossgate:com.example.dev");
}

}  // namespace
}  // namespace mg::vault
