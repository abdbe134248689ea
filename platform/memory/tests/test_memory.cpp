/*
 * Exercises global, local and private-heap memory through the public calls and checks the results
 * against the live-block counters. The fixture records the counters before each test and compares
 * them afterwards, so a leaked block or heap fails the test that caused it. The knob tests arm a
 * countdown and check that one allocation fails and leaves existing blocks intact, including when
 * threads compete for it. The counters and the knob are process-wide, so tests using the fixture
 * must not run at the same time in one process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/memory/kvmemory_control.h"

namespace {

// Every test must leave the live-block counters as it found them, and the
// failure knob off.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::FailNthAllocation(0);
    // Baselines are recorded instead of assuming zero, since other code in the process may hold
    // blocks.
    global_ = kv::LiveGlobalBlocks();
    local_ = kv::LiveLocalBlocks();
    heap_ = kv::LiveHeapBlocks();
    heaps_ = kv::LiveHeaps();
  }
  void TearDown() override {
    // A failed ASSERT leaves a test early, perhaps with the knob still armed, so it is cleared
    // here too.
    kv::FailNthAllocation(0);
    EXPECT_EQ(kv::LiveGlobalBlocks(), global_);
    EXPECT_EQ(kv::LiveLocalBlocks(), local_);
    EXPECT_EQ(kv::LiveHeapBlocks(), heap_);
    EXPECT_EQ(kv::LiveHeaps(), heaps_);
  }
  size_t global_ = 0, local_ = 0, heap_ = 0, heaps_ = 0;
};

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// A fixed block's lock, handle lookup and address all give the same value, and its flags show no
// lock count.
TEST_F(Memory, FixedBlockIsItsOwnHandle) {
  HGLOBAL h = GlobalAlloc(GPTR, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kv::LiveGlobalBlocks(), global_ + 1);
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_TRUE(AllZero(h, 100));
  EXPECT_EQ(GlobalSize(h), 100u);
  EXPECT_EQ(GlobalHandle(h), h);
  EXPECT_EQ(GlobalFlags(h), 0u);
  // A different error is planted first, so that NO_ERROR afterwards proves that GlobalUnlock wrote
  // it.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(GlobalUnlock(h));  // never locked
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(Memory, MoveableBlockKeepsItsAddressWhileLocked) {
  HGLOBAL h = GlobalAlloc(GHND, 64);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  EXPECT_TRUE(AllZero(p, 64));
  std::memcpy(p, "moveable", 9);
  EXPECT_EQ(GlobalLock(h), p);  // second lock, same address
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalHandle(p), h);

  // Growing a locked block must not move it: in place only, so it fails.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE), nullptr);
  // This is the third lock, after the two above, so three unlocks follow: two return TRUE and the
  // third returns FALSE with NO_ERROR. The fourth finds nothing to release.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_STREQ(p, "moveable");
  // Shrinking works in place.
  EXPECT_EQ(GlobalReAlloc(h, 16, 0), h);
  EXPECT_EQ(GlobalSize(h), 16u);

  EXPECT_TRUE(GlobalUnlock(h));
  EXPECT_TRUE(GlobalUnlock(h));
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

  // Unlocked, it may move; the handle stays and so do the contents; the new
  // part is zero-filled when asked.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), size_t(1) << 20);
  auto* q = static_cast<char*>(GlobalLock(h));
  // Nine bytes cover the eight letters and the terminator.
  EXPECT_EQ(std::memcmp(q, "moveable", 9), 0);
  // The check starts at 16 because the block had been shrunk to 16 bytes; everything past the old
  // size must be zero.
  EXPECT_TRUE(AllZero(q + 16, (1 << 20) - 16));
  EXPECT_EQ(GlobalHandle(q), h);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(Memory, FixedBlockMovesOnlyWhenAsked) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_NE(h, nullptr);
  std::memcpy(h, "fixed!!", 8);
  EXPECT_EQ(GlobalReAlloc(h, 4, 0), h);  // shrinking stays in place
  // The size goes from 4 back to 8 within the original capacity, so the address stays and bytes 4
  // to 7 are cleared.
  EXPECT_EQ(GlobalReAlloc(h, 8, GMEM_ZEROINIT), h);  // back within the block, zeroed
  // Without GMEM_MOVEABLE a fixed block may not change address, so growing past its capacity
  // fails.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 16, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  HGLOBAL moved = GlobalReAlloc(h, 1 << 16, GMEM_MOVEABLE | GMEM_ZEROINIT);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalLock(moved), moved);  // still fixed: handle is the address
  EXPECT_EQ(std::memcmp(moved, "fixe\0\0\0", 8), 0);  // 4 bytes kept, 4 zeroed
  EXPECT_TRUE(AllZero(static_cast<char*>(moved) + 8, (1 << 16) - 8));
  if (moved != h) {
    // The old address was the old handle and has left the table, so it is now unknown and has size
    // 0.
    EXPECT_EQ(GlobalSize(h), 0u);
  }
  EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST_F(Memory, ModifyTurnsAFixedBlockMoveable) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_NE(h, nullptr);
  // With GMEM_MODIFY the size argument is ignored, so 0 does not discard the block.
  HGLOBAL m = GlobalReAlloc(h, 0, GMEM_MODIFY | GMEM_MOVEABLE);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m, h);
  EXPECT_EQ(GlobalLock(m), h);  // the data did not move
  EXPECT_EQ(GlobalFlags(m) & GMEM_LOCKCOUNT, 1u);
  GlobalUnlock(m);
  EXPECT_EQ(GlobalFree(m), nullptr);
}

TEST_F(Memory, EmptyMoveableBlockIsDiscarded) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalFlags(h) & GMEM_DISCARDED, GMEM_DISCARDED);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  // Giving a discarded block a size allocates new memory under the same handle.
  EXPECT_EQ(GlobalReAlloc(h, 32, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  void* p = GlobalLock(h);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 32));
  GlobalUnlock(h);
  EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);  // discard again
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(Memory, BadHandlesAreRefused) {
  HGLOBAL h = GlobalAlloc(GHND, 8);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GlobalFree(h), nullptr);
  int local = 0;
  // Tries a handle that has been freed and an address that never was one. Both must fail without
  // being dereferenced.
  for (HGLOBAL bad : {h, static_cast<HGLOBAL>(&local)}) {
    SetLastError(0);
    EXPECT_EQ(GlobalFree(bad), bad);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalLock(bad), nullptr);
    EXPECT_EQ(GlobalSize(bad), 0u);
    EXPECT_EQ(GlobalFlags(bad), GMEM_INVALID_HANDLE);
    EXPECT_EQ(GlobalReAlloc(bad, 8, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalHandle(bad), nullptr);
  }
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  // The largest SIZE_T exceeds the request limit, so it fails before reaching the system
  // allocator.
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_T(-1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(Memory, LocalBlocksAreCountedApart) {
  HLOCAL l = LocalAlloc(LPTR, 10);
  HLOCAL m = LocalAlloc(LHND, 10);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kv::LiveLocalBlocks(), local_ + 2);
  EXPECT_EQ(kv::LiveGlobalBlocks(), global_);
  EXPECT_TRUE(AllZero(LocalLock(m), 10));
  // FALSE here is the normal result of releasing the last lock.
  EXPECT_FALSE(LocalUnlock(m));
  EXPECT_EQ(LocalSize(l), 10u);
  EXPECT_EQ(LocalFree(l), nullptr);
  EXPECT_EQ(LocalFree(m), nullptr);
}

// ---------------------------------------------------------------------------
// The failure knob: the n-th allocation fails, exactly once.

struct Allocator {
  // Shown by SCOPED_TRACE, so a failure names the allocator at fault.
  const char* name;
  // Performs one allocation; returns whether it succeeded. Cleans up after
  // itself.
  std::function<bool()> allocate;
};

// Each entry makes exactly one counted call, since freeing does not touch the knob; the countdown
// tests rely on this. GlobalFree and LocalFree return null on success, hence the negation, while
// HeapFree and HeapDestroy return TRUE.
std::vector<Allocator> Allocators() {
  return {
      {"GlobalAlloc", [] { HGLOBAL h = GlobalAlloc(GPTR, 16); return h && !GlobalFree(h); }},
      {"LocalAlloc", [] { HLOCAL h = LocalAlloc(LHND, 16); return h && !LocalFree(h); }},
      {"HeapAlloc", [] {
         void* p = HeapAlloc(GetProcessHeap(), 0, 16);
         return p && HeapFree(GetProcessHeap(), 0, p);
       }},
      {"HeapCreate", [] { HANDLE h = HeapCreate(0, 0, 0); return h && HeapDestroy(h); }},
  };
}

TEST_F(Memory, KnobFailsTheNthAllocationOnce) {
  for (const Allocator& a : Allocators()) {
    SCOPED_TRACE(a.name);
    // Two calls succeed and the third fails, after which the knob is off and the five further
    // calls succeed.
    kv::FailNthAllocation(3);
    EXPECT_TRUE(kv::AllocationFailurePending());
    EXPECT_TRUE(a.allocate());
    EXPECT_TRUE(a.allocate());
    SetLastError(0);
    EXPECT_FALSE(a.allocate());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(kv::AllocationFailurePending());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(a.allocate());
  }
}

TEST_F(Memory, KnobFailsReallocationsAndLeavesTheBlock) {
  HGLOBAL g = GlobalAlloc(GHND, 4);
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(heap, nullptr);
  void* p = HeapAlloc(heap, 0, 4);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 4);

  // Armed after the set-up allocations, so the next reallocation is the one that fails. Size and
  // contents must then be unchanged.
  kv::FailNthAllocation(1);
  EXPECT_EQ(GlobalReAlloc(g, 4096, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(GlobalSize(g), 4u);
  kv::FailNthAllocation(1);
  EXPECT_EQ(HeapReAlloc(heap, 0, p, 4096), nullptr);
  EXPECT_EQ(HeapSize(heap, 0, p), 4u);
  EXPECT_STREQ(static_cast<char*>(p), "abc");
  kv::FailNthAllocation(0);
  EXPECT_FALSE(kv::AllocationFailurePending());
  // The new pointer is not kept, because HeapDestroy below frees the block.
  EXPECT_NE(HeapReAlloc(heap, 0, p, 4096), nullptr);
  EXPECT_EQ(GlobalFree(g), nullptr);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST_F(Memory, KnobFailsExactlyOnceAcrossThreads) {
  constexpr int kThreads = 4, kEach = 200;
  // The threads make 4 * 200 = 800 allocations in all, so the 333rd is reached however they
  // interleave. Locking, unlocking and freeing are not counted.
  kv::FailNthAllocation(333);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        HGLOBAL h = GlobalAlloc(GHND, 8);
        if (!h) {
          ++failures;
          continue;
        }
        void* p = GlobalLock(h);
        std::memset(p, 1, 8);
        GlobalUnlock(h);
        GlobalFree(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(Memory, ThreadsShareOneHeap) {
  // HEAP_NO_SERIALIZE is passed on purpose: the heap must still serialise calls from several
  // threads.
  HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
  ASSERT_NE(heap, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([heap, t] {
      std::vector<void*> mine;
      for (int i = 0; i < 200; ++i) {
        void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, 16 + i);
        ASSERT_NE(p, nullptr);
        std::memset(p, t, 16 + i);
        mine.push_back(p);
        if (i % 3 == 0) {
          // Every third block grows from 16 + i to 64 + i bytes, so its address changes and the
          // stored pointer must be replaced.
          p = HeapReAlloc(heap, 0, mine.back(), 64 + i);
          ASSERT_NE(p, nullptr);
          mine.back() = p;
        }
      }
      // Frees the even indexes, 100 of each thread's 200 blocks. The four threads leave 4 * 100 =
      // 400 live, as checked below.
      for (size_t i = 0; i < mine.size(); i += 2) EXPECT_TRUE(HeapFree(heap, 0, mine[i]));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(kv::LiveHeapBlocks(), heap_ + 400);
  EXPECT_TRUE(HeapDestroy(heap));  // frees the other half at once
}

// ---------------------------------------------------------------------------
// Private heaps.

TEST_F(Memory, FixedMaximumHeapRefusesWhatWouldExceedIt) {
  HANDLE heap = HeapCreate(0, 4096, 8192);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(kv::LiveHeaps(), heaps_ + 1);
  EXPECT_EQ(HeapAlloc(heap, 0, 8192), nullptr);  // the block's bookkeeping does not fit
  // Each of these blocks costs 4000 + 8 = 4008, which makes 8016 of 8192. A further 1024 bytes
  // would cost 1032 and reach 9048, so that request fails.
  void* a = HeapAlloc(heap, 0, 4000);
  void* b = HeapAlloc(heap, 0, 4000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 1024), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // The old cost is given back before the test: 8016 - 4008 + 5008 = 9016, still above 8192.
  EXPECT_EQ(HeapReAlloc(heap, 0, a, 5000), nullptr);  // would exceed: a stays
  EXPECT_EQ(HeapSize(heap, 0, a), 4000u);
  EXPECT_TRUE(HeapFree(heap, 0, b));
  // With b freed, 4008 + 1032 = 5040 fits, which leaves 3152 for HeapCompact to report.
  EXPECT_NE(HeapAlloc(heap, 0, 1024), nullptr);  // room again
  EXPECT_GT(HeapCompact(heap, 0), 0u);
  EXPECT_TRUE(HeapDestroy(heap));  // frees the rest
}

TEST_F(Memory, GrowableHeapGrowsAndZeroes) {
  HANDLE heap = HeapCreate(0, 4096, 0);
  ASSERT_NE(heap, nullptr);
  std::vector<void*> blocks;
  // Allocates 4 MiB in a heap whose initial size is 4096, which works because a maximum of 0 sets
  // no limit.
  for (int i = 0; i < 64; ++i) {
    void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, 64 * 1024);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, 64 * 1024));
    // The pattern marks the old contents, so the reallocation below can be checked at the exact
    // boundary between kept and zeroed bytes.
    std::memset(p, 0xAB, 64 * 1024);
    blocks.push_back(p);
  }
  EXPECT_EQ(kv::LiveHeapBlocks(), heap_ + 64);
  // Grown with zeroes behind the old contents.
  void* p = HeapReAlloc(heap, HEAP_ZERO_MEMORY, blocks[0], 128 * 1024);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[64 * 1024 - 1], 0xAB);
  EXPECT_TRUE(AllZero(static_cast<char*>(p) + 64 * 1024, 64 * 1024));
  EXPECT_EQ(HeapSize(heap, 0, p), 128u * 1024);
  // In place only: a grow that needs a move fails and keeps the block.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, blocks[1], 1 << 20), nullptr);
  // Shrinking needs no move, so it succeeds even with the in-place flag.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, blocks[1], 16), blocks[1]);
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_EQ(kv::LiveHeapBlocks(), heap_);
}

TEST_F(Memory, HeapRefusesForeignPointersAndDeadHeaps) {
  HANDLE heap = HeapCreate(0, 0, 0);
  HANDLE other = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  ASSERT_NE(other, nullptr);
  void* p = HeapAlloc(heap, 0, 8);
  ASSERT_NE(p, nullptr);
  // A block belongs to the heap that made it; another live heap reports a bad parameter, not a bad
  // handle.
  EXPECT_FALSE(HeapFree(other, 0, p));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(HeapSize(other, 0, p), SIZE_T(-1));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_TRUE(HeapValidate(heap, 0, p));
  EXPECT_FALSE(HeapValidate(other, 0, p));
  EXPECT_TRUE(HeapFree(heap, 0, p));
  // The first free removed the block from the heap's map, so the second finds nothing and releases
  // nothing.
  EXPECT_FALSE(HeapFree(heap, 0, p));  // twice
  EXPECT_TRUE(HeapDestroy(other));
  // The handle of a destroyed heap is no longer in the set, so it is refused.
  EXPECT_EQ(HeapAlloc(other, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(HeapDestroy(other));
  // The process heap cannot be destroyed.
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
  EXPECT_TRUE(HeapDestroy(heap));
}

// Does not use the fixture, as these calls allocate no counted blocks.
TEST(MemoryStatus, ReportsPhysicalMemory) {
  MEMORYSTATUS ms{};
  GlobalMemoryStatus(&ms);
  EXPECT_EQ(ms.dwLength, sizeof ms);
  EXPECT_GT(ms.dwTotalPhys, 0u);
  EXPECT_LE(ms.dwAvailPhys, ms.dwTotalPhys);
  EXPECT_LE(ms.dwMemoryLoad, 100u);
  MEMORYSTATUSEX ex{};
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));  // length not set
  ex.dwLength = sizeof ex;
  EXPECT_TRUE(GlobalMemoryStatusEx(&ex));
  // Compares only the total, since available memory can change between the two calls.
  EXPECT_EQ(ex.ullTotalPhys, ms.dwTotalPhys);
}

}  // namespace
