#include "host/platform_commands.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "host/command_access.hpp"
#include "host/desktop_shell.hpp"
#include "ipc/reply_spec.hpp"
#include "platform/env.hpp"

namespace mg::host {
namespace {

using ipc::Answer;
using ipc::Command;
using ipc::Invocation;
using ipc::Json;
using ipc::Mode;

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

// What the loopback host answers when it shows no dialog of its own: the
// page asks for the path itself, starting in `home` (left out when there is
// no usable one).
struct AskInPage {
  std::optional<std::string> home;
};
const ipc::ReplySpec<AskInPage>& reply_spec(std::type_identity<AskInPage>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<AskInPage> spec{
      "AskInPage",
      {computed("askInPage", ipc::shape::boolean(), [](const AskInPage&) { return Json(true); }),
       omissible("home", &AskInPage::home, "The folder the page's prompt starts in.")}};
  return spec;
}
AskInPage json_sample(std::type_identity<AskInPage>) { return {"/home/ada"}; }
using ipc::replies::to_json;

// A file dialog's answer: the chosen path, a list of paths ("open" with
// "multiple" only), none when cancelled, or the page asked to ask.
template <DialogKind Kind>
struct DialogAnswer {
  std::variant<std::monostate, std::string, std::vector<std::string>, AskInPage> value;
};
template <DialogKind Kind>
ipc::shape::Type json_type(std::type_identity<DialogAnswer<Kind>>) {
  namespace shape = ipc::shape;
  if constexpr (Kind == DialogKind::open) {
    return shape::either({shape::string(), shape::list(shape::string()), shape::null(), shape::of<AskInPage>()});
  } else {
    return shape::either({shape::string(), shape::null(), shape::of<AskInPage>()});
  }
}
template <DialogKind Kind>
void to_json(Json& out, const DialogAnswer<Kind>& answer) {
  std::visit(
      [&out](const auto& value) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::monostate>) {
          out = nullptr;
        } else {
          out = Json(value);
        }
      },
      answer.value);
}

// The desktop shell's answer (which a test may write as any JSON) read as a
// dialog's answer; anything else is refused, never passed on as a path.
template <DialogKind Kind>
Result<DialogAnswer<Kind>> dialog_answer(Json answer) {
  auto refused = [] {
    return fail(other_error(Kind == DialogKind::open
                                ? "the file dialog answered neither a path, a list of paths nor null"
                                : "the file dialog answered neither a path nor null"));
  };
  if (answer.is_null()) return DialogAnswer<Kind>{std::monostate{}};
  if (answer.is_string()) return DialogAnswer<Kind>{std::move(answer.get_ref<std::string&>())};
  if (answer.is_array()) {
    if (Kind != DialogKind::open) return refused();
    std::vector<std::string> paths;
    for (Json& item : answer) {
      if (!item.is_string()) return refused();
      paths.push_back(std::move(item.get_ref<std::string&>()));
    }
    return DialogAnswer<Kind>{std::move(paths)};
  }
  if (auto asks = answer.is_object() ? answer.find("askInPage") : answer.end();
      asks != answer.end() && asks->is_boolean() && asks->get<bool>()) {
    AskInPage ask;
    if (auto home = answer.find("home"); home != answer.end() && home->is_string()) ask.home = home->get<std::string>();
    return DialogAnswer<Kind>{std::move(ask)};
  }
  return refused();
}

// `options` missing or null means no options.
template <DialogKind Kind>
Answer<DialogAnswer<Kind>> file_dialog(Invocation& in, std::optional<Json> options) {
  auto platform = ARG(in.state<DesktopShell>("platform"));
  auto env = ARG(in.state<platform::Env>("env"));
  return dialog_answer<Kind>(TRY(platform->file_dialog(Kind, options ? *options : Json::object(), *env->files)));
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

namespace {

namespace decode = ipc::decode;
namespace record = ipc::record;
namespace shape = ipc::shape;

struct ListenArgs {
  std::string event;
  Json target;  // every page listens with the target "Any"
  std::uint64_t handler = 0;
};
const record::RecordSpec<ListenArgs>& record_spec(std::type_identity<ListenArgs>) {
  static const record::RecordSpec<ListenArgs> spec{"ListenArgs",
                                                   {record::required("event", &ListenArgs::event, decode::text),
                                                    record::required("target", &ListenArgs::target, decode::any),
                                                    record::required("handler", &ListenArgs::handler, decode::u64)}};
  return spec;
}

struct UnlistenArgs {
  std::string event;
  std::uint64_t event_id = 0;
};
const record::RecordSpec<UnlistenArgs>& record_spec(std::type_identity<UnlistenArgs>) {
  static const record::RecordSpec<UnlistenArgs> spec{
      "UnlistenArgs",
      {record::required("event", &UnlistenArgs::event, decode::text),
       record::required("eventId", &UnlistenArgs::event_id, decode::u64)}};
  return spec;
}

// The keys of a file dialog's options that the desktop shell reads; the
// options travel to it as JSON.
shape::Type file_dialog_options() {
  using namespace shape;
  static const Type filter = described("DialogFilter", [] {
    return RecordShape{"DialogFilter", {member("name", string()), member("extensions", list(string()))}};
  });
  return described("FileDialogOptions", [] {
    return RecordShape{
        "FileDialogOptions",
        {omissible("multiple", boolean()), omissible("directory", boolean()), omissible("defaultPath", string()),
         omissible("filters", list(filter)), omissible("title", string())}};
  });
}

struct DialogArgs {
  // Missing or null means no options.
  std::optional<Json> options;
};
const record::RecordSpec<DialogArgs>& record_spec(std::type_identity<DialogArgs>) {
  static const record::RecordSpec<DialogArgs> spec{
      "DialogArgs",
      {record::optional("options", &DialogArgs::options, decode::declared<Json>(decode::any, file_dialog_options()))}};
  return spec;
}

struct ClipboardWriteArgs {
  std::optional<std::string> label;
  std::string text;
};
const record::RecordSpec<ClipboardWriteArgs>& record_spec(std::type_identity<ClipboardWriteArgs>) {
  static const record::RecordSpec<ClipboardWriteArgs> spec{
      "ClipboardWriteArgs",
      {record::optional("label", &ClipboardWriteArgs::label, decode::text),
       record::required("text", &ClipboardWriteArgs::text, decode::text)}};
  return spec;
}

struct OpenUrlArgs {
  std::string url;
};
const record::RecordSpec<OpenUrlArgs>& record_spec(std::type_identity<OpenUrlArgs>) {
  static const record::RecordSpec<OpenUrlArgs> spec{"OpenUrlArgs",
                                                    {record::required("url", &OpenUrlArgs::url, decode::text)}};
  return spec;
}

}  // namespace

void register_platform_commands(ipc::CommandTable& table, std::string version) {
  using ipc::command, ipc::NoArgs;
  table.add(command<NoArgs, std::string>(
      "plugin:app|version", Mode::sync,
      [version = std::move(version)](Invocation&) -> Answer<std::string> { return version; }));

  table.add(command<ListenArgs, std::uint64_t>(
      "plugin:event|listen", Mode::sync, [](Invocation& in, ListenArgs args) -> Answer<std::uint64_t> {
        return in.app().events().listen(std::move(args.event), in.page(), args.handler);
      }));
  table.add(command<UnlistenArgs, void>("plugin:event|unlisten", Mode::sync,
                                        [](Invocation& in, const UnlistenArgs& args) -> Answer<void> {
                                          in.app().events().unlisten(args.event, args.event_id);
                                          return {};
                                        }));

  // The chosen path, a list of paths for "multiple", or null when cancelled.
  table.add(command<DialogArgs, DialogAnswer<DialogKind::open>>(
      "plugin:dialog|open", Mode::task,
      [](Invocation& in, DialogArgs args) { return file_dialog<DialogKind::open>(in, std::move(args.options)); }));
  table.add(command<DialogArgs, DialogAnswer<DialogKind::save>>(
      "plugin:dialog|save", Mode::task,
      [](Invocation& in, DialogArgs args) { return file_dialog<DialogKind::save>(in, std::move(args.options)); }));

  table.add(command<ClipboardWriteArgs, void>("plugin:clipboard-manager|write_text", Mode::task,
                                              [](Invocation& in, const ClipboardWriteArgs& args) -> Answer<void> {
                                                auto platform = ARG(in.state<DesktopShell>("platform"));
                                                return platform->write_clipboard(args.text);
                                              }));
  table.add(command<NoArgs, std::string>("plugin:clipboard-manager|read_text", Mode::task,
                                         [](Invocation& in) -> Answer<std::string> {
                                           auto platform = ARG(in.state<DesktopShell>("platform"));
                                           return platform->read_clipboard();
                                         }));

  table.add(command<OpenUrlArgs, void>("plugin:opener|open_url", Mode::task,
                                       [](Invocation& in, const OpenUrlArgs& args) -> Answer<void> {
                                         auto platform = ARG(in.state<DesktopShell>("platform"));
                                         const Scope* scope = CommandAccess::builtin().global_scope("opener");
                                         if (scope == nullptr || !url_in_scope(*scope, args.url)) {
                                           return ipc::reject("Not allowed to open url " + args.url);
                                         }
                                         return platform->open_url(args.url);
                                       }));
}

}  // namespace mg::host
