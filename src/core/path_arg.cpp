/*
 * Turns text into a filesystem path, refusing it at the first rule it fails and not normalising
 * what it accepts.
 */
#include "core/path_arg.hpp"

#include <string>

#include "core/echo_text.hpp"

namespace mg {

Result<std::filesystem::path> path_argument(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return fail(AppError("io").with_detail("the path " + quoted_echo(text) + " contains a NUL character"));
  }
  std::filesystem::path path{std::string(text)};
  // Empty text is refused here too, since an empty path is not absolute.
  if (!path.is_absolute()) {
    return fail(AppError("io").with_detail("the path " + quoted_echo(text) + " is not absolute"));
  }
  return path;
}

}  // namespace mg
