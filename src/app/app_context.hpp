#pragma once
// The application's build-time context: configuration, package identity, the
// main window's settings, the command access of the interface and the
// embedded interface files. Built once at start-up (build_context) before
// any window exists; never changed afterwards, so any thread may read it.

#include <cstdint>
#include <string>
#include <vector>

#include "host/asset_table.hpp"
#include "host/command_access.hpp"
#include "host/permission_catalogue.hpp"

namespace mg::app {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string text() const;
};

struct MainWindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Mossgate";
  int width = 1440;
  int height = 900;
  int min_width = 960;
  int min_height = 600;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool center = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
};

struct AppConfig {
  std::string product_name = "Mossgate";
  std::string version = "0.2.2";
  std::string identifier = "com.brevok.mossgate";
  MainWindowSettings main_window;
  // Where the interface is served from while it is being developed.
  std::string dev_url = "http://localhost:1420/";
  std::string frontend_dist = "../dist";
  std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                    "icons/icon.ico"};
  // The page runs without a content security policy.
  bool content_security_policy = false;
};

struct AppIdentity {
  std::string name = "Mossgate";
  Version version{0, 2, 2};
  std::string authors;
  std::string description = "Cliente MongoDB desktop rápido";
  std::string program_name = "mossgate";
};

struct AppContext {
  AppConfig config;
  AppIdentity identity;
  const host::PermissionCatalogue* catalogue = nullptr;
  const host::CommandAccess* access = nullptr;
  const host::AssetTable* assets = nullptr;
};

// Assembles the context around the embedded interface `assets`.
AppContext build_context(const host::AssetTable& assets);

}  // namespace mg::app
