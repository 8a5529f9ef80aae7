#pragma once
// File paths that commands take from the caller (backup and restore files,
// later dump, import, export and download targets), checked once before any
// other check or any file is touched.
//
// A path must be absolute: a relative one would resolve against whatever
// folder the program was started in. It must not hold a NUL character: the
// file system stops at the NUL, so every check made on the whole text (the
// guard against overwriting the program's own files, for one) would look at
// another file than the one written.
//
// Pure; safe on any thread.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace mg {

// The checked path. Error: "io" with a detail saying which rule failed; the
// text itself is echoed, cut to a bounded length.
Result<std::filesystem::path> path_argument(std::string_view text);

}  // namespace mg
