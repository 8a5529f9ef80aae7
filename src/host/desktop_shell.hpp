#pragma once
// DesktopShell: the desktop facilities the interface reaches through platform
// commands: file dialogs, clipboard text and opening links.
//
// The running door registers one implementation in the state registry: the
// window's (GTK dialogs, the system clipboard, the desktop's URL handler) or
// the loopback host's (answers set by the test environment). Methods may be
// called from any thread and may block until the user has answered.
// (The operating system's own seams, which the back end uses itself, are
// platform::Env's, in src/platform/.)

#include <optional>
#include <string>

#include "core/json.hpp"

#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/mutex.hpp"

namespace mg::host {

enum class DialogKind { open, save };

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Shows a file or folder chooser. `options` are the page's dialog options
  // (title, defaultPath, directory, multiple, filters [{name, extensions}]).
  // Result: the chosen path, a list of paths for "multiple", or null when
  // the user cancelled. A test's answer file is read through `files`.
  virtual Result<mg::Json> file_dialog(DialogKind kind, const mg::Json& options, FileOps& files) = 0;
  virtual Status write_clipboard(const std::string& text) = 0;
  virtual Result<std::string> read_clipboard() = 0;
  // Opens an address that has passed the opener's scope.
  virtual Status open_url(const std::string& url) = 0;
};

// The answer tests give file dialogs, only when the program was started
// with --automation (driven by a test): the JSON held by the file that the
// environment variable MOSSGATE_TEST_DIALOG_ANSWER_FILE names (read at each
// dialog through the bounded reader over `files`, so a test may rewrite it between
// dialogs), else the JSON value of MOSSGATE_TEST_DIALOG_ANSWER; empty when
// neither is set, and always empty without `automation`: a normal start
// asks the user whatever its environment holds.
Result<std::optional<mg::Json>> automation_dialog_answer(bool automation, FileOps& files);

// The loopback host's platform: with `automation` a dialog answers with
// automation_dialog_answer(); otherwise the answer is {"askInPage": true}
// and the page asks for the path itself. The clipboard is kept in memory,
// and links are not opened (the page is in a browser, which opens its own
// links).
class TestDesktopShell : public DesktopShell {
 public:
  explicit TestDesktopShell(bool automation) : automation_(automation) {}
  Result<mg::Json> file_dialog(DialogKind kind, const mg::Json& options, FileOps& files) override;
  Status write_clipboard(const std::string& text) override;
  Result<std::string> read_clipboard() override;
  Status open_url(const std::string& url) override;

 private:
  const bool automation_;
  Mutex mutex_;
  std::string clipboard_ MG_GUARDED_BY(mutex_);
};

}  // namespace mg::host
