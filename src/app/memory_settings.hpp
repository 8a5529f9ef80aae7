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
void configure_allocator();

// The fixed threshold set by configure_allocator.
inline constexpr int kMmapThresholdBytes = 512 * 1024;

}  // namespace mg::app
