// The allocator's start-up settings: large blocks keep pages of their own
// whatever the process freed before, so that what they held goes back to
// the system when they are freed.

#include "app/memory_settings.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <thread>

namespace mg::app {
namespace {

// Called through a pointer the compiler cannot see through, so that it
// keeps every allocation the test makes.
void* (*volatile allocate)(std::size_t) = std::malloc;

// Whether a new block of `bytes` gets pages of its own (an mmap of its own).
bool gets_own_pages(std::size_t bytes) {
  const auto before = mallinfo2().hblks;
  void* block = allocate(bytes);
  const bool own = mallinfo2().hblks == before + 1;
  std::free(block);
  return own;
}

TEST(MemorySettings, LargeBlocksGetPagesOfTheirOwnAfterLargerOnesWereFreed) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's allocator takes the place of the C library's";
#endif
  configure_allocator();
  // On a worker thread, as a command runs, and after a larger block was
  // freed, which would otherwise raise the threshold to its size.
  std::thread([] {
    for (std::size_t freed : {std::size_t{4} << 20, std::size_t{16} << 20}) {
      std::free(allocate(freed));
      for (std::size_t bytes : {std::size_t{kMmapThresholdBytes}, std::size_t{1} << 20, std::size_t{3} << 20}) {
        EXPECT_TRUE(gets_own_pages(bytes)) << bytes << " bytes after " << freed << " bytes were freed";
      }
    }
    // Small blocks stay in the arena.
    EXPECT_FALSE(gets_own_pages(std::size_t{64} * 1024));
  }).join();
}

}  // namespace
}  // namespace mg::app
