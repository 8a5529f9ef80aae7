#pragma once
// Running work on the GTK main thread from any thread.

#include <functional>

namespace mg::host {

// Runs `work` on the main loop's thread: at once when called there, otherwise
// queued (in call order) and run soon. Exceptions from `work` are swallowed:
// nothing may cross into GTK's callbacks.
void run_on_main(std::function<void()> work);

// Whether the caller is the main loop's thread.
bool on_main_thread();

// Makes the calling thread the main loop's: once, as GTK starts, before any
// other thread asks.
void mark_main_thread();

}  // namespace mg::host
