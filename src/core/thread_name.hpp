#pragma once
// Names of threads, as shown by debuggers and process tools.

#include <string>
#include <string_view>

namespace mg {

// Names the calling thread. Linux keeps at most 15 bytes; longer names are
// cut there.
void set_current_thread_name(std::string_view name);

// The calling thread's name, or empty when it cannot be read.
std::string current_thread_name();

}  // namespace mg
