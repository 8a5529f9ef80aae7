#include "app/memory_settings.hpp"

#include <malloc.h>

namespace mg::app {

void configure_allocator() {
  // A fixed value also ends glibc's own adjustment of both thresholds.
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

}  // namespace mg::app
