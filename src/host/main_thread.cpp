/*
 * Keeps work on one thread by comparing the caller's id with a recorded one and handing jobs from
 * other threads to GLib's default main context.
 */
#include "host/main_thread.hpp"

#include <glib.h>

#include <thread>

namespace mg::host {
namespace {

std::thread::id g_main_thread;

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    try {
      work();
    } catch (...) {
    }
    return;
  }
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
        }
        // Returning this ends the job after one run; GLib then calls the notifier below, which
        // frees it.
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace mg::host
