/*
 * The yardstick of the start-up benchmark: the least a WebKitGTK window does
 * to answer one call of its page. A window with a web view shows a trivial
 * page; once it is loaded, a script posts one message to a handler that
 * replies, and the program says "answered" when the reply is back in the
 * page, then ends.
 *
 * Like the program on a machine that draws in software (the benchmark's
 * virtual display), it draws without accelerated compositing: the same
 * switches of WebKit's set before it starts, and the view's policy. With
 * BENCH_BARE_COMPOSITING=on it keeps WebKit's defaults instead.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)manager;
  (void)value;
  (void)data;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == NULL) {
    g_printerr("bare window: the page call failed: %s\n", error != NULL ? error->message : "?");
    exit(1);
  }
  g_object_unref(value);
  printf("answered\n");
  fflush(stdout);
  gtk_main_quit();
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(
      view, "return await window.webkit.messageHandlers.probe.postMessage({cmd: 'version'});", -1, NULL, NULL,
      NULL, NULL, on_probe, NULL);
}

int main(int argc, char** argv) {
  const char* compositing = getenv("BENCH_BARE_COMPOSITING");
  const int no_compositing = compositing == NULL || strcmp(compositing, "on") != 0;
  if (no_compositing) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", NULL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (no_compositing) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>t</title><p>hello</p>", "about:blank");
  gtk_main();
  return 0;
}
