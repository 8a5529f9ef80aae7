#pragma once
// The C allocator's settings for the whole process, made once at start-up
// before any other thread runs.

namespace mg::app {

// Blocks from the mmap threshold up (8 MiB: a large reply's text, a large
// cursor batch, a large document's BSON) get pages of their own, which go
// back to the system when freed and grow by remapping rather than copying.
// Smaller blocks come from the arena of the thread that asks, and an arena
// gives back what lies free at its top beyond the trim threshold (8 MiB), so
// that the top of an arena holds at most that much once its work is done.
//
// Both are fixed. glibc would otherwise raise the mmap threshold to the size
// of each such block freed (up to 32 MiB) and the trim threshold to twice
// that, after which a worker's arena keeps what a large reply left for good.
// Set lower, work that makes and frees a few MiB per call (a wide
// document's columns and the index of its names, a long log line, a filter
// of many members, the patterns of a few thousand slow operations) would
// take fresh pages from the system, each one zeroed, on every call.
void configure_allocator();

// The fixed thresholds configure_allocator sets.
inline constexpr int kMmapThresholdBytes = 8 * 1024 * 1024;
inline constexpr int kTrimThresholdBytes = 8 * 1024 * 1024;

}  // namespace mg::app
