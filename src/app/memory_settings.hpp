#pragma once
// The C allocator's settings for the whole process, made once at start-up
// before any other thread runs.

namespace mg::app {

// Blocks from the mmap threshold up (512 KiB: a reply's text, its pieces, a
// cursor's batch, a large document's BSON) get pages of their own, which go
// back to the system when freed and grow by remapping rather than copying.
// glibc would otherwise raise the threshold to the size of each such block
// freed (up to 32 MiB) and its trim threshold with it, after which large
// blocks come from the arena of the worker thread that asked, and what they
// leave at the top of that arena stays with the process for good.
//
// The threshold trades two costs. Blocks above it take fresh zeroed pages
// on every call, which work making and freeing a few MiB per call (a wide
// document's columns, a long log line, a filter of tens of thousands of
// members) pays each time: with both thresholds at 8 MiB such calls ran
// 20-40 % faster. But buffers that grow by reallocation (a reply's text,
// the driver's read buffers) would then be copied inside an arena, both
// copies held, until they pass the threshold: a large find's peak heap rose
// from 1.24 to 2.1 times its reply. And an arena keeps what is freed at its
// top up to the trim threshold, which malloc_trim gives back for the main
// arena only: with both at 8 MiB the loopback host kept 2.7 MiB more after
// large finds (1.5 MiB with the trim threshold at 2 or 4 MiB), while a trim
// threshold below the blocks a call frees has each call give its arena's
// top back and take it again, dearer than the fresh pages.
void configure_allocator();

// The fixed threshold set by configure_allocator.
inline constexpr int kMmapThresholdBytes = 512 * 1024;

}  // namespace mg::app
