#include "host/window_door.hpp"

#include "host/start_failure.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

#include "host/asset_request.hpp"
#include "host/font_lists.hpp"
#include "host/graphics_probe.hpp"
#include "host/gtk_desktop_shell.hpp"
#include "host/installed_fonts.hpp"
#include "host/main_thread.hpp"
#include "host/reply_text.hpp"
#include "host/window_automation.hpp"
#include "host/window_call.hpp"
#include "host/window_page.hpp"
#include "host/window_rendering.hpp"
#include "host/window_smoke.hpp"
#include "host/window_view_policy.hpp"
#include "ipc/json_text.hpp"

namespace mg::host {
namespace {

// The application's logo, drawn for the window icon.
constexpr const char* kIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024">)"
    R"(<rect x="64" y="64" width="896" height="896" rx="200" ry="200" fill="#0f2a1f"/>)"
    R"(<circle cx="512" cy="512" r="330" fill="none" stroke="#1d4634" stroke-width="28"/>)"
    R"(<path d="M512 210 C590 320 640 470 640 600 C640 720 584 814 512 814 C440 814 384 720 384 600 )"
    R"(C384 470 434 320 512 210 Z" fill="#00ed64"/>)"
    R"(<line x1="512" y1="300" x2="512" y2="760" stroke="#0f2a1f" stroke-width="22" stroke-linecap="round"/>)"
    R"(<path d="M720 300 L800 220 M760 220 L800 220 L800 260" fill="none" stroke="#00ed64" stroke-width="26" )"
    R"(stroke-linecap="round" stroke-linejoin="round"/></svg>)";

GdkPixbuf* load_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return nullptr;
  gdk_pixbuf_loader_set_size(loader, 256, 256);
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(kIconSvg), strlen(kIconSvg), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon != nullptr) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

// A page whose process crashes is loaded again at most this often a minute.
constexpr int kMostReloads = 3;
constexpr std::chrono::seconds kReloadWindow{60};

struct Window {
  WindowOptions options;
  std::shared_ptr<const Bridge> bridge;
  const AssetTable* assets = nullptr;
  // The machine's font families named by the page's style sheets.
  InstalledFonts fonts;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<WindowPage> page;
  int exit_status = 0;
  bool smoke_started = false;
  // Reloads after the page's process crashed, counted within kReloadWindow.
  int reloads = 0;
  bool reloading = false;
  std::chrono::steady_clock::time_point reloads_since{};

  void new_page() {
    if (page) {
      page->retire();
      bridge->dispatcher().app().events().forget(page.get());
    }
    page = std::make_shared<WindowPage>(view);
  }
  void quit(int status) {
    exit_status = status;
    gtk_main_quit();
  }
};

// Answers a request of the view for mossgate://app/...
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  try {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_uri(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    AssetResponse answer = serve_asset(*w->assets, std::string_view(uri).substr(strlen(kAppOrigin)));
    // The engine reads font lists with the families this machine lacks
    // already dropped (font_lists.hpp): the same look, without their lookups.
    if (answer.status == 200 && (answer.content_type == "text/css" || answer.content_type == "text/html")) {
      answer.body =
          resolve_font_lists(answer.body, answer.content_type == "text/css" ? StyleText::sheet : StyleText::page,
                             [w](std::string_view family) { return w->fonts.has(family); });
    }
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (...) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// One call from the page: {"cmd": <name>, "args": <object>}.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  try {
    // Replies travel as JSON text; the context makes the string value.
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    auto send = [context, reply](ipc::TextBuffer text) {
      // Shared only to be held by a copyable task.
      auto held = std::make_shared<ipc::TextBuffer>(std::move(text));
      run_on_main([context, reply, held] {
        JSCValue* result = jsc_value_new_string(context, held->c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    };
    auto send_reply = [send](ipc::Reply outcome) { send(window_reply_text(std::move(outcome))); };
    ipc::Responder responder(send_reply);

    // Calls are taken only from the application's own page.
    const char* shown = webkit_web_view_get_uri(w->view);
    if (shown == nullptr || !is_own_uri(shown)) {
      std::move(responder).send(ipc::reject("calls are accepted only from the application's own page"));
      return TRUE;
    }
    // The text is read and the call run on a worker: however large the
    // call, the main loop only copies its text out of the page. The page
    // posts its calls as text; a value of another kind (a page that posts
    // an object) is turned into text here. The reading and the run happen
    // in the share the command needs, so a body being read or a sync
    // command never keeps a quick call waiting. A page that is unloaded
    // cancels its calls.
    gchar* json_text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string text = json_text != nullptr ? json_text : "";
    g_free(json_text);
    spawn_window_call(std::move(text), w->bridge, w->page, w->options.label, std::move(responder), w->page->calls());
  } catch (...) {
    // The responder, if made, has replied on its way out.
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  try {
    // A new document: the subscriptions and channels of the one before end.
    if (event == WEBKIT_LOAD_COMMITTED) w->new_page();
    if (event == WEBKIT_LOAD_FINISHED && w->reloading) {
      w->reloading = false;
      std::fprintf(stderr, "the page is loaded again\n");
    }
    if (event == WEBKIT_LOAD_FINISHED && w->options.smoke_test && !w->smoke_started) {
      w->smoke_started = true;
      probe_page(w->view, w->options.expected_version, [w](int status) { w->quit(status); });
    }
  } catch (...) {
  }
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->options.smoke_test) {
    std::fprintf(stderr, "smoke test: the web process ended\n");
    w->quit(1);
    return FALSE;
  }
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  // A crashed page would leave the window blank for good: load it again, as
  // a new page (the old one's subscriptions end), unless it keeps crashing.
  const auto now = std::chrono::steady_clock::now();
  if (now - w->reloads_since > kReloadWindow) {
    w->reloads_since = now;
    w->reloads = 0;
  }
  if (++w->reloads > kMostReloads) {
    std::fprintf(stderr, "the page's process ended again; the window is not loaded again\n");
    return FALSE;
  }
  std::fprintf(stderr, "the page's process ended (%s); loading the page again\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
  w->new_page();
  w->reloading = true;
  webkit_web_view_reload(view);
  return TRUE;
}

// Draws with or without accelerated compositing, as decided.
void set_compositing(WebKitSettings* settings, Compositing compositing, bool say) {
  webkit_settings_set_hardware_acceleration_policy(settings, compositing == Compositing::accelerated
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (say) std::fprintf(stderr, "mossgate: compositing %s\n", compositing_name(compositing));
}

}  // namespace

int run_window(const WindowOptions& options, std::shared_ptr<const Bridge> bridge, const AssetTable& assets,
               ipc::StateRegistry& states, const std::function<Status()>& setup) {
  // What the machine draws with decides how the window draws; WebKit hears
  // of it before GTK and WebKit start the threads that read the environment.
  const Compositing compositing = window_compositing(probe_graphics());
  std::vector<std::string> webkit_switches;
  if (compositing == Compositing::off) webkit_switches = set_no_compositing_environment();
  // Numbers are written and read the same way whatever the user's locale.
  gtk_disable_setlocale();
  g_set_prgname("mossgate");
  g_set_application_name(options.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return report_start_failure(StartFailure::display);
  mark_main_thread();

  static Window w;  // lives until the process ends: callbacks hold it
  w.options = options;
  w.bridge = std::move(bridge);
  w.assets = &assets;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "mossgate", on_scheme_request, &w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "mossgate");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "mossgate");
  if (auto tags = preferred_languages(); !tags.empty()) {
    std::vector<const gchar*> list;
    list.reserve(tags.size() + 1);
    for (const auto& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }
  if (options.automation) {
    accept_automation(context, &w.view);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::mossgate", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "mossgate", nullptr);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  set_compositing(settings, compositing, options.automation);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  w.new_page();
  // The page starts loading before the window is built and the application
  // is set up: its web process starts meanwhile. Its requests and calls are
  // taken only by the main loop, which runs once both are done.
  gchar* start = g_strconcat(kAppOrigin, "/index.html", nullptr);
  webkit_web_view_load_uri(w.view, start);
  g_free(start);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), options.width, options.height);
  GdkGeometry limits{};
  limits.min_width = options.min_width;
  limits.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = load_icon()) {
    gtk_window_set_icon(GTK_WINDOW(w.window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  states.manage<DesktopShell>(
      std::make_shared<GtkDesktopShell>(GTK_WINDOW(w.window), options.automation, std::move(webkit_switches)));
  gtk_widget_show_all(w.window);

  // The setup hook runs once the window exists and before the main loop
  // hands the page's first request or call over.
  if (auto ready = setup(); !ready) {
    return report_start_failure(ready.error().code() == "noThread" ? StartFailure::no_thread : StartFailure::setup,
                                ready.error().to_text());
  }

  if (options.smoke_test) {
    arm_smoke_timeout(options.smoke_timeout_ms, [](int status) { w.quit(status); });
  }
  // A termination signal ends the program as closing the window does, so
  // that the orderly exit after the main loop runs.
  for (int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal_number,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  gtk_main();
  return w.exit_status;
}

}  // namespace mg::host
