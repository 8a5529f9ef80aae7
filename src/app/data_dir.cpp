#include "app/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace mg::app {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

Result<std::filesystem::path> resolve_data_dir(std::string_view identifier) {
  if (auto explicit_dir = env("MOSSGATE_DATA_DIR"); !explicit_dir.empty()) {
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
  return base / std::string(identifier);
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(io_error(ec, dir.parent_path().string()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(io_error(std::error_code(errno, std::generic_category()), dir.string()));
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return fail(AppError("io").with_detail(dir.string() + " is not a folder"));
  }
  return {};
}

}  // namespace mg::app
