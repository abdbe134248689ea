// The preview shared memory: the spooler side posts a job's driver data and
// logical pages, its status and the progress; the preview program answers
// print or cancel and holds a liveness mutex while it runs; the job control
// reads the progress-meter status and writes progress.
//
// Objects, all named after the job's base name:
//   <base>          60-byte PPSMHeader
//   <base>_DD<n>    n-th SplDrvData block (n from 1)
//   <base>_PD<n>    n-th SplPageRecord
//   <base>_PRSM     mutex of the preview-UI and driver status words
//   <base>_PMSM     mutex of the progress-meter UI status word
//   <base>_PRAM     held by the preview program for its lifetime
//
// The spooler side and the preview program each create the header and the
// two status mutexes, or open them when the other made them first (the
// program may start before the spooler side reaches the job); a new header
// starts zeroed, one that exists is never cleared. Only the spooler side
// makes blocks, and it refuses block names that already exist (another
// process may not prepare them). Every other user opens what exists. Blocks
// are checked against the size of their section before they are read. The
// spooler side's waits on the other process are bounded by the wait limit;
// the preview program's answer waits until it is written.
#pragma once

#include <cstdint>

#include "platform/base/kvbase.h"
#include "platform/base/kvendian.h"

// Preview-UI status (header offset 12).
#define PPSM_UI_NOANSWER 0
#define PPSM_UI_PRINT 1
#define PPSM_UI_CANCEL 2
#define PPSM_PROCEED (-1)
// Driver status (header offset 16).
#define PPSM_DRV_CLOSED 2
#define PPSM_DRV_PRINTING 3
// Progress-meter UI status (header offset 44).
#define PMUI_RUN 0
#define PMUI_PAUSE 1
#define PMUI_CANCEL 3

struct KV_PACKED PPSMHeader {
  uint32_t reserved0;
  uint32_t reserved4;
  uint32_t drvDataCount;
  int32_t previewUIStatus;
  int32_t driverStatus;
  uint32_t pageCount;
  uint32_t isLastPage;
  int32_t pageProgressDone;
  int32_t pageProgressTotal;
  int32_t bandProgressDone;
  int32_t bandProgressTotal;
  int32_t pmUIStatus;
  int32_t pmUIStatusWritten;
  uint32_t jobStart;
  uint32_t previewCame;  // 1 once the preview program has held "<base>_PRAM"
};
KV_CHECK_SIZE(PPSMHeader, 60);
KV_CHECK_OFFSET(PPSMHeader, drvDataCount, 8);
KV_CHECK_OFFSET(PPSMHeader, pageCount, 20);
KV_CHECK_OFFSET(PPSMHeader, pmUIStatus, 44);
KV_CHECK_OFFSET(PPSMHeader, jobStart, 52);
KV_CHECK_OFFSET(PPSMHeader, previewCame, 56);

// Driver data of one devmode of the job.
struct KV_PACKED SplDrvData {
  uint32_t size;             // 1608
  uint32_t dataType;         // 2 RAW, else 1
  int32_t copies;
  uint32_t resolutionX;
  int32_t layoutCode;        // 1, 2, 4 pages per sheet, or -4, -9, -16 poster tiles
  uint32_t reverse;
  char documentName[260];
  char portName[260];
  char printerName[260];
  char jobPrinterName[260];
  char modelNameFile[260];
  char jobControlPath[260];
  uint32_t duplexFlags;      // bit 0 manual duplex, bit 1 booklet
  uint32_t pmFlag;
  uint32_t color;
  uint32_t secondSideParity;
  int32_t edgeMode;
  int32_t watermarkSupport;
};
KV_CHECK_SIZE(SplDrvData, 1608);
KV_CHECK_OFFSET(SplDrvData, documentName, 24);
KV_CHECK_OFFSET(SplDrvData, portName, 284);
KV_CHECK_OFFSET(SplDrvData, printerName, 544);
KV_CHECK_OFFSET(SplDrvData, jobPrinterName, 804);
KV_CHECK_OFFSET(SplDrvData, modelNameFile, 1064);
KV_CHECK_OFFSET(SplDrvData, jobControlPath, 1324);
KV_CHECK_OFFSET(SplDrvData, duplexFlags, 1584);
KV_CHECK_OFFSET(SplDrvData, secondSideParity, 1596);
KV_CHECK_OFFSET(SplDrvData, watermarkSupport, 1604);

// One logical page: the full path of its page file ("" for a blank page).
struct KV_PACKED SplPageRecord {
  uint32_t size;             // 268
  uint32_t newDrvData;       // 1 on the first page after a new driver-data block
  char path[260];
};
KV_CHECK_SIZE(SplPageRecord, 268);
KV_CHECK_OFFSET(SplPageRecord, path, 8);

class PPSMSharedMemory {
 public:
  // The longest wait on a mutex that the other process may hold (ms).
  static constexpr DWORD kDefaultWaitLimit = 5000;
  // The largest block the writer posts.
  static constexpr DWORD kMaxBlockSize = 65536;

  // creator TRUE: the spooler side, which creates or opens the header and
  // the status mutexes and makes the blocks. FALSE: opens the objects that
  // exist; with createMissing TRUE (the preview program) it creates the
  // header and the status mutexes that do not exist yet. Every method
  // returns 0 when the objects are not open (PPSMIsOpen). A NULL or empty
  // name gives an object on which every method does nothing and returns 0.
  explicit PPSMSharedMemory(LPCSTR baseName, BOOL creator = FALSE, BOOL createMissing = FALSE);
  ~PPSMSharedMemory();
  PPSMSharedMemory(const PPSMSharedMemory&) = delete;
  PPSMSharedMemory& operator=(const PPSMSharedMemory&) = delete;

  // TRUE when the header section is open.
  BOOL PPSMIsOpen() const { return header_ != nullptr; }
  // Bounds the spooler side's waits on the status mutexes (tests shorten it).
  void PPSMSetWaitLimit(DWORD milliseconds) { waitLimit_ = milliseconds; }

  // Clears the header. A new section is zeroed already, so the constructor
  // does not: another process may have opened it and answered by then.
  void PPSMInitialize();

  // Spooler side.
  DWORD PPSMAddDrvData(const void* block);
  DWORD PPSMAddLogicalPage(const void* record);
  LONG PPSMGetPreviewUIStatus();
  LONG PPSMSetPreviewDrvStatus(LONG status);
  DWORD PPSMSetIsLastPage(DWORD flag);
  LONG PPSMSetPMUIStatus(LONG status);
  DWORD PPSMSetJobStart(DWORD flag);
  // 1 when the preview program is gone: it died holding "<base>_PRAM", or it
  // held it once and has let it go (also when it came and went between two
  // calls). 0 while it holds it, and while it has never created it.
  DWORD PPSMIsPreviewAbandon();

  // All sides.
  DWORD PPSMGetIsLastPage();
  void PPSMGetPageProgress(LPPOINT progress);
  void PPSMSetPageProgress(const POINT* progress);
  void PPSMGetBandProgress(LPPOINT progress);
  void PPSMSetBandProgress(const POINT* progress);
  LONG PPSMGetPMUIStatus();

  // Preview program.
  DWORD PPSMGetDrvData(DWORD index, LPVOID buffer, LPDWORD size);
  DWORD PPSMGetLogicalPage(DWORD index, LPVOID buffer, LPDWORD size);
  DWORD PPSMGetLogicalPageCount();
  LONG PPSMSetPreviewUIStatus(LONG status);
  LONG PPSMGetPreviewDrvStatus();
  void PPSMHoldPreviewAlive();
  void PPSMReleasePreviewAlive();

 private:
  PPSMHeader* MapHeader(bool write);
  void UnmapHeader(PPSMHeader* header);
  void FormatName(const char* suffix, DWORD number);
  DWORD AddBlock(const char* kind, size_t countOffset, HANDLE** handles, DWORD* capacity, const void* block);
  DWORD GetBlock(const char* kind, size_t countOffset, DWORD index, LPVOID buffer, LPDWORD size);
  LONG SetStatus(size_t offset, LONG status, size_t otherOffset, HANDLE mutex, DWORD wait);
  LONG TryReadStatus(size_t offset, HANDLE mutex, LONG busy);
  bool Acquire(HANDLE mutex, DWORD milliseconds);
  void ReleaseBlocks(HANDLE* handles, DWORD count);

  char* baseName_ = nullptr;
  HANDLE header_ = nullptr;
  HANDLE* drvDataBlocks_ = nullptr;
  DWORD drvDataCapacity_ = 0;
  DWORD drvDataCount_ = 0;
  HANDLE* pageBlocks_ = nullptr;
  DWORD pageCapacity_ = 0;
  DWORD pageCount_ = 0;
  HANDLE statusMutex_ = nullptr;   // <base>_PRSM
  HANDLE meterMutex_ = nullptr;    // <base>_PMSM
  HANDLE aliveMutex_ = nullptr;    // <base>_PRAM
  bool aliveHeld_ = false;         // this object created and holds it
  bool creator_ = false;
  DWORD waitLimit_ = kDefaultWaitLimit;
  char name_[512] = {};
};
