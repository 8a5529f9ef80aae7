/*
 * Checks a loaded page end to end: a script run inside it calls the version command through the
 * page's message handler, and the answer becomes exit status 0 or 1. probe_page() starts the
 * script and on_probe_answered() judges its result, while arm_smoke_timeout() reports 1 from a
 * timer when its time runs out.
 */
#include "host/window_smoke.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "core/json.hpp"

namespace mg::host {
namespace {

using Json = mg::Json;

struct Probe {
  std::string expected_version;
  SmokeFinish finish;
};

// Runs as the body of an async function, so the result is held back until the reply has come. The
// child count of 'root' is printed with the outcome but does not affect the status.
constexpr const char* kProbe =
    "const reply = await window.webkit.messageHandlers.mossgate.postMessage("
    "{cmd: 'plugin:app|version', args: {}});"
    "return JSON.stringify({title: document.title, reply: reply, "
    "rendered: document.getElementById('root')?.childElementCount ?? 0});";

void on_probe_answered(GObject* source, GAsyncResult* result, gpointer user) {
  // Takes over the Probe allocated in probe_page(), so it is freed on every way out.
  std::unique_ptr<Probe> probe(static_cast<Probe*>(user));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  int status = 1;
  if (value == nullptr) {
    std::fprintf(stderr, "smoke test: the page call failed: %s\n", error ? error->message : "?");
    if (error != nullptr) g_error_free(error);
  } else {
    gchar* text = jsc_value_to_string(value);
    std::string seen = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(value);
    // The reply is JSON text inside JSON text, hence two parses. Neither throws: malformed text
    // gives a value that is not an object, which leaves the status at 1.
    Json outcome = Json::parse(seen, nullptr, false);
    Json reply = outcome.is_object() && outcome["reply"].is_string()
                     ? Json::parse(outcome["reply"].get<std::string>(), nullptr, false)
                     : Json();
    if (outcome.is_object() && outcome["title"] == "Mossgate" && reply.is_object() && reply["ok"] == true &&
        reply["value"] == probe->expected_version) {
      status = 0;
      std::fprintf(stdout, "smoke test: %s\n", seen.c_str());
    } else {
      std::fprintf(stderr, "smoke test: unexpected answer %s\n", seen.c_str());
    }
  }
  probe->finish(status);
}

}  // namespace

void probe_page(WebKitWebView* view, std::string expected_version, SmokeFinish finish) {
  auto* probe = new Probe{std::move(expected_version), std::move(finish)};
  webkit_web_view_call_async_javascript_function(view, kProbe, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_probe_answered, probe);
}

void arm_smoke_timeout(int timeout_ms, SmokeFinish finish) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeout_ms),
      +[](gpointer data) -> gboolean {
        std::fprintf(stderr, "smoke test: no answer in time\n");
        (*static_cast<SmokeFinish*>(data))(1);
        return G_SOURCE_REMOVE;
      },
      new SmokeFinish(std::move(finish)), +[](gpointer data) { delete static_cast<SmokeFinish*>(data); });
}

}  // namespace mg::host
