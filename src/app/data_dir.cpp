/*
 * Chooses the data folder from environment variables and, as a separate step, creates it
 * privately.
 */
#include "app/data_dir.hpp"

#include <cstdlib>

#include "core/atomic_file.hpp"

namespace mg::app {
namespace {

// Unset and empty variables both give an empty string, so callers need one test.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

Result<std::filesystem::path> resolve_data_dir(std::string_view identifier) {
  if (auto explicit_dir = env("MOSSGATE_DATA_DIR"); !explicit_dir.empty()) {
    // Used as given: the identifier is not appended, and a relative path is accepted.
    return std::filesystem::path(explicit_dir);
  }
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is invalid and ignored.
  if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') {
    base = xdg;
  } else if (auto home = env("HOME"); !home.empty() && home.front() == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return fail(AppError("io").with_detail("no per-user data folder: neither XDG_DATA_HOME nor HOME is set"));
  }
  // With only HOME=/home/u set, identifier "app" gives /home/u/.local/share/app.
  return base / std::string(identifier);
}

Status ensure_private_dir(const std::filesystem::path& dir, FileOps& files) {
  if (auto made = make_private_folders(dir, files); !made) return fail(made.error().io());
  return {};
}

}  // namespace mg::app
