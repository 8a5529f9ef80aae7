/*
 * Sets and reads the calling thread's name through pthread, cutting first because Linux refuses a
 * longer name instead of shortening it.
 */
#include "core/thread_name.hpp"

#include <pthread.h>

namespace mg {

void set_current_thread_name(std::string_view name) {
  constexpr size_t kMaxName = 15;
  std::string cut(name.substr(0, kMaxName));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace mg
