#include "app/memory_settings.hpp"

#include <malloc.h>

namespace mg::app {

void configure_allocator() {
  // A fixed value also ends glibc's own adjustment of both thresholds; the
  // trim threshold keeps its default (128 KiB).
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
}

}  // namespace mg::app
