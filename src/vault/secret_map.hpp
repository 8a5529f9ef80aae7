#pragma once
// The decrypted contents of a vault body, and their compact JSON form.
//
// Secret values never pass through a general JSON library: its internal
// buffers would keep copies that are never zeroed. The small reader and
// writer here work in zeroing buffers only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

#include "core/error.hpp"
#include "core/secure_memory.hpp"

namespace mg::vault {

// Secret name to value, in ascending byte order of the names.
using SecretMap = std::map<std::string, SecretString, std::less<>>;

// Overwrites a value's whole buffer (inline or allocated) with zeros.
void wipe(SecretString& value);
// Wipes every value, then empties the map.
void wipe(SecretMap& map);

// {"name":"value",...} without white space. Errors: "json" for a name or
// value that is not valid UTF-8.
Result<SecretBytes> serialize_secret_map(const SecretMap& secrets);
// A JSON object whose values are all texts; a later duplicate name wins.
// None for anything else.
std::optional<SecretMap> parse_secret_map(std::string_view json);

// The body of a backup: {"connections": …, "secrets": {…}}.
struct BackupBody {
  BackupBody();
  ~BackupBody();
  BackupBody(BackupBody&&) noexcept;
  BackupBody& operator=(BackupBody&&) noexcept;
  std::unique_ptr<mg::Json> connections;  // any JSON value
  SecretMap secrets;
};
Result<SecretBytes> serialize_backup_body(const mg::Json& connections, const SecretMap& secrets);
// Both keys are required, other keys are ignored, a repeated key is refused.
std::optional<BackupBody> parse_backup_body(std::string_view json);

}  // namespace mg::vault
