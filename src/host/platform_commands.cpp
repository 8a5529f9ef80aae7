#include "host/platform_commands.hpp"

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/json_read.hpp"
#include "host/command_access.hpp"
#include "host/desktop_shell.hpp"

namespace mg::host {
namespace {

using ipc::Invocation;
using ipc::Json;
using ipc::Mode;
using ipc::Reply;

// The page's options object; missing or null means no options.
Json dialog_options(const Invocation& in) {
  const Json& payload = in.payload();
  if (payload.is_object()) {
    auto it = payload.find("options");
    if (it != payload.end() && !it->is_null()) return *it;
  }
  return Json::object();
}

Reply file_dialog(Invocation& in, DialogKind kind) {
  auto platform = ARG(in.state<DesktopShell>("platform"));
  return TRY(platform->file_dialog(kind, dialog_options(in)));
}

}  // namespace

namespace {

// The answer a test gives, from the file MOSSGATE_TEST_DIALOG_ANSWER_FILE
// names or from MOSSGATE_TEST_DIALOG_ANSWER; none when neither is set.
Result<std::optional<Json>> test_dialog_answer() {
  // A test's answer is a path or a short list of them.
  constexpr std::size_t kMaxAnswerBytes = std::size_t{64} * 1024;
  std::string text;
  const char* source = "MOSSGATE_TEST_DIALOG_ANSWER";
  if (const char* file = std::getenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE"); file != nullptr && *file != '\0') {
    source = "MOSSGATE_TEST_DIALOG_ANSWER_FILE";
    // Through the bounded reader: a FIFO or a device named there never
    // hangs a dialog, and a large file is refused before it is read.
    auto read = read_file_bytes(file, kMaxAnswerBytes, system_file_ops());
    if (!read) {
      return fail(other_error(std::string("cannot read the dialog answer file ") + file + ": " + read.error().text()));
    }
    text = std::move(*read);
  } else if (const char* answer = std::getenv("MOSSGATE_TEST_DIALOG_ANSWER"); answer != nullptr) {
    text = answer;
  } else {
    return std::optional<Json>();
  }
  auto value = read_json(text);
  if (!value) return fail(json_error(std::string(source) + " is not JSON"));
  return std::optional<Json>(std::move(*value));
}

}  // namespace

Result<std::optional<Json>> automation_dialog_answer(bool automation) {
  if (!automation) return std::optional<Json>();
  return test_dialog_answer();
}

Result<Json> TestDesktopShell::file_dialog(DialogKind, const Json&) {
  auto answer = TRY(automation_dialog_answer(automation_));
  // The host has no window of its own: the page asks the user for the path.
  if (!answer) return Json{{"askInPage", true}};
  return std::move(*answer);
}

Status TestDesktopShell::write_clipboard(const std::string& text) {
  MutexLock lock(mutex_);
  clipboard_ = text;
  return {};
}

Result<std::string> TestDesktopShell::read_clipboard() {
  MutexLock lock(mutex_);
  return clipboard_;
}

Status TestDesktopShell::open_url(const std::string&) { return {}; }

void register_platform_commands(ipc::CommandTable& table, std::string version) {
  table.add({"plugin:app|version", Mode::sync, {}, [version = std::move(version)](Invocation&) -> Reply {
               return Json(version);
             }});

  table.add({"plugin:event|listen", Mode::sync, {"event", "target", "handler"}, [](Invocation& in) -> Reply {
               auto event = ARG(in.text("event"));
               ARG(in.json("target"));  // every page listens with the target "Any"
               auto handler = ARG(in.u64("handler"));
               return Json(in.app().events().listen(std::move(event), in.page(), handler));
             }});
  table.add({"plugin:event|unlisten", Mode::sync, {"event", "eventId"}, [](Invocation& in) -> Reply {
               auto event = ARG(in.text("event"));
               auto id = ARG(in.u64("eventId"));
               in.app().events().unlisten(event, id);
               return nullptr;
             }});

  table.add({"plugin:dialog|open", Mode::task, {"options"}, [](Invocation& in) {
               return file_dialog(in, DialogKind::open);
             }});
  table.add({"plugin:dialog|save", Mode::task, {"options"}, [](Invocation& in) {
               return file_dialog(in, DialogKind::save);
             }});

  table.add({"plugin:clipboard-manager|write_text", Mode::task, {"label", "text"}, [](Invocation& in) -> Reply {
               auto platform = ARG(in.state<DesktopShell>("platform"));
               ARG(in.optional_text("label"));
               auto text = ARG(in.text("text"));
               TRY(platform->write_clipboard(text));
               return nullptr;
             }});
  table.add({"plugin:clipboard-manager|read_text", Mode::task, {}, [](Invocation& in) -> Reply {
               auto platform = ARG(in.state<DesktopShell>("platform"));
               return Json(TRY(platform->read_clipboard()));
             }});

  table.add({"plugin:opener|open_url", Mode::task, {"url"}, [](Invocation& in) -> Reply {
               auto platform = ARG(in.state<DesktopShell>("platform"));
               auto url = ARG(in.text("url"));
               const Scope* scope = CommandAccess::builtin().global_scope("opener");
               if (scope == nullptr || !url_in_scope(*scope, url)) {
                 return ipc::reject("Not allowed to open url " + url);
               }
               TRY(platform->open_url(url));
               return nullptr;
             }});
}

}  // namespace mg::host
