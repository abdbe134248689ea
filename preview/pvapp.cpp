// The preview run: command line, module paths, the main loop and the worker
// thread that runs the preview window module.
#include "preview/pvapp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/modname/kvmodname.h"
#include "platform/memory/kvmemory.h"
#include "platform/modules/kvmodules.h"
#include "platform/profile/kvprofile.h"
#include "platform/registry/kvregistry.h"
#include "platform/sync/kvsync.h"
#include "platform/user/kvuser.h"

PreviewApp* g_previewApp = nullptr;

namespace {

constexpr char kPrinterKey[] = "SOFTWARE\\KAVRO\\PRINTER\\";
// How long the end of a run waits for the worker thread.
constexpr DWORD kWorkerEndLimit = 30000;
constexpr DWORD kPvPagesPerPass = 256;

// Copies a field of at most MAX_PATH - 1 characters; a longer one is
// refused (left empty) rather than cut into another name.
void CopyField(char* to, const char* from, size_t length) {
  to[0] = '\0';
  if (length >= MAX_PATH) return;
  std::memcpy(to, from, length);
  to[length] = '\0';
}

bool IsSeparator(char c) { return c == ',' || c == '\t' || c == '\n'; }

void ModulePath(WORD key, char* path, const char* dataFile) {
  if (!KVGetModuleName(0, key, path, dataFile)) path[0] = '\0';
}

template <typename T>
void Bind(HMODULE module, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(GetProcAddress(module, name));
}

}  // namespace

bool PvLayoutCodeValid(LONG code) {
  return code == 1 || code == 2 || code == 4 || code == -4 || code == -9 || code == -16;
}

PreviewApp::PreviewApp() = default;

PreviewApp::~PreviewApp() { Release(); }

void PreviewApp::ParseArguments(const char* arguments) {
  char* fields[5] = {baseName_, dataFile_, printerName_, nullptr, nullptr};
  char numbers[2][MAX_PATH] = {};
  fields[3] = numbers[0];
  fields[4] = numbers[1];
  for (char* f : fields) f[0] = '\0';
  const char* p = arguments ? arguments : "";
  for (int i = 0; i < 5; ++i) {
    while (*p && IsSeparator(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !IsSeparator(*p)) ++p;
    CopyField(fields[i], start, static_cast<size_t>(p - start));
  }
  flags_ = static_cast<LONG>(std::strtol(numbers[0], nullptr, 10));
  watermarkSupport_ = static_cast<LONG>(std::strtol(numbers[1], nullptr, 10));
}

void PreviewApp::LoadPreviewPaths() {
  const char* data = dataFile_[0] ? dataFile_ : nullptr;
  // The language of the data file's UI resources: the file-name part of the
  // key's path, in decimal.
  LANGID dataLanguage = 0;
  char path[MAX_PATH];
  if (data && KVGetModuleName(0, kKeyLangIDI, path, data)) {
    const char* name = path;
    for (const char* q = path; *q; ++q)
      if (*q == '\\' || *q == '/') name = q + 1;
    dataLanguage = static_cast<LANGID>(std::strtoul(name, nullptr, 10));
  }
  const LANGID user = GetUserDefaultLangID();
  const bool same = PRIMARYLANGID(user) == PRIMARYLANGID(dataLanguage) &&
                    (SUBLANGID(user) == SUBLANGID(dataLanguage) || SUBLANGID(dataLanguage) == 0);
  ModulePath(same ? kKeyUIRESModuleI : kKeyUIRES2ModuleI, uiResourcePath_, data);
  ModulePath(same ? kKeyHelpFile : kKeyHelpFileS, helpFilePath_, data);
  ModulePath(same ? kKeyPreviewUII : kKeyPreviewUI2I, previewWindowPath_, data);
  ModulePath(kKeyPrePrnJobConI, jobControlPath_, data);
  ModulePath(kKeyPrePrnUMRI, modulePaths_.path[0], data);
  ModulePath(kKeyPrePrnIMMDI, modulePaths_.path[1], data);
  modulePaths_.path[2][0] = '\0';
  ModulePath(kKeyUIModuleI, modulePaths_.path[3], data);
  ModulePath(kKeyWaterMarkDialog, watermarkLibraryPath_, data);

  // The watermark file lives in the per-driver files folder.
  watFilePath_[0] = '\0';
  char wat[MAX_PATH];
  if (!data || !KVGetModuleName(0, kKeyWatFileI, wat, data)) return;
  const char* name = wat;
  for (const char* q = wat; *q; ++q)
    if (*q == '\\' || *q == '/') name = q + 1;
  if (!*name) return;
  char driver[256] = {};
  GetPrivateProfileStringA("VersionInformation", "DriverName", "", driver, sizeof(driver), data);
  char keyPath[MAX_PATH + 32];
  std::snprintf(keyPath, sizeof(keyPath), "%s%s", kPrinterKey, driver);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  char folder[257] = {};
  DWORD type = 0, size = 256;
  const bool found = RegQueryValueExA(key, "KVFilesPath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) ==
                         ERROR_SUCCESS &&
                     type == REG_SZ;
  RegCloseKey(key);
  folder[256] = '\0';
  if (!found || !folder[0]) return;
  size_t n = std::strlen(folder);
  // The folder value is kept with its trailing backslash.
  const char* separator = (folder[n - 1] == '\\' || folder[n - 1] == '/') ? "" : "\\";
  const size_t s = std::strlen(separator), f = std::strlen(name);
  if (n + s + f >= MAX_PATH) return;
  std::memcpy(watFilePath_, folder, n);
  std::memcpy(watFilePath_ + n, separator, s);
  std::memcpy(watFilePath_ + n + s, name, f + 1);
}

bool PreviewApp::OpenSharedMemory() {
  void* memory = GlobalAlloc(GPTR, sizeof(PPSMSharedMemory));
  if (!memory) return false;
  // Opened, or made (zeroed) when the spooler side has not reached the job
  // yet; the spooler side then opens what the program made.
  ppsm_ = new (memory) PPSMSharedMemory(baseName_, FALSE, TRUE);
  return true;
}

bool PreviewApp::LoadJobControl(const char* path) {
  if (!path || !path[0]) return false;
  jobControl_ = LoadLibraryA(path);
  if (!jobControl_) return false;
  auto* t = static_cast<JcpFunctionTable*>(GlobalAlloc(GPTR, sizeof(JcpFunctionTable)));
  if (!t) return false;
#define PV_JCP_BIND(name, ordinal, result, parameters) Bind(jobControl_, #name, &t->name);
  KV_JCP_ENTRIES(PV_JCP_BIND)
#undef PV_JCP_BIND
  // Every entry is called unchecked later: a library that lacks one is
  // used as if it had not loaded.
  const void* const* entries = reinterpret_cast<const void* const*>(t);
  for (size_t i = 0; i < sizeof(JcpFunctionTable) / sizeof(void*); ++i)
    if (!entries[i]) {
      GlobalFree(t);
      return false;
    }
  table_ = t;
  return true;
}

// ---------------------------------------------------------------------------
// Shared memory.

bool PreviewApp::ReadPage(DWORD number, PvPage* page) {
  SplPageRecord r{};
  DWORD size = sizeof(r);
  DWORD ok;
  {
    std::lock_guard<std::mutex> lock(ppsmLock_);
    if (!ppsm_) return false;
    ok = ppsm_->PPSMGetLogicalPage(number, &r, &size);
  }
  // Exactly a page record, with a path that ends inside its field.
  if (!ok || r.size != sizeof(r) || !std::memchr(r.path, '\0', sizeof(r.path))) return false;
  page->newBlock = r.newDrvData != 0;
  std::memcpy(page->path, r.path, sizeof(page->path));
  if (!page->path[0]) return true;  // a blank page
  // A page file is named by a full path without parent steps.
  const char* p = page->path;
  const bool drive = ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
                     (p[2] == '\\' || p[2] == '/');
  if (!drive) return false;
  for (const char* q = p + 2; *q; ++q) {
    if (q[0] == '.' && q[1] == '.' && (q[-1] == '\\' || q[-1] == '/') && (q[2] == '\0' || q[2] == '\\' || q[2] == '/'))
      return false;
  }
  return true;
}

bool PreviewApp::ReadDrvData(DWORD number, SplDrvData* block) {
  std::memset(block, 0, sizeof(*block));
  DWORD size = sizeof(*block);
  DWORD ok;
  {
    std::lock_guard<std::mutex> lock(ppsmLock_);
    if (!ppsm_) return false;
    ok = ppsm_->PPSMGetDrvData(number, block, &size);
  }
  return ok && block->size == sizeof(*block);
}

DWORD PreviewApp::PageCount() {
  std::lock_guard<std::mutex> lock(ppsmLock_);
  return ppsm_ ? ppsm_->PPSMGetLogicalPageCount() : 0;
}

LONG PreviewApp::DriverStatus() {
  std::lock_guard<std::mutex> lock(ppsmLock_);
  return ppsm_ ? ppsm_->PPSMGetPreviewDrvStatus() : 0;
}

DWORD PreviewApp::IsLastPage() {
  std::lock_guard<std::mutex> lock(ppsmLock_);
  return ppsm_ ? ppsm_->PPSMGetIsLastPage() : 0;
}

LONG PreviewApp::SetAnswerStatus(LONG status) {
  std::lock_guard<std::mutex> lock(ppsmLock_);
  return ppsm_ ? ppsm_->PPSMSetPreviewUIStatus(status) : 0;
}

// ---------------------------------------------------------------------------
// Handles.

void PreviewApp::AddHandle(JcpHandle* handle) {
  std::lock_guard<std::mutex> lock(handleLock_);
  handles_.push_back(handle);
}

DWORD PreviewApp::HandleCount() {
  std::lock_guard<std::mutex> lock(handleLock_);
  return static_cast<DWORD>(handles_.size());
}

JcpHandle* PreviewApp::Handle(DWORD index) {
  std::lock_guard<std::mutex> lock(handleLock_);
  return index < handles_.size() ? handles_[index] : nullptr;
}

// ---------------------------------------------------------------------------
// The run.

void PreviewApp::AnnounceSheets(DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    ++sheetsAnnounced_;
    if (HWND w = window_.load()) PostMessageA(w, WM_PREVIEW_SHEETS, sheetsAnnounced_, 0);
  }
}

DWORD WINAPI PreviewApp::PreviewThreadProc(LPVOID parameter) {
  auto* app = static_cast<PreviewApp*>(parameter);
  if (app->workerDiscarded_.load()) return kPvThreadEnd;
  HMODULE module = app->previewWindowPath_[0] ? LoadLibraryA(app->previewWindowPath_) : nullptr;
  if (!module) return kPvThreadEnd;
  app->version_.store(0);
  if (auto version = reinterpret_cast<PFN_GetDLLVersion>(GetProcAddress(module, "GetDLLVersion")))
    app->version_.store(version());
  if (auto init = reinterpret_cast<PFN_InitPreview>(GetProcAddress(module, "InitPreview"))) {
    // The table stays valid for the whole life of the thread.
    PreviewCallbacks callbacks = Callbacks();
    app->window_.store(init(0, &callbacks, app->watermarkSupport_));
    if (auto start = reinterpret_cast<PFN_StartPreview>(GetProcAddress(module, "StartPreview"))) start();
  } else if (auto start = reinterpret_cast<PFN_StartPreview>(GetProcAddress(module, "StartPreview"))) {
    start();
  }
  FreeLibrary(module);
  return kPvThreadEnd;
}

void PreviewApp::MainLoop() {
  DWORD exitCode = STILL_ACTIVE;
  DWORD pending = 0;
  bool closing = false, finalPosted = false;
  DWORD passesWithoutWindow = 0;
  auto newest = [&] { return Handle(HandleCount() - 1); };
  auto analyzeEmpty = [&](DWORD calls) {
    DWORD sheet = 0;
    for (DWORD i = 0; i < calls; ++i) sheet = table_->JCPAnalyzePage(newest(), nullptr);
    return sheet;
  };
  while (exitCode == STILL_ACTIVE) {
    if ((flags_ & PVFLAG_RUN) && thread_ && !closing) {
      const LONG status = DriverStatus();
      if (status == PPSM_DRV_CLOSED || status == PPSM_DRV_PRINTING) {
        closing = true;
        if (HWND w = window_.exchange(nullptr)) {
          SendMessageA(w, WM_PREVIEW_CLOSE, 0, 0);
        } else {
          workerDiscarded_.store(true);
          exitCode = kPvThreadEnd;
        }
      }
      if (!closing) {
        const DWORD count = PageCount();
        // A pass takes a bounded number of pages, so that a count that
        // runs ahead of the pages never keeps the loop from its checks.
        DWORD taken = 0;
        while (pagesTaken_ < count && taken++ < kPvPagesPerPass) {
          if (!window_.load()) {
            if (!workerResumed_.exchange(true)) ResumeThread(thread_);
            break;
          }
          ++pagesTaken_;
          ++pending;
          PvPage page;
          if (!ReadPage(pagesTaken_, &page)) continue;
          if (page.newBlock) {
            if (pending > 1 && table_ && HandleCount() > 0 && layoutCode_ > 0) {
              const DWORD slots = static_cast<DWORD>(layoutCode_);
              if (pending <= slots + 1 && analyzeEmpty(slots - pending + 1)) AnnounceSheets(1);
            }
            // The new page begins a sheet of the new block in any case.
            pending = 1;
            if (table_) {
              AddHandle(table_->JCPInit(&modulePaths_));
              SplDrvData block;
              if (ReadDrvData(HandleCount(), &block) && PvLayoutCodeValid(block.layoutCode))
                layoutCode_ = block.layoutCode;
            }
          }
          if (table_ && HandleCount() > 0 && table_->JCPAnalyzePage(newest(), page.path)) {
            AnnounceSheets(layoutCode_ < 0 ? static_cast<DWORD>(-layoutCode_) : 1);
            pending = 0;
          }
        }
      }
      if (!closing && !finalPosted && IsLastPage() && pagesTaken_ >= PageCount() && table_ && HandleCount() > 0 &&
          window_.load()) {
        if (pending && layoutCode_ > static_cast<LONG>(pending) &&
            analyzeEmpty(static_cast<DWORD>(layoutCode_) - pending))
          AnnounceSheets(1);
        // A last sheet that does not complete is not announced, but the
        // window still learns that nothing more will come.
        pending = 0;
        if (HWND w = window_.load()) PostMessageA(w, WM_PREVIEW_SHEETS, PREVIEW_SHEETS_ALL, PREVIEW_SHEETS_ALL);
        finalPosted = true;
      }
    }
    if (exitCode != STILL_ACTIVE) break;
    Sleep(kPvPassMs);
    if (!window_.load() && ++passesWithoutWindow >= kPvPassLimit) {
      workerDiscarded_.store(true);
      exitCode = kPvThreadEnd;
      break;
    }
    if ((flags_ & PVFLAG_RUN) && thread_ && !GetExitCodeThread(thread_, &exitCode)) exitCode = kPvThreadEnd;
  }
}

bool PreviewApp::FinishWorker() {
  if (!thread_) return true;
  // A worker that never ran is let go at once without loading anything.
  workerDiscarded_.store(true);
  if (!workerResumed_.exchange(true)) ResumeThread(thread_);
  const DWORD start = GetTickCount();
  for (;;) {
    if (WaitForSingleObject(thread_, 50) == WAIT_OBJECT_0) return true;
    // A window that came up after the job was closed is told to close.
    if (HWND w = window_.exchange(nullptr)) SendMessageA(w, WM_PREVIEW_CLOSE, 0, 0);
    if (GetTickCount() - start > kWorkerEndLimit) return false;
  }
}

void PreviewApp::Release() {
  if (table_) {
    std::lock_guard<std::mutex> lock(handleLock_);
    for (JcpHandle* h : handles_) table_->JCPFree(h);
    handles_.clear();
  }
  if (table_) GlobalFree(table_);
  table_ = nullptr;
  if (jobControl_) FreeLibrary(jobControl_);
  jobControl_ = nullptr;
  for (PvHandleSet* s : sets_) delete s;
  sets_.clear();
  if (thread_) CloseHandle(thread_);
  thread_ = nullptr;
  if (ppsm_) {
    ppsm_->~PPSMSharedMemory();
    GlobalFree(ppsm_);
    ppsm_ = nullptr;
  }
}

void PreviewApp::InitInstance(const char* arguments) {
  g_previewApp = this;
  pagesTaken_ = sheetsAnnounced_ = 0;
  window_.store(nullptr);
  ParseArguments(arguments);
  LoadPreviewPaths();
  if (!OpenSharedMemory()) return;
  if (!ppsm_->PPSMIsOpen()) {
    // No name, or no objects to be had: nothing to show or answer.
    Release();
    return;
  }
  ppsm_->PPSMHoldPreviewAlive();
  if (flags_ & PVFLAG_RUN) {
    thread_ = CreateThread(nullptr, 0, PreviewThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (thread_) {
      // Without the job control the loop still runs: pages are taken but
      // never analysed.
      LoadJobControl(jobControlPath_);
      MainLoop();
    }
  }
  {
    std::lock_guard<std::mutex> lock(ppsmLock_);
    ppsm_->PPSMReleasePreviewAlive();
  }
  if (!FinishWorker()) {
    // The window module does not end: the process goes without freeing
    // what its thread may still use.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  Release();
}
