/*
 * Formats the version and gathers the start-up context.
 */
#include "app/app_context.hpp"

namespace mg::app {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

AppContext build_context(const host::AssetTable& assets) {
  AppContext context;
  context.catalogue = &host::PermissionCatalogue::builtin();
  context.access = &host::CommandAccess::builtin();
  // Only the address is kept, so `assets` must outlive every copy of the context.
  context.assets = &assets;
  return context;
}

}  // namespace mg::app
