#pragma once
// The per-user application-data folder, where the program keeps its files
// ("vault.bin", "connections.json", "ai-settings.json", ...).
//
// $MOSSGATE_DATA_DIR when set and not empty (tests point it elsewhere),
// otherwise $XDG_DATA_HOME/<identifier>, with $XDG_DATA_HOME defaulting to
// $HOME/.local/share.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/file_ops.hpp"

namespace mg::app {

// Resolves the folder without creating it. Fails ("io") when neither
// $XDG_DATA_HOME nor $HOME gives an absolute folder.
Result<std::filesystem::path> resolve_data_dir(std::string_view identifier);

// Creates `dir` and its missing parents readable by the user only (0700);
// existing folders keep their permissions, through `files` (the Env's).
// Errors: "io".
Status ensure_private_dir(const std::filesystem::path& dir, FileOps& files);

// The resolved folder, registered as managed state by the setup hook.
struct AppPaths {
  std::filesystem::path data_dir;
};

}  // namespace mg::app
