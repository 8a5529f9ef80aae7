#pragma once
// The window's desktop shell: GTK file choosers over the main window, the system
// clipboard and the desktop's handler for links. Methods may be called from
// any thread; the GTK work runs on the main thread and the caller waits for
// its answer (a worker thread may wait for the user; the main thread never
// waits on itself).

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "host/desktop_shell.hpp"

namespace mg::host {

class GtkDesktopShell : public DesktopShell {
 public:
  // `automation`: the window is driven by a WebDriver, and file dialogs take
  // the test settings' answer when one is set (the GTK chooser otherwise).
  // `own_environment`: variables the window put in the environment for
  // itself, which the programs it opens go without.
  GtkDesktopShell(GtkWindow* parent, bool automation, std::vector<std::string> own_environment = {})
      : parent_(parent), automation_(automation), own_environment_(std::move(own_environment)) {}

  Result<mg::Json> file_dialog(DialogKind kind, const mg::Json& options, FileOps& files) override;
  Status write_clipboard(const std::string& text) override;
  Result<std::string> read_clipboard() override;
  Status open_url(const std::string& url) override;

 private:
  GtkWindow* parent_;  // the main window; lives as long as the process
  bool automation_;
  std::vector<std::string> own_environment_;
};

}  // namespace mg::host
