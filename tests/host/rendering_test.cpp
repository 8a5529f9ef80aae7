/*
 * Checks two steps of setting up the window's rendering: choosing a compositing mode, and telling
 * WebKit through the environment when there is to be none. The choice is tested through a table of
 * settings and GraphicsProbe values filled in by hand, so it does not depend on the machine's
 * devices. The environment test changes the real process environment, so it saves both switches
 * first and restores them at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/window_rendering.hpp"

namespace mg::host {
namespace {

// Device extension lists as Mesa's EGL reports them: its software rasteriser
// (which also names the render-node query) and a GPU's render node.
const std::string kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
// Shares the render-node extension with kSoftware, so that name alone cannot tell a GPU from the
// rasteriser.
const std::string kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";

// A recognised setting wins over the probe: "1" gives accelerated even with software forced and no
// GPU. Otherwise the software switch comes next, and the devices last.
TEST(WindowRendering, DecidesFromTheSettingThenTheMachine) {
  using Devices = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::optional<std::string_view> setting;
    std::optional<std::string> always_software;
    // An empty list means that no device was found and gives off; nullopt means that the devices
    // are not known and gives accelerated.
    Devices devices;
    Compositing expected;
  };
  const Case cases[] = {
      {"software rasteriser only", std::nullopt, std::nullopt, Devices{{kSoftware}}, Compositing::off},
      {"a GPU beside the rasteriser", std::nullopt, std::nullopt, Devices{{kSoftware, kGpu}}, Compositing::accelerated},
      {"a GPU alone", std::nullopt, std::nullopt, Devices{{kGpu}}, Compositing::accelerated},
      {"no device at all", std::nullopt, std::nullopt, Devices{std::vector<std::string>{}}, Compositing::off},
      {"devices unknown", std::nullopt, std::nullopt, std::nullopt, Compositing::accelerated},
      {"software forced over a GPU", std::nullopt, "1", Devices{{kGpu}}, Compositing::off},
      {"software switch set to 0", std::nullopt, "0", Devices{{kGpu}}, Compositing::accelerated},
      {"software switch set to false", std::nullopt, "false", Devices{{kGpu}}, Compositing::accelerated},
      {"software switch empty", std::nullopt, "", Devices{{kGpu}}, Compositing::accelerated},
      {"forced on without a GPU", "on", std::nullopt, Devices{{kSoftware}}, Compositing::accelerated},
      {"forced on as 1", "1", "1", Devices{{kSoftware}}, Compositing::accelerated},
      {"forced off with a GPU", "off", std::nullopt, Devices{{kGpu}}, Compositing::off},
      {"forced off in capitals", " OFF ", std::nullopt, Devices{{kGpu}}, Compositing::off},
      {"auto decides from the machine", "auto", std::nullopt, Devices{{kSoftware}}, Compositing::off},
      {"an unknown word decides from the machine", "maybe", std::nullopt, Devices{{kGpu}}, Compositing::accelerated},
      // A name is matched whole, not as part of a longer one.
      {"a longer name is not the software one", std::nullopt, std::nullopt, Devices{{"EGL_MESA_device_software_x"}},
       Compositing::accelerated},
  };
  for (const auto& c : cases) {
    GraphicsProbe probe{c.always_software, c.devices};
    EXPECT_EQ(choose_compositing(c.setting, probe), c.expected) << c.name;
  }
}

// WebKit's switches are set where absent, a value the user set stays, and
// the names set are the ones the programs the window opens go without.
TEST(WindowRendering, TellsWebKitOfNoCompositingKeepingTheUsersOwnSwitches) {
  // The expected lists below rely on this order, compositing first and dmabuf second.
  const std::string compositing = kWebKitNoCompositingSwitches[0];
  const std::string dmabuf = kWebKitNoCompositingSwitches[1];
  // Copies the value, since a later setenv or unsetenv may invalidate getenv's pointer. An unset
  // variable stays distinct from an empty one, so restore can unset it again.
  auto saved = [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::optional<std::string>() : std::optional<std::string>(value);
  };
  const auto saved_compositing = saved(compositing);
  const auto saved_dmabuf = saved(dmabuf);
  auto restore = [](const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  };

  // One switch is absent and the other set, so just the absent one is set and returned.
  unsetenv(compositing.c_str());
  setenv(dmabuf.c_str(), "0", 1);
  EXPECT_EQ(set_no_compositing_environment(), std::vector<std::string>{compositing});
  EXPECT_STREQ(std::getenv(compositing.c_str()), "1");
  EXPECT_STREQ(std::getenv(dmabuf.c_str()), "0") << "the user's own value stays";
  EXPECT_EQ(set_no_compositing_environment(), std::vector<std::string>{}) << "nothing is set twice";

  unsetenv(compositing.c_str());
  unsetenv(dmabuf.c_str());
  EXPECT_EQ(set_no_compositing_environment(), (std::vector<std::string>{compositing, dmabuf}));
  EXPECT_STREQ(std::getenv(dmabuf.c_str()), "1");

  // The checks above are EXPECTs, which do not return on failure, so the restore still runs after
  // a failed one.
  restore(compositing, saved_compositing);
  restore(dmabuf, saved_dmabuf);
}

}  // namespace
}  // namespace mg::host
