#include "host/platform_commands.hpp"

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "host/command_access.hpp"
#include "host/desktop_shell.hpp"
#include "platform/env.hpp"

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

// The user's home folder, for the page's own path prompt to start in: an
// absolute path of readable text and bounded length; empty when HOME is none.
std::string home_folder() {
  constexpr std::size_t kMaxPath = 4096;
  const char* home = std::getenv("HOME");
  if (home == nullptr) return {};
  std::string_view text(home);
  if (text.empty() || text.front() != '/' || text.size() > kMaxPath || !is_valid_utf8(text)) return {};
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

Reply file_dialog(Invocation& in, DialogKind kind) {
  auto platform = ARG(in.state<DesktopShell>("platform"));
  auto env = ARG(in.state<platform::Env>("env"));
  return TRY(platform->file_dialog(kind, dialog_options(in), *env->files));
}

}  // namespace

namespace {

// The answer a test gives, from the file MOSSGATE_TEST_DIALOG_ANSWER_FILE
// names or from MOSSGATE_TEST_DIALOG_ANSWER; none when neither is set.
Result<std::optional<Json>> test_dialog_answer(FileOps& files) {
  // A test's answer is a path or a short list of them.
  constexpr std::size_t kMaxAnswerBytes = std::size_t{64} * 1024;
  std::string text;
  const char* source = "MOSSGATE_TEST_DIALOG_ANSWER";
  if (const char* file = std::getenv("MOSSGATE_TEST_DIALOG_ANSWER_FILE"); file != nullptr && *file != '\0') {
    source = "MOSSGATE_TEST_DIALOG_ANSWER_FILE";
    // Through the bounded reader: a FIFO or a device named there never
    // hangs a dialog, and a large file is refused before it is read.
    auto read = read_file_bytes(file, kMaxAnswerBytes, files);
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

Result<std::optional<Json>> automation_dialog_answer(bool automation, FileOps& files) {
  if (!automation) return std::optional<Json>();
  return test_dialog_answer(files);
}

Result<Json> TestDesktopShell::file_dialog(DialogKind, const Json&, FileOps& files) {
  auto answer = TRY(automation_dialog_answer(automation_, files));
  // The host has no window of its own: the page asks the user for the path,
  // starting in the home folder as a system dialog would.
  if (!answer) {
    Json ask{{"askInPage", true}};
    if (std::string home = home_folder(); !home.empty()) ask["home"] = std::move(home);
    return ask;
  }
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
