// The job object of the spooler side and its temporary file formats.
//
// One SplJob per job, handed to the spooler as the job handle. The spooler
// thread writes pages, tags and counters; the replay and progress threads
// read them, so flags and counters are atomic and the tag streams publish
// their lengths only after the bytes are written.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/ppsm/ppsm.h"
#include "platform/base/kvbase.h"
#include "platform/base/kvendian.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#include "common/journal/jnlformat.h"
#include "common/splfiles/splfiles.h"
#include "contracts/jcentry.h"
#include "contracts/jobdata.h"


// Messages of the message program.
#define SPLMSG_MEMORY 21002
#define SPLMSG_TEMPFILE 21003
#define SPLMSG_MODULE 21004
#define SPLMSG_OUTPUT 21006

// SplJob flags.
#define SPLJOB_CANCELLED 0x1u
#define SPLJOB_KEEPFILES 0x2u
#define SPLJOB_CAPTURE 0x4u
#define SPLJOB_INPAGE 0x8u
#define SPLJOB_COLLATE 0x10u
#define SPLJOB_REVERSE 0x20u
#define SPLJOB_DRVCOPIES 0x40u
#define SPLJOB_DOCPERCOPY 0x80u
#define SPLJOB_PASSTHROUGH 0x100u
#define SPLJOB_RAW 0x200u
#define SPLJOB_NOJOBINFO 0x400u
#define SPLJOB_LOCALSTAMP 0x800u
#define SPLJOB_STAMP 0x8000u
#define SPLJOB_STAMPFIRST 0x10000u
#define SPLJOB_BOOKLET 0x20000u
#define SPLJOB_LAYOUTCHANGED 0x40000u
#define SPLJOB_MANUALDUPLEX 0x80000u
#define SPLJOB_STAMPTAKEN 0x100000u
#define SPLJOB_NEWDEVMODE 0x800000u
#define SPLJOB_WAITCONFIRM2 0x1000000u
#define SPLJOB_DUPLEXCLOSED 0x2000000u
#define SPLJOB_WAITCONFIRM1 0x10000000u
#define SPLJOB_NOESTIMATE 0x20000000u

// Replay tags.
#define RTAG_PAGE 0x01
#define RTAG_CAPTURE 0x02
#define RTAG_CAPTURED 0x03
#define RTAG_REPEATSHEET 0x04
#define RTAG_REPEATJOB 0x05
#define RTAG_SECONDPASS 0xFD
#define RTAG_ENDJOB 0xFE
#define RTAG_ENDSHEET 0xFF

// Tag stream targets of WriteReplayTag.
#define TAG_TARGET_AUTO 0      // main, or deferred in reverse order
#define TAG_TARGET_MAIN 1
#define TAG_TARGET_DEFERRED 2


// The head of a start-of-document record, before its document header.
inline constexpr DWORD kDocRecordHead = 4;
using kv::jnl::JnlDocHeader;

// One tag stream and the bytes written to it. `bytes` is what was written
// (it moves back when a sheet is rewritten); `committed` is the end of the
// last complete tag group, which only grows: readers never go past it.
struct SplTagFile {
  HANDLE handle;
  char path[MAX_PATH];
  std::atomic<uint32_t> bytes;
  std::atomic<uint32_t> committed;
};


typedef DWORD (*PFN_PMInit)(LPCSTR printer, LPCSTR port, DWORD one, DWORD zero);
typedef void (*PFN_PMTerm)(DWORD session);
typedef DWORD (*PFN_PMOpen)(DWORD session, DWORD one, const DWORD* jobId);
typedef void (*PFN_PMClose)(DWORD session, DWORD meter);
typedef void (*PFN_PMSetItem)(DWORD session, DWORD meter, DWORD item, const void* value);
typedef DWORD (*PFN_PMUpdateItem)(DWORD session, DWORD meter, DWORD item, DWORD one);
typedef DWORD (*PFN_PMGetItem)(DWORD session, DWORD meter, DWORD item, void* value, DWORD size, DWORD* got);

struct SplJob {
  HANDLE printer;
  DWORD jobId;
  std::atomic<uint32_t> flags;
  int32_t copies;
  std::atomic<uint32_t> pagesPerSheet;
  std::atomic<uint32_t> tilesPerPage;
  uint16_t bookletOption;
  uint16_t bindingEdge;
  int16_t bindingMargin;
  std::atomic<int32_t> segmentPages;
  std::atomic<uint32_t> jobPages;
  std::atomic<uint32_t> segmentBlanks;
  std::atomic<uint32_t> sheetsBefore;
  std::atomic<uint32_t> sheetsReplayed;
  std::atomic<int32_t> sheetCorrection;
  std::atomic<uint32_t> expectedPages;
  SYSTEMTIME submitted;
  uint32_t passThroughLeft;
  uint16_t pmFlag;
  char baseName[32];
  char registryKey[MAX_PATH];
  char tempDir[MAX_PATH];
  char dataFile[MAX_PATH];
  HMODULE jobControlModule;
  void* jobHandle;
  PFN_JCStartDoc JCStartDoc;
  PFN_JCEndDoc JCEndDoc;
  PFN_JCAbortDoc JCAbortDoc;
  PFN_JCSendPage JCSendPage;
  HMODULE outputModule;
  void* channel;
  void* startPrinter;
  JnlDocHeader docHeader;
  SplPageHeader pageHeader;
  SplPageRecord pageRecord;
  SplDrvData drvData;
  HMODULE meterModule;
  DWORD meterSession;
  DWORD meter;
  PFN_PMInit PMInit;
  PFN_PMTerm PMTerm;
  PFN_PMOpen PMOpen;
  PFN_PMClose PMClose;
  PFN_PMSetItem PMSetItem;
  PFN_PMUpdateItem PMUpdateItem;
  PFN_PMGetItem PMGetItem;
  uint16_t meterOption[2];
  uint16_t paperId;
  PPSMSharedMemory* preview;
  HANDLE captureFile;
  HANDLE pageFile;
  // The page file's bytes not yet written: the queue runner hands the page
  // over in the pieces the application wrote (a few KB each).
  std::vector<uint8_t> pageBuffer;
  char pageFilePath[MAX_PATH];
  char sheetFirstPage[MAX_PATH];
  char devmodeFile[MAX_PATH];
  SplStampBlock savedStamp;
  uint32_t savedStampFlag;
  HANDLE progressThread;
  HANDLE replayThread;
  SplTagFile mainTag;
  SplTagFile deferredTag;
  // Replay thread bookkeeping shared with the spooler thread.
  std::atomic<uint32_t> stopRequested;  // DrvSplClose asks the threads to end
  std::atomic<uint32_t> replayRunning;  // the replay thread has not ended yet
  uint8_t* privatePart;                 // private part of the last devmode (spooler thread)
  uint32_t privateSize;
  HANDLE wake;                          // set when tags are committed or the job must stop
  // The progress thread's own wake, set with `wake`: the replay thread and
  // the progress thread each sleep on an event of their own, as an
  // auto-reset event wakes only one of its waiters.
  HANDLE progressWake;
  std::vector<std::string>* created;    // every temporary file this job made
  std::vector<std::string>* pageNames;  // the page files' bare names, in the order the pages came
  std::mutex createdMu;                 // guards `created` and `pageNames` (spooler and replay thread)
  std::atomic<uint32_t> failed;         // a failure has been told to the spooler (SplFailJob)
  uint8_t* record;                      // a start-of-document record arriving in pieces
  uint32_t recordLength;
  uint32_t recordCapacity;
  DWORD previewSince;                   // tick count when the wait for the preview began
  std::atomic<int32_t> layoutCode;      // drvData.layoutCode, for the replay and progress threads
  std::atomic<uint32_t> meterOptions;   // meterOption[0] | meterOption[1] << 16, for the progress thread
};

// Job flags, read and written whole.
inline bool HasFlag(const SplJob* job, uint32_t bits) { return (job->flags.load() & bits) != 0; }
inline void SetFlag(SplJob* job, uint32_t bits) { job->flags.fetch_or(bits); }
inline void ClearFlag(SplJob* job, uint32_t bits) { job->flags.fetch_and(~bits); }
// A job whose second sides come in a second pass.
inline bool IsTwoPass(const SplJob* job) { return HasFlag(job, SPLJOB_MANUALDUPLEX | SPLJOB_BOOKLET); }

// ---- Allocation (spljob.cpp) ----
SplJob* SplNewJob();
void SplFreeJob(SplJob* job);

// ---- Bounded copies (splfiles.cpp) ----
// Copies and terminates, cutting what does not fit.
void SplCopyString(char* destination, size_t size, const char* source);
// Copies a path; FALSE (and "" in the destination) when it does not fit.
BOOL SplCopyPath(char* destination, size_t size, const char* source);

// ---- Messages (splmsg.cpp) ----
// Starts the message program; 0 when none is named, else WinExec's result.
UINT DispMessage(LPCSTR dataFile, WORD code);
void SplMessage(SplJob* job, WORD code);

// ---- Temporary files (splfiles.cpp) ----
// TRUE when `name` is a bare name of the form the spooler side creates:
// "DSP", hexadecimal digits, an optional "h" (captured pages), ".tmp".
BOOL IsSpoolTempName(const char* name, size_t length);
HANDLE MyCreateTempFile(SplJob* job, LPSTR path, LPCSTR prefix, DWORD access, BOOL writeMagic);
HANDLE MyOpenFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile);
HANDLE MyCreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                           DWORD sizeLow, LPCSTR name);
LPVOID MyMapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL MyUnmapViewOfFile(LPVOID address);
// File name and extension of `path`, with `suffix` inserted before the
// extension; FALSE when it does not fit.
BOOL RemovePath(LPSTR out, size_t size, LPCSTR path, LPCSTR suffix);
// directory + "\" + name; FALSE when it does not fit.
BOOL AddPath(LPSTR out, size_t size, LPCSTR directory, LPCSTR name);
// Joins a name read from a tag stream or page header to tempDir; FALSE when
// the name is not one of ours.
BOOL SplTempPath(const SplJob* job, LPSTR out, const char* name, size_t length);
BOOL MyDeleteFile(SplJob* job, LPCSTR path);
BOOL DeleteAllTempFiles(SplJob* job, SplTagFile* tag);
void EraseOldFiles(SplJob* job, LPCSTR prefix);
// Writes `size` bytes at the file's position; FALSE on any shortfall.
BOOL SplWrite(HANDLE file, const void* data, DWORD size);
// Writes to the open page file through the job's page buffer; SplFlushPage
// writes what the buffer holds, SplDropPageBuffer forgets it (the page file
// is discarded).
BOOL SplWritePage(SplJob* job, const void* data, DWORD size);
BOOL SplFlushPage(SplJob* job);
void SplDropPageBuffer(SplJob* job);
// Writes a devmode file of a start-of-document record; its bare name goes
// into the page header.
BOOL SplWriteDevmodeFile(SplJob* job, const JnlDocHeader& docHeader, const uint8_t* privatePart, DWORD privateSize);

// ---- Tag streams (spltags.cpp) ----
DWORD WriteReplayTag(SplJob* job, const void* bytes, DWORD length, int target, BOOL endsGroup = TRUE);
BOOL SplCreateTagFiles(SplJob* job);
BOOL InsertNullPages(SplJob* job);
BOOL EndPageProc(SplJob* job);
BOOL WriteReplayTag_Repeat(SplJob* job, LPCSTR pageName, int target);
BOOL CreateTag_COLLATE(SplJob* job, int target);
// Reorders a complete booklet sheet; `firstPages` receives the names of the
// first page of its front (main stream) and of its back (deferred stream).
BOOL CreateTag_2PBOOK(SplJob* job, std::string firstPages[2]);
BOOL CreateTag_2PBOOK_ALP(SplJob* job, LPCSTR pageName, int position);
BOOL CreateTag_MANDUP(SplJob* job);
// The page part of DrvSplStartPage and DrvSplEndPage.
BOOL SplBeginPage(SplJob* job);
BOOL SplFinishPage(SplJob* job);
// Closes and deletes the open page file of a page that will not be printed.
void SplDiscardPage(SplJob* job);
// End of document: padding (before the preview's answer) and the rest.
BOOL SplPadDocument(SplJob* job);
BOOL SplCloseTagStreams(SplJob* job);
// Sheets completed so far in the job.
uint32_t SplCompletedSheets(const SplJob* job);
// Posts the page record (and the driver data when it is new) to the preview.
void SplPostPage(SplJob* job, LPCSTR fullPath);
// Remembers a temporary file for the clean-up at close.
void SplRemember(SplJob* job, LPCSTR path);
// Wakes the replay thread.
void SplWake(SplJob* job);

// ---- The job's outcome in the spooler's job status (splstatus.cpp) ----
// Notes a page file as the job's next page.
void SplNotePage(SplJob* job, LPCSTR path);
// "page N" for a page file of the job (N counted from 1 in the order the
// pages came), for the words of a failure.
std::string SplPageWords(SplJob* job, LPCSTR path);
// A failure of the job: its words become the spooler's status of the job
// (JOB_STATUS_ERROR, through SetJobW level 1), unless the status holds a
// failure already (the first one is kept); the job is cancelled, so that
// the replay stops and closes what it opened.
void SplFailJob(SplJob* job, const std::string& words);
// The user cancelled the job at the progress meter or the preview: the
// spooler's job is cancelled too (it then leaves the spooler as cancelled,
// not printed), and so is the replay.
void SplCancelByUser(SplJob* job);

// ---- Entry points and replay (splentry.cpp, splstart.cpp, spljobinfo.cpp, splreplay.cpp) ----
struct KVOUTCHNL;
// Binds the job control and the output channel; `why` (may be null) says
// what could not be bound.
BOOL LoadKVLibrary(SplJob* job, std::string* why = nullptr);
DWORD AskPreviewer(SplJob* job, BOOL force);
DWORD AskCancelJob(SplJob* job);
LONG TransStatusJobToPM(DWORD status);
DWORD CheckPageHeader(SplJob* job);
// Reads the job's status; FALSE when the job cannot be read.
BOOL GetJobInfo(HANDLE printer, DWORD jobId, DWORD* status, DWORD* totalPages, DWORD* pagesPrinted);
// Ends the replay and progress threads: asks, wakes and waits, at most
// `milliseconds` each (INFINITE: until they end).
BOOL SplJoinThreads(SplJob* job, DWORD milliseconds);

// Reads a tag stream up to its committed length; FALSE on a read failure.
void SetPPSMProgress(SplJob* job);
BOOL SplReadTagStream(SplTagFile* tag, uint8_t** bytes, uint32_t* length);
