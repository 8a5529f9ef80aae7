/*
 * Turns GTK's callback-style work into calls that return a value. Each method hands
 * on_main_and_wait a piece of work that receives an answer function, and the first value given to
 * that function becomes the method's result. Clipboard writes and link launches answer before
 * their work returns; file dialogs and clipboard reads answer later from a GTK callback. Those two
 * therefore keep the answer function on the heap, and the callback deletes it after use.
 */
#include "host/gtk_desktop_shell.hpp"

#include <future>
#include <memory>

#include "host/main_thread.hpp"

namespace mg::host {
namespace {

using Json = mg::Json;

// Runs `work` on the main thread and waits for its result. Called on the
// main thread itself, `work` runs directly.
template <class T>
T on_main_and_wait(std::function<void(std::function<void(T)>)> work) {
  // Shared because std::function needs copyable callables, which a promise is not, and because the
  // answer may come after the work has returned.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  run_on_main([work = std::move(work), promise] {
    // Setting a promise twice throws. The dialog's handler may answer again from its catch block,
    // and this flag makes a second answer do nothing.
    auto answered = std::make_shared<bool>(false);
    work([promise, answered](T value) {
      if (*answered) return;
      *answered = true;
      promise->set_value(std::move(value));
    });
  });
  // Blocking in get() here would stop the very loop that has to deliver the answer. The TRUE makes
  // each turn sleep until an event comes instead of spinning, and an answer already given skips
  // the loop.
  if (on_main_thread()) {
    // Spin the loop until the asynchronous answer came (clipboard reads).
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gtk_main_iteration_do(TRUE);
  }
  return future.get();
}

// A missing key and a value of another type both give an empty string, which the callers treat as
// not set.
std::string text_option(const Json& options, const char* key) {
  auto it = options.find(key);
  return (it != options.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

bool bool_option(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        // The extension "png" becomes the pattern "*.png", while "*" stays "*" and so matches
        // names without a dot too.
        std::string pattern = e.get<std::string>() == "*" ? "*" : "*." + e.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

Result<Json> GtkDesktopShell::file_dialog(DialogKind kind, const Json& options, FileOps& answer_files) {
  // A WebDriver cannot reach GTK's own choosers: the test answers for them.
  if (auto answer = TRY(automation_dialog_answer(automation_, answer_files))) return std::move(*answer);
  GtkWindow* parent = parent_;
  return on_main_and_wait<Result<Json>>([parent, kind, options](std::function<void(Result<Json>)> answer) {
    // Both options count only for opening; a save dialog ignores them and yields one path.
    bool directory = kind == DialogKind::open && bool_option(options, "directory");
    bool multiple = kind == DialogKind::open && bool_option(options, "multiple");
    GtkFileChooserAction action = kind == DialogKind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory              ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_option(options, "title");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (kind == DialogKind::save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string default_path = text_option(options, "defaultPath");
    if (!default_path.empty()) {
      // An existing folder is opened directly. Otherwise "/data/report.txt" is split: the dialog
      // starts in "/data" if that exists, and a save dialog also suggests "report.txt", which need
      // not exist yet.
      if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
      } else {
        gchar* dir = g_path_get_dirname(default_path.c_str());
        gchar* base = g_path_get_basename(default_path.c_str());
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
        if (kind == DialogKind::save) gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      }
    }
    add_filters(chooser, options);
    auto* callback = new std::function<void(Result<Json>)>(std::move(answer));
    struct Holder {
      std::function<void(Result<Json>)>* answer;
      bool multiple;
    };
    // A GTK signal takes a plain function and one pointer, so the handler can capture nothing and
    // finds its state here. The handler deletes it once it has answered.
    auto* holder = new Holder{callback, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* h = static_cast<Holder*>(data);
                       // Stays null when the user cancels, which sets a cancelled dialog apart
                       // from a chosen path or an array of paths.
                       Json result = nullptr;
                       try {
                         if (response == GTK_RESPONSE_ACCEPT) {
                           GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                           if (h->multiple) {
                             result = Json::array();
                             GSList* files = gtk_file_chooser_get_filenames(c);
                             for (GSList* f = files; f != nullptr; f = f->next) {
                               // The JSON value copies the name, so the string can be freed at
                               // once; g_slist_free below frees only the list's nodes.
                               result.push_back(static_cast<char*>(f->data));
                               g_free(f->data);
                             }
                             g_slist_free(files);
                           } else if (gchar* name = gtk_file_chooser_get_filename(c)) {
                             result = name;
                             g_free(name);
                           }
                         }
                         (*h->answer)(result);
                       } catch (...) {
                         (*h->answer)(fail(app_error_from_current_exception()));
                       }
                       delete h->answer;
                       delete h;
                       // Drops the reference from gtk_file_chooser_native_new, which had to last
                       // until the response since nothing else here keeps the dialog.
                       g_object_unref(d);
                     }),
                     holder);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

Status GtkDesktopShell::write_clipboard(const std::string& text) {
  return on_main_and_wait<Status>([text](const std::function<void(Status)>& answer) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Asks the clipboard manager to keep the text, so that it can still be pasted after the
    // program has ended.
    gtk_clipboard_store(clipboard);
    answer({});
  });
}

Result<std::string> GtkDesktopShell::read_clipboard() {
  return on_main_and_wait<Result<std::string>>([](std::function<void(Result<std::string>)> answer) {
    auto* callback = new std::function<void(Result<std::string>)>(std::move(answer));
    // The request returns at once and the text arrives through the main loop. GTK passes null when
    // the clipboard holds no text, which is answered as an empty string, not as an error.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          auto* cb = static_cast<std::function<void(Result<std::string>)>*>(data);
          try {
            (*cb)(std::string(text == nullptr ? "" : text));
          } catch (...) {
          }
          delete cb;
        },
        callback);
  });
}

Status GtkDesktopShell::open_url(const std::string& url) {
  return on_main_and_wait<Status>([url, unset = own_environment_](const std::function<void(Status)>& answer) {
    GError* error = nullptr;
    GAppLaunchContext* launch = g_app_launch_context_new();
    // Removes the variables only from the launched program's environment; this process keeps its
    // own.
    for (const auto& name : unset) g_app_launch_context_unsetenv(launch, name.c_str());
    gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), launch, &error);
    g_object_unref(launch);
    if (!launched) {
      std::string text = error != nullptr ? error->message : "no handler";
      if (error != nullptr) g_error_free(error);
      answer(fail(other_error("cannot open " + url + ": " + text)));
      return;
    }
    answer({});
  });
}

}  // namespace mg::host
