// kvpview: shows one print job in the preview window before it prints.
//
// The program follows the logical pages that the spooler side posts in the
// job's preview shared memory, has each analysed by the job control's
// preview interface, runs the preview window module on a worker thread and
// announces sheets to the window. The window reads and renders through the
// callback table (pvcallbacks.h) and gives the user's answer; the main loop
// never answers itself.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <windows.h>

#include "common/ppsm/ppsm.h"
#include "contracts/jcentry.h"
#include "contracts/pvcallbacks.h"

// Flags of the command line.
#define PVFLAG_RUN 0x2
// Exit code of the worker thread, and the loop's own end mark.
inline constexpr DWORD kPvThreadEnd = static_cast<DWORD>(-260);
// Passes without a window before the preview gives up (six hours).
inline constexpr DWORD kPvPassLimit = 108000;
inline constexpr DWORD kPvPassMs = 200;

// The job control's preview interface, bound by name.
struct JcpFunctionTable {
#define PV_JCP_FIELD(name, ordinal, result, parameters) PFN_##name name;
  KV_JCP_ENTRIES(PV_JCP_FIELD)
#undef PV_JCP_FIELD
};

struct PvHandleSet {
  std::vector<JcpHandle*> handles;
};

// A logical page as the spooler side posted it, checked.
struct PvPage {
  bool newBlock = false;
  char path[MAX_PATH] = {};
};

class PreviewApp {
 public:
  PreviewApp();
  ~PreviewApp();
  PreviewApp(const PreviewApp&) = delete;
  PreviewApp& operator=(const PreviewApp&) = delete;

  // Runs the whole preview for one argument string (five fields separated
  // by commas, tabs or line feeds); returns when the preview is over.
  void InitInstance(const char* arguments);

  // The parts of a run, also used on their own by the tests.
  void ParseArguments(const char* arguments);
  void LoadPreviewPaths();
  bool OpenSharedMemory();
  // Loads the job-control library and binds the table (false: no table).
  bool LoadJobControl(const char* path);
  void Release();

  // Shared memory, under the object's lock (both threads use it).
  bool ReadPage(DWORD number, PvPage* page);
  bool ReadDrvData(DWORD number, SplDrvData* block);
  DWORD PageCount();
  LONG DriverStatus();
  DWORD IsLastPage();
  LONG SetAnswerStatus(LONG status);

  // The program's handles (appended by the main thread, read by both).
  void AddHandle(JcpHandle* handle);
  DWORD HandleCount();
  JcpHandle* Handle(DWORD index);

  // The index (from 0) of the driver-data block that covers a sheet, -1
  // when none does.
  LONG GetSheetHandleIndex(DWORD sheet);

  // Handle sets of the window module.
  PvHandleSet* NewHandleSet();
  bool KnownSet(PvHandleSet* set);
  void ForgetSet(PvHandleSet* set);
  bool EnsureHandleSet(PvHandleSet* set);
  void FreeHandleSetHandles(PvHandleSet* set);

  static const PreviewCallbacks& Callbacks();

  // The state of the run.
  PPSMSharedMemory* ppsm_ = nullptr;
  char uiResourcePath_[MAX_PATH] = {};
  char printerName_[MAX_PATH] = {};
  char baseName_[MAX_PATH] = {};
  char previewWindowPath_[MAX_PATH] = {};
  char jobControlPath_[MAX_PATH] = {};
  char dataFile_[MAX_PATH] = {};
  JcpModulePaths modulePaths_ = {};
  char watFilePath_[MAX_PATH] = {};
  char watermarkLibraryPath_[MAX_PATH] = {};
  char helpFilePath_[MAX_PATH] = {};
  LONG flags_ = 0;
  LONG watermarkSupport_ = 0;
  std::atomic<DWORD> version_{0};
  std::atomic<HWND> window_{nullptr};
  HANDLE thread_ = nullptr;
  HMODULE jobControl_ = nullptr;
  JcpFunctionTable* table_ = nullptr;
  DWORD pagesTaken_ = 0;
  DWORD sheetsAnnounced_ = 0;
  LONG layoutCode_ = 1;

 private:
  static DWORD WINAPI PreviewThreadProc(LPVOID parameter);
  void MainLoop();
  void AnnounceSheets(DWORD count);
  // Ends the worker: wakes one that never ran, tells a window that showed
  // up late to close, and waits (bounded). False when it is still running.
  bool FinishWorker();

  std::mutex ppsmLock_;
  std::mutex handleLock_;
  std::vector<JcpHandle*> handles_;
  std::vector<PvHandleSet*> sets_;  // worker thread only
  std::atomic<bool> workerResumed_{false};
  std::atomic<bool> workerDiscarded_{false};
};

// The one preview run of the process, which the callbacks serve.
extern PreviewApp* g_previewApp;

// A layout code the spooler side writes: 1, 2 or 4 pages per sheet, or a
// poster of 4, 9 or 16 tiles.
bool PvLayoutCodeValid(LONG code);
