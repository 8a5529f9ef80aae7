#include "heap_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note_allocated(void* p) {
  if (p == nullptr) return;
  const long long now = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_freed(void* p) {
  if (p != nullptr) g_live -= static_cast<long long>(malloc_usable_size(p));
}

// Whether glibc gave `p` a mapping of its own, which it moves by remapping
// the pages (the size word before the block has its IS_MMAPPED bit set).
bool own_mapping(void* p) { return (static_cast<const std::size_t*>(p)[-1] & 2) != 0; }

}  // namespace

namespace mg::bench {

long long heap_live() { return g_live.load(); }
long long heap_peak() { return g_peak.load(); }
void reset_heap_peak() { g_peak = g_live.load(); }

}  // namespace mg::bench

extern "C" {
void* __libc_malloc(std::size_t);                 // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)
void* __libc_calloc(std::size_t, std::size_t);    // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)
void* __libc_realloc(void*, std::size_t);         // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)
void* __libc_memalign(std::size_t, std::size_t);  // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)
void __libc_free(void*);                          // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)

void* malloc(std::size_t n) {
  void* p = __libc_malloc(n);
  note_allocated(p);
  return p;
}
void* calloc(std::size_t n, std::size_t size) {
  void* p = __libc_calloc(n, size);
  note_allocated(p);
  return p;
}
void* realloc(void* old, std::size_t n) {
  const long long before = old != nullptr ? static_cast<long long>(malloc_usable_size(old)) : 0;
  const bool remapped = old != nullptr && own_mapping(old);
  void* p = __libc_realloc(old, n);
  if (p == nullptr) return p;
  if (p != old && old != nullptr && !remapped) {
    // The bytes were copied to a new block: both were held for a moment.
    note_allocated(p);
    g_live -= before;
    return p;
  }
  g_live -= before;
  note_allocated(p);
  return p;
}
void* memalign(std::size_t alignment, std::size_t n) {
  void* p = __libc_memalign(alignment, n);
  note_allocated(p);
  return p;
}
void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  void* p = memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  note_freed(p);
  __libc_free(p);
}
}
