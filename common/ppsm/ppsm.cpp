// The preview shared memory of a job (see ppsm.h).
#include "common/ppsm/ppsm.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/ipc/kvipc.h"
#include "platform/memory/kvmemory.h"
#include "platform/sync/kvsync.h"

#include <windows.h>

namespace {

// A 32-bit word of the header, shared with other processes.
std::atomic_ref<int32_t> Word(PPSMHeader* header, size_t offset) {
  // atomic_ref needs an aligned word: views start on an allocation boundary and every header field
  // is 4 bytes long, so each offset is a multiple of four. Unsigned fields go through int32_t too,
  // and their readers cast back.
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(reinterpret_cast<char*>(header) + offset));
}

// Offsets let one helper serve several words, and spare the code references to fields of a packed
// struct.
constexpr size_t kDrvDataCount = offsetof(PPSMHeader, drvDataCount);
constexpr size_t kPreviewUIStatus = offsetof(PPSMHeader, previewUIStatus);
constexpr size_t kDriverStatus = offsetof(PPSMHeader, driverStatus);
constexpr size_t kPageCount = offsetof(PPSMHeader, pageCount);
constexpr size_t kIsLastPage = offsetof(PPSMHeader, isLastPage);
constexpr size_t kPageDone = offsetof(PPSMHeader, pageProgressDone);
constexpr size_t kPageTotal = offsetof(PPSMHeader, pageProgressTotal);
constexpr size_t kBandDone = offsetof(PPSMHeader, bandProgressDone);
constexpr size_t kBandTotal = offsetof(PPSMHeader, bandProgressTotal);
constexpr size_t kPMUIStatus = offsetof(PPSMHeader, pmUIStatus);
constexpr size_t kPMUIWritten = offsetof(PPSMHeader, pmUIStatusWritten);
constexpr size_t kJobStart = offsetof(PPSMHeader, jobStart);
constexpr size_t kPreviewCame = offsetof(PPSMHeader, previewCame);

// Clearing the handle makes a second call harmless: the destructor runs this again on handles the
// constructor may have closed already.
void CloseIf(HANDLE* h) {
  if (*h) {
    CloseHandle(*h);
    *h = nullptr;
  }
}

// A named object that must be new: NULL (and the handle closed) when the
// name was taken already.
HANDLE MustBeNew(HANDLE h) {
  // A create call also succeeds on an existing object and tells the difference only through the
  // last error, so it must be read before any other system call.
  if (h && GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS)) {
    CloseHandle(h);
    SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
  }
  return h;
}

}  // namespace

PPSMSharedMemory::PPSMSharedMemory(LPCSTR baseName, BOOL creator, BOOL createMissing) : creator_(creator != FALSE) {
  if (!baseName || !baseName[0]) return;
  size_t length = std::strlen(baseName);
  // The longest name is 400 characters, "_DD" or "_PD", ten digits and the terminator: 414 of the
  // 512 bytes in name_.
  if (length > 400) return;  // leaves room for the suffixes in name_
  baseName_ = static_cast<char*>(GlobalAlloc(GPTR, length + 1));
  if (!baseName_) return;
  std::memcpy(baseName_, baseName, length + 1);

  if (creator_ || createMissing) {
    // Made here, or opened as the other side made them. A new section
    // starts zeroed; one that exists is not cleared: the other side may
    // have answered already.
    FormatName("_PRSM", 0);
    // Created unowned (FALSE), so neither side holds the mutex merely because it came first.
    statusMutex_ = CreateMutexA(nullptr, FALSE, name_);
    FormatName("_PMSM", 0);
    meterMutex_ = CreateMutexA(nullptr, FALSE, name_);
    header_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(PPSMHeader), baseName_);
  } else {
    FormatName("_PRSM", 0);
    statusMutex_ = OpenMutexA(SYNCHRONIZE, FALSE, name_);
    FormatName("_PMSM", 0);
    meterMutex_ = OpenMutexA(SYNCHRONIZE, FALSE, name_);
    header_ = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, baseName_);
  }
  // A section too short for the header gives no view of the header's size.
  PPSMHeader* h = MapHeader(false);
  UnmapHeader(h);
  // All or nothing: with any of the three missing, all are closed. An open header therefore
  // implies both mutexes, and the other methods need only test header_.
  if (!(h && statusMutex_ && meterMutex_)) {
    CloseIf(&header_);
    CloseIf(&statusMutex_);
    CloseIf(&meterMutex_);
  }
}

PPSMSharedMemory::~PPSMSharedMemory() {
  // Closing the handles drops the blocks, but the header lives on while another process has it
  // open. Its counts are set to zero so that such a reader no longer asks for blocks that went
  // with this object.
  if (header_ && creator_) {
    ReleaseBlocks(drvDataBlocks_, drvDataCount_);
    ReleaseBlocks(pageBlocks_, pageCount_);
    if (PPSMHeader* h = MapHeader(true)) {
      Word(h, kDrvDataCount).store(0);
      Word(h, kPageCount).store(0);
      UnmapHeader(h);
    }
  }
  if (drvDataBlocks_) GlobalFree(drvDataBlocks_);
  if (pageBlocks_) GlobalFree(pageBlocks_);
  // Must come before the handle is closed, because closing a handle does not release a mutex that
  // is still held.
  PPSMReleasePreviewAlive();
  CloseIf(&aliveMutex_);
  CloseIf(&header_);
  CloseIf(&statusMutex_);
  CloseIf(&meterMutex_);
  if (baseName_) GlobalFree(baseName_);
}

void PPSMSharedMemory::ReleaseBlocks(HANDLE* handles, DWORD count) {
  for (DWORD i = 0; handles && i < count; ++i)
    if (handles[i]) CloseHandle(handles[i]);
}

// Number 0 means no number, which is free because blocks count from 1: "_PD" with 2 on base JOB
// gives JOB_PD2. Each call overwrites name_, so the name must be used before the next call, and
// two threads must not format names on one object.
void PPSMSharedMemory::FormatName(const char* suffix, DWORD number) {
  if (number)
    std::snprintf(name_, sizeof(name_), "%s%s%u", baseName_, suffix, static_cast<unsigned>(number));
  else
    std::snprintf(name_, sizeof(name_), "%s%s", baseName_, suffix);
}

// Maps a fresh view on each call, or returns null when the header is closed or the mapping fails.
// The caller must hand each non-null view to UnmapHeader.
PPSMHeader* PPSMSharedMemory::MapHeader(bool write) {
  if (!header_) return nullptr;
  return static_cast<PPSMHeader*>(
      MapViewOfFile(header_, write ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, sizeof(PPSMHeader)));
}

void PPSMSharedMemory::UnmapHeader(PPSMHeader* header) {
  if (header) UnmapViewOfFile(header);
}

// An abandoned mutex is owned by the waiter just like a free one, so after true the caller must
// release it. A timeout gives false.
bool PPSMSharedMemory::Acquire(HANDLE mutex, DWORD milliseconds) {
  if (!mutex) return false;
  DWORD r = WaitForSingleObject(mutex, milliseconds);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

// Clears the shared words only. The block counters of this object run on, so after two pages the
// next PPSMAddLogicalPage would store 3.
void PPSMSharedMemory::PPSMInitialize() {
  if (PPSMHeader* h = MapHeader(true)) {
    std::memset(h, 0, sizeof(PPSMHeader));
    UnmapHeader(h);
  }
}

// Copies a block, whose first word is its size in bytes, into a new named section and returns its
// number from 1. On failure it returns 0 and leaves the count alone, so the next attempt uses the
// same number.
DWORD PPSMSharedMemory::AddBlock(const char* kind, size_t countOffset, HANDLE** handles, DWORD* capacity,
                                 const void* block) {
  if (!header_ || !creator_ || !block) return 0;
  DWORD size = kv::LoadLE32(block);
  if (size < sizeof(DWORD) || size > kMaxBlockSize) return 0;
  DWORD* count = countOffset == kDrvDataCount ? &drvDataCount_ : &pageCount_;
  if (*count >= *capacity) {
    // Capacity runs 16, 32, 64 and so on. The old array is freed only after the copy, so a failed
    // allocation loses no handles.
    DWORD grown = *capacity ? *capacity * 2 : 16;
    auto* bigger = static_cast<HANDLE*>(GlobalAlloc(GPTR, grown * sizeof(HANDLE)));
    if (!bigger) return 0;
    if (*handles) {
      std::memcpy(bigger, *handles, *count * sizeof(HANDLE));
      GlobalFree(*handles);
    }
    *handles = bigger;
    *capacity = grown;
  }
  DWORD number = *count + 1;
  FormatName(kind, number);
  // The handle is kept open until the destructor, since a named section disappears with its last
  // handle and a reader may come much later.
  HANDLE section = MustBeNew(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name_));
  if (!section) return 0;
  void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size);
  if (!view) {
    CloseHandle(section);
    return 0;
  }
  std::memcpy(view, block, size);
  UnmapViewOfFile(view);
  PPSMHeader* h = MapHeader(true);
  if (!h) {
    CloseHandle(section);
    return 0;
  }
  (*handles)[*count] = section;
  *count = number;
  // The block is complete before the count announces it.
  Word(h, countOffset).store(static_cast<int32_t>(number), std::memory_order_release);
  UnmapHeader(h);
  return number;
}

DWORD PPSMSharedMemory::PPSMAddDrvData(const void* block) {
  return AddBlock("_DD", kDrvDataCount, &drvDataBlocks_, &drvDataCapacity_, block);
}

DWORD PPSMSharedMemory::PPSMAddLogicalPage(const void* record) {
  return AddBlock("_PD", kPageCount, &pageBlocks_, &pageCapacity_, record);
}

// Copies block number index into the buffer and returns 1, or 0 on failure. The count is checked
// first, then the section is opened by name.
DWORD PPSMSharedMemory::GetBlock(const char* kind, size_t countOffset, DWORD index, LPVOID buffer, LPDWORD size) {
  if (!buffer || !size || !header_) return 0;
  PPSMHeader* h = MapHeader(false);
  if (!h) return 0;
  // Pairs with the release store in AddBlock: a reader that sees count n also sees the complete
  // bytes of block n.
  DWORD count = static_cast<DWORD>(Word(h, countOffset).load(std::memory_order_acquire));
  UnmapHeader(h);
  if (index == 0 || index > count) return 0;
  FormatName(kind, index);
  HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, name_);
  if (!section) return 0;
  DWORD result = 0;
  // The block's first word is its size. A view of that size fails when the
  // block claims more than its section holds.
  DWORD blockSize = 0;
  // The size is unknown until the first word is read, so a 4-byte view comes first. The value is
  // kept in blockSize, and the second view, the buffer check and the copy all use that one
  // reading.
  if (const void* head = MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
    blockSize = kv::LoadLE32(head);
    UnmapViewOfFile(head);
  }
  if (blockSize >= sizeof(DWORD) && blockSize <= kMaxBlockSize) {
    if (const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, blockSize)) {
      // With a buffer of 100 bytes and a block of 1608, the result is 0 and *size becomes 1608, so
      // the caller can retry. Other failures, and success, leave *size as it was.
      if (*size < blockSize) {
        *size = blockSize;
      } else {
        std::memcpy(buffer, view, blockSize);
        result = 1;
      }
      UnmapViewOfFile(view);
    }
  }
  CloseHandle(section);
  return result;
}

DWORD PPSMSharedMemory::PPSMGetDrvData(DWORD index, LPVOID buffer, LPDWORD size) {
  return GetBlock("_DD", kDrvDataCount, index, buffer, size);
}

DWORD PPSMSharedMemory::PPSMGetLogicalPage(DWORD index, LPVOID buffer, LPDWORD size) {
  return GetBlock("_PD", kPageCount, index, buffer, size);
}

DWORD PPSMSharedMemory::PPSMGetLogicalPageCount() {
  PPSMHeader* h = MapHeader(false);
  if (!h) return 0;
  DWORD count = static_cast<DWORD>(Word(h, kPageCount).load(std::memory_order_acquire));
  UnmapHeader(h);
  return count;
}

// Stores a status and puts PPSM_PROCEED in the partner word under one lock, so TryReadStatus
// cannot run between the two stores. Setting the driver status to 3 leaves driver 3 and preview UI
// -1. The result is the previous status, but also 0 when the mutex was not obtained in time and
// nothing was written.
LONG PPSMSharedMemory::SetStatus(size_t offset, LONG status, size_t otherOffset, HANDLE mutex, DWORD wait) {
  if (!header_ || !Acquire(mutex, wait)) return 0;
  LONG previous = 0;
  if (PPSMHeader* h = MapHeader(true)) {
    previous = Word(h, offset).load();
    Word(h, offset).store(status);
    Word(h, otherOffset).store(PPSM_PROCEED);
    UnmapHeader(h);
  }
  ReleaseMutex(mutex);
  return previous;
}

// Never waits, so it suits polling: a mutex held elsewhere gives the caller's busy value at once.
LONG PPSMSharedMemory::TryReadStatus(size_t offset, HANDLE mutex, LONG busy) {
  if (!header_) return 0;
  if (!Acquire(mutex, 0)) return busy;
  LONG value = 0;
  if (PPSMHeader* h = MapHeader(false)) {
    value = Word(h, offset).load();
    UnmapHeader(h);
  }
  ReleaseMutex(mutex);
  return value;
}

// Busy reads as 0, the same as PPSM_UI_NOANSWER, so a polling caller simply asks again.
LONG PPSMSharedMemory::PPSMGetPreviewUIStatus() { return TryReadStatus(kPreviewUIStatus, statusMutex_, 0); }

LONG PPSMSharedMemory::PPSMSetPreviewDrvStatus(LONG status) {
  return SetStatus(kDriverStatus, status, kPreviewUIStatus, statusMutex_, waitLimit_);
}

// The user's answer is never dropped: the spooler side holds the mutex only
// for a word's change, and a side that died holding it leaves it abandoned.
LONG PPSMSharedMemory::PPSMSetPreviewUIStatus(LONG status) {
  return SetStatus(kPreviewUIStatus, status, kDriverStatus, statusMutex_, INFINITE);
}

LONG PPSMSharedMemory::PPSMGetPreviewDrvStatus() { return TryReadStatus(kDriverStatus, statusMutex_, 0); }

LONG PPSMSharedMemory::PPSMGetPMUIStatus() {
  if (!header_) return 0;
  // Busy is -1 here because 0 is PMUI_RUN and would pass for a real state.
  return TryReadStatus(kPMUIStatus, meterMutex_, -1);
}

LONG PPSMSharedMemory::PPSMSetPMUIStatus(LONG status) {
  // The partner word is the meter's own, so this leaves the preview UI and driver statuses
  // untouched.
  return SetStatus(kPMUIStatus, status, kPMUIWritten, meterMutex_, waitLimit_);
}

DWORD PPSMSharedMemory::PPSMGetIsLastPage() {
  PPSMHeader* h = MapHeader(false);
  if (!h) return 0;
  DWORD v = static_cast<DWORD>(Word(h, kIsLastPage).load());
  UnmapHeader(h);
  return v;
}

DWORD PPSMSharedMemory::PPSMSetIsLastPage(DWORD flag) {
  PPSMHeader* h = MapHeader(true);
  if (!h) return 0;
  // A single atomic exchange stores the flag and fetches the old one, so no mutex is needed.
  DWORD previous = static_cast<DWORD>(Word(h, kIsLastPage).exchange(static_cast<int32_t>(flag)));
  UnmapHeader(h);
  return previous;
}

DWORD PPSMSharedMemory::PPSMSetJobStart(DWORD flag) {
  PPSMHeader* h = MapHeader(true);
  if (!h) return 0;
  DWORD previous = static_cast<DWORD>(Word(h, kJobStart).exchange(static_cast<int32_t>(flag)));
  UnmapHeader(h);
  return previous;
}

void PPSMSharedMemory::PPSMGetPageProgress(LPPOINT progress) {
  if (!progress) return;
  // Zeroed first, so a caller gets 0 of 0 rather than stale values when the header cannot be
  // mapped.
  progress->x = progress->y = 0;
  if (PPSMHeader* h = MapHeader(false)) {
    progress->x = Word(h, kPageDone).load();
    progress->y = Word(h, kPageTotal).load();
    UnmapHeader(h);
  }
}

void PPSMSharedMemory::PPSMSetPageProgress(const POINT* progress) {
  if (!progress) return;
  if (PPSMHeader* h = MapHeader(true)) {
    Word(h, kPageDone).store(progress->x);
    Word(h, kPageTotal).store(progress->y);
    UnmapHeader(h);
  }
}

void PPSMSharedMemory::PPSMGetBandProgress(LPPOINT progress) {
  if (!progress) return;
  progress->x = progress->y = 0;
  if (PPSMHeader* h = MapHeader(false)) {
    progress->x = Word(h, kBandDone).load();
    progress->y = Word(h, kBandTotal).load();
    UnmapHeader(h);
  }
}

void PPSMSharedMemory::PPSMSetBandProgress(const POINT* progress) {
  if (!progress) return;
  if (PPSMHeader* h = MapHeader(true)) {
    Word(h, kBandDone).store(progress->x);
    Word(h, kBandTotal).store(progress->y);
    UnmapHeader(h);
  }
}

// The opened handle is cached in aliveMutex_. It keeps the mutex in existence after the preview
// program exits, so later calls can still test it.
DWORD PPSMSharedMemory::PPSMIsPreviewAbandon() {
  if (!header_ || !baseName_) return 0;
  if (!aliveMutex_) {
    FormatName("_PRAM", 0);
    aliveMutex_ = OpenMutexA(SYNCHRONIZE, FALSE, name_);
    if (!aliveMutex_) {
      // Not started yet, or it held the mutex and let it go before this side
      // ever opened it (the mutex is gone with its last handle).
      DWORD came = 0;
      if (PPSMHeader* h = MapHeader(false)) {
        came = Word(h, kPreviewCame).load() ? 1 : 0;
        UnmapHeader(h);
      }
      return came;
    }
  }
  // A zero wait only probes: a timeout means the mutex is held, so the program is alive. When the
  // probe does get the mutex, it is given back so that a preview program started later can take
  // it.
  DWORD r = WaitForSingleObject(aliveMutex_, 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    // Died holding it, or let it go: either way nobody answers any more.
    ReleaseMutex(aliveMutex_);
    return 1;
  }
  return 0;
}

void PPSMSharedMemory::PPSMHoldPreviewAlive() {
  if (!header_ || aliveHeld_) return;
  FormatName("_PRAM", 0);
  HANDLE h = CreateMutexA(nullptr, TRUE, name_);
  if (!h) return;
  // Asking for initial ownership has no effect on a mutex that exists already, for instance
  // because the spooler side has it open. It must then be acquired, without waiting; if another
  // holds it, this object does not.
  if (GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS) && !Acquire(h, 0)) {
    CloseHandle(h);
    return;
  }
  // Drops a handle that PPSMIsPreviewAbandon may have cached on this object.
  CloseIf(&aliveMutex_);
  aliveMutex_ = h;
  aliveHeld_ = true;
  // Marked after the mutex is held: whoever finds the mark and no mutex
  // knows the program came and went.
  if (PPSMHeader* header = MapHeader(true)) {
    Word(header, kPreviewCame).store(1);
    UnmapHeader(header);
  }
}

// Does nothing when not held, so the destructor may call it unconditionally. A mutex belongs to a
// thread, so call this on the thread that called PPSMHoldPreviewAlive. The previewCame mark stays
// set, which still tells the spooler side that the program has been there.
void PPSMSharedMemory::PPSMReleasePreviewAlive() {
  if (!aliveHeld_) return;
  ReleaseMutex(aliveMutex_);
  CloseIf(&aliveMutex_);
  aliveHeld_ = false;
}
