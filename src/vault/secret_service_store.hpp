#pragma once
// The credential store of a Linux desktop: the Secret Service (GNOME
// Keyring, KWallet and others) reached through libsecret over D-Bus.
//
// Entries carry the attributes "service" and "account" under one schema and
// are labelled "<account>.<service>". Calls block on D-Bus; they are made
// only by vault operations, which run on the thread delivering the command.
// When no Secret Service answers, every call fails with "keyring"; nothing
// is ever written to a plain file instead.

#include <memory>
#include <string>

#include "vault/credential_store.hpp"

namespace mg::vault {

class SecretServiceStore final : public CredentialStore {
 public:
  // `collection`: the collection alias new entries go into; "default" is the
  // user's persistent keyring, "session" one that lives until log-out.
  explicit SecretServiceStore(std::string collection = "default");

  Result<std::optional<SecretBytes>> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::span<const unsigned char> secret) override;
  Status remove(std::string_view service, std::string_view account) override;

 private:
  std::string collection_;
};

}  // namespace mg::vault
