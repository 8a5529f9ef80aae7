// The allocator's start-up settings: large blocks keep pages of their own
// whatever the process freed before, so that what they held goes back to
// the system when they are freed; blocks below them are reused from the
// arena, which keeps at most the trim threshold free at its top.

#include "app/memory_settings.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <thread>
#include <vector>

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
  constexpr auto kThreshold = static_cast<std::size_t>(kMmapThresholdBytes);
  // On a worker thread, as a command runs, and after a larger block was
  // freed, which would otherwise raise the threshold to its size.
  std::thread([] {
    for (std::size_t freed : {2 * kThreshold, 8 * kThreshold}) {
      std::free(allocate(freed));
      for (std::size_t bytes : {kThreshold, kThreshold + (kThreshold / 2), 3 * kThreshold}) {
        EXPECT_TRUE(gets_own_pages(bytes)) << bytes << " bytes after " << freed << " bytes were freed";
      }
    }
    // Smaller blocks stay in the arena, to be reused.
    for (std::size_t bytes : {std::size_t{64} * 1024, std::size_t{1} << 20, kThreshold - (kThreshold / 4)}) {
      EXPECT_FALSE(gets_own_pages(bytes)) << bytes;
    }
  }).join();
}

TEST(MemorySettings, AnArenaKeepsAtMostTheTrimThresholdFreeAtItsTop) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's allocator takes the place of the C library's";
#endif
  configure_allocator();
  // Blocks below the mmap threshold, eight times the trim threshold in all,
  // made and freed on this thread (the main arena, whose free top the C
  // library reports as keepcost).
  constexpr std::size_t kBlock = std::size_t{256} * 1024;
  constexpr std::size_t kBlocks = 8 * static_cast<std::size_t>(kTrimThresholdBytes) / kBlock;
  std::vector<void*> blocks;
  blocks.reserve(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) blocks.push_back(allocate(kBlock));
  EXPECT_EQ(mallinfo2().hblks, 0u) << "blocks below the threshold got pages of their own";
  const std::size_t in_use = mallinfo2().uordblks;
  EXPECT_GE(in_use, kBlocks * kBlock);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  EXPECT_LE(mallinfo2().keepcost, static_cast<std::size_t>(kTrimThresholdBytes));
}

}  // namespace
}  // namespace mg::app
