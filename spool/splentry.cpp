// The spooler's calls into the job handler: a job is opened, fed with the
// journal stream page by page, finished and released.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <windows.h>
#include <winspool.h>

#include "common/journal/jnldoccheck.h"
#include "contracts/kvout.h"
#include "common/modname/kvmodname.h"
#include "common/regfolders/kvregfolders.h"
#include "spool/spljob.h"
#include "spool/splentry.h"

namespace {

// Takes a print job from the spooler as a handle to one SplJob and carries it from opening to
// release. DrvSplStartDoc gathers job, printer and driver details, picks a temporary folder and
// creates the preview object. DrvSplWritePrinter then expects a document record before page data,
// which goes to the page writer, the output channel or a capture file, depending on the job's
// flags. Settings records run through InitDevmode, which refreshes the layout and driver data kept
// in the job. DrvSplEndDoc closes the streams and waits for the threads, and DrvSplClose frees the
// job only once they have ended.
constexpr char kRegistryBase[] = "SOFTWARE\\KAVRO\\PRINTER\\";
constexpr char kClueKey[] = "SOFTWARE\\KAVRO\\PRINTER\\KVCLUE";

// A wide string as a new zero-filled ANSI copy (the caller frees it).
char* UnicodeToMultiByte(const char16_t* wide) {
  if (!wide) return nullptr;
  // The length -1 makes the count include the ending zero, so an empty string gives n = 1; 0 means
  // that the conversion failed.
  int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  char* s = static_cast<char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(n) + 1));
  if (s) WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide), -1, s, n, nullptr, nullptr);
  return s;
}

// A null pointer or a failed conversion copies the empty string, so callers can hand over optional
// spooler fields such as pDocument unchecked.
void CopyWide(char* out, size_t size, const char16_t* wide) {
  char* s = UnicodeToMultiByte(wide);
  SplCopyString(out, size, s ? s : "");
  if (s) GlobalFree(s);
}

// A level's record through a size query.
BYTE* Query(BOOL (*get)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD), HANDLE printer, DWORD level) {
  // The first call is meant to fail and only report the size. needed stays 0 when the request
  // itself is refused, and the caller then gets null.
  DWORD needed = 0;
  get(printer, level, nullptr, 0, &needed);
  if (needed == 0) return nullptr;
  auto* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
  // The data can grow between the two calls; the second one then fails and the buffer is dropped.
  // A buffer that is returned belongs to the caller, who frees it with GlobalFree.
  if (buffer && !get(printer, level, buffer, needed, &needed)) {
    GlobalFree(buffer);
    return nullptr;
  }
  return buffer;
}

BOOL GetPrinterLevel(HANDLE p, DWORD level, LPBYTE b, DWORD n, LPDWORD needed) {
  return GetPrinterW(p, level, b, n, needed);
}
// The null environment asks for the driver of the current platform; the wrapper hides this extra
// argument from Query.
BOOL GetDriverLevel(HANDLE p, DWORD level, LPBYTE b, DWORD n, LPDWORD needed) {
  return GetPrinterDriverW(p, nullptr, level, b, n, needed);
}

// A folder where temporary files can be made: the test file is deleted.
bool UsableFolder(const char* folder) {
  char probe[MAX_PATH];
  // With a unique number of 0, GetTempFileNameA creates the file as well as naming it, so success
  // proves that the folder exists and can be written.
  if (!folder[0] || GetTempFileNameA(folder, kSplPrefix, 0, probe) == 0) return false;
  DeleteFileA(probe);
  return true;
}

// A folder path from the per-driver key, which every user may write: an
// absolute path with a drive, without "." or ".." parts, short enough for
// our names, and a folder.
bool AcceptableFolder(const char* path) {
  // Counting stops at MAX_PATH, so an unterminated text gives n = 260 and fails the upper limit of
  // 244. The lower limit of 3 is the length of a drive root.
  size_t n = strnlen(path, MAX_PATH);
  return n >= 3 && n <= MAX_PATH - 16 && KVTrustedFolder(path, nullptr);
}

bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

int CompareDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // Packs the date into one number that sorts by calendar: within a year, month 3 day 31 adds 331
  // and month 4 day 1 adds 401. The time of day is left out, so two moments of one day compare as
  // 0.
  uint32_t x = a.wYear * 10000u + a.wMonth * 100u + a.wDay, y = b.wYear * 10000u + b.wMonth * 100u + b.wDay;
  return x < y ? -1 : x > y ? 1 : 0;
}

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return SameDay(a, b) && a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
         a.wMilliseconds == b.wMilliseconds;
}

// The job that GetJobLevel1 reads (Query takes a plain function), set under
// its lock for the one query. (No thread-local: the module may be unloaded.)
std::mutex g_jobQueryLock;
DWORD g_jobQueryId = 0;

BOOL GetJobLevel1(HANDLE p, DWORD level, LPBYTE b, DWORD n, LPDWORD needed) {
  return GetJobW(p, g_jobQueryId, level, b, n, needed);
}

BYTE* QueryJob(SplJob* job) {
  // The lock spans both calls that Query makes, so size and data are read for the same job id even
  // when two jobs start at once.
  std::lock_guard<std::mutex> lock(g_jobQueryLock);
  g_jobQueryId = job->jobId;
  return Query(GetJobLevel1, job->printer, 1);
}

// Fills the job from three queries, each of which may fail alone without stopping the others. The
// strings are copied out before each buffer is freed, because the record's pointers lead into that
// same block.
void ReadJobAndPrinter(SplJob* job) {
  if (BYTE* buffer = QueryJob(job)) {
    auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer);
    job->submitted = info->Submitted;
    // The comparison is exact and minds case. Any other data type leaves the flag unset, which
    // gives dataType 1 at the end instead of 2.
    if (info->pDatatype && std::u16string(reinterpret_cast<const char16_t*>(info->pDatatype)) == u"RAW")
      SetFlag(job, SPLJOB_RAW);
    CopyWide(job->drvData.documentName, sizeof(job->drvData.documentName),
             reinterpret_cast<const char16_t*>(info->pDocument));
    CopyWide(job->drvData.jobPrinterName, sizeof(job->drvData.jobPrinterName),
             reinterpret_cast<const char16_t*>(info->pPrinterName));
    GlobalFree(buffer);
  } else {
    SetFlag(job, SPLJOB_NOJOBINFO);
  }
  if (BYTE* buffer = Query(GetPrinterLevel, job->printer, 2)) {
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    CopyWide(job->drvData.portName, sizeof(job->drvData.portName), reinterpret_cast<const char16_t*>(info->pPortName));
    CopyWide(job->drvData.printerName, sizeof(job->drvData.printerName),
             reinterpret_cast<const char16_t*>(info->pPrinterName));
    char driver[MAX_PATH];
    CopyWide(driver, sizeof(driver), reinterpret_cast<const char16_t*>(info->pDriverName));
    // The driver name is the last part of the key; CompleteStampMarkStruct later cuts the base off
    // again to get the name back.
    std::string key = std::string(kRegistryBase) + driver;
    SplCopyString(job->registryKey, sizeof(job->registryKey), key.c_str());
    GlobalFree(buffer);
  }
  // The data file is always the printer's installed one: it names every
  // module and program the spooler side loads and starts.
  if (BYTE* buffer = Query(GetDriverLevel, job->printer, 2)) {
    auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buffer);
    char path[MAX_PATH + 1];
    CopyWide(path, sizeof(path), reinterpret_cast<const char16_t*>(info->pDataFile));
    if (!SplCopyPath(job->dataFile, sizeof(job->dataFile), path)) job->dataFile[0] = '\0';
    GlobalFree(buffer);
  }
  job->pageHeader.sheetNumber = 1;
  job->pageHeader.tripleSelector = 0;
  job->pageRecord.size = sizeof(SplPageRecord);
  job->drvData.dataType = HasFlag(job, SPLJOB_RAW) ? 2 : 1;
}

bool FindTempDir(SplJob* job) {
  char folder[MAX_PATH];
  DWORD n = GetTempPathA(sizeof(folder), folder);
  // Both folder calls return the needed size when the buffer is too small, so n at or above the
  // buffer size means that no path was stored.
  if (n > 0 && n < sizeof(folder)) {
    if (n > 3 && (folder[n - 1] == '\\' || folder[n - 1] == '/')) folder[n - 1] = '\0';
    if (UsableFolder(folder)) return SplCopyPath(job->tempDir, sizeof(job->tempDir), folder);
  }
  n = GetWindowsDirectoryA(folder, sizeof(folder));
  if (n > 0 && n < sizeof(folder) && UsableFolder(folder))
    return SplCopyPath(job->tempDir, sizeof(job->tempDir), folder);
  return false;
}

// Reads pmFlag, an optional temporary folder and the day of the last erasing from the driver's
// key. baseName and submitted must be filled in beforehand: the first names the job's value, the
// second tells which submission it belongs to.
void HandShake(SplJob* job, HKEY key) {
  // The stored value is two bytes of flag, low byte first, then the 16 bytes of the submission's
  // SYSTEMTIME, 18 in all.
  BYTE value[18];
  DWORD type = 0, size = sizeof(value);
  if (RegQueryValueExA(key, job->baseName, nullptr, &type, value, &size) == ERROR_SUCCESS) {
    // Deleted as soon as it is read, whether or not it matches, so that a value from an earlier
    // job with this id does not linger.
    RegDeleteValueA(key, job->baseName);
    SYSTEMTIME when;
    if (size == sizeof(value)) {
      std::memcpy(&when, value + 2, sizeof(when));
      // The id alone does not tell two submissions apart. With another time the value is ignored
      // and pmFlag stays as it was.
      if (SameTime(when, job->submitted)) job->pmFlag = kv::LoadLE16(value);
    }
  } else {
    // With no value under the job's name, the common PMFlag is taken, cut to 16 bits, and stored
    // together with the submission time.
    DWORD flag = 0;
    size = sizeof(flag);
    if (RegQueryValueExA(key, "PMFlag", nullptr, &type, reinterpret_cast<BYTE*>(&flag), &size) == ERROR_SUCCESS) {
      job->pmFlag = static_cast<uint16_t>(flag);
      kv::StoreLE16(value, job->pmFlag);
      std::memcpy(value + 2, &job->submitted, sizeof(SYSTEMTIME));
      RegSetValueExA(key, job->baseName, 0, type, value, sizeof(value));
    }
  }
  job->drvData.pmFlag = job->pmFlag;

  char folder[MAX_PATH] = {};
  // One byte is held back because a registry string need not be stored with its ending zero.
  size = sizeof(folder) - 1;
  if (RegQueryValueExA(key, "TempFilePath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    folder[sizeof(folder) - 1] = '\0';
    size_t n = std::strlen(folder);
    while (n > 3 && (folder[n - 1] == '\\' || folder[n - 1] == '/')) folder[--n] = '\0';
    // The form is tested first, so the probe file is made only in a folder that passed. A rejected
    // folder is no error: the one from FindTempDir stays in use.
    if (AcceptableFolder(folder) && UsableFolder(folder)) SplCopyPath(job->tempDir, sizeof(job->tempDir), folder);
  }

  SYSTEMTIME last;
  size = sizeof(last);
  // A missing or wrongly sized time is set to this job's submission, and nothing is erased on that
  // occasion.
  if (RegQueryValueExA(key, "LastEraseTime", nullptr, &type, reinterpret_cast<BYTE*>(&last), &size) !=
          ERROR_SUCCESS ||
      size != sizeof(last)) {
    RegSetValueExA(key, "LastEraseTime", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&job->submitted),
                   sizeof(SYSTEMTIME));
  } else {
    int c = CompareDay(last, job->submitted);
    // The stored day is corrected in both directions, also when the clock was set back, but files
    // are erased only if it lies before the submission (c = -1). A second job on the same day
    // finds c = 0 and does neither.
    if (c != 0)
      RegSetValueExA(key, "LastEraseTime", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&job->submitted),
                     sizeof(SYSTEMTIME));
    if (c < 0) {
      EraseOldFiles(job, kSplPrefix);
      EraseOldFiles(job, kPreviewPrefix);
    }
  }
}

// The capture file of the debug mode: a new file inside the temporary
// folder, never one that exists (nor a link).
bool OpenCaptureFile(SplJob* job, const char* value) {
  // name ends up behind the last separator of either kind. Without one, the whole value is the
  // file name and the folder test is skipped.
  const char* name = value;
  for (const char* p = value; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  if (name != value) {
    // The separator itself is left out: in C:\T\a.prn the name starts at offset 5, so the folder
    // is the first 4 characters, C:\T. The comparison ignores case, as Windows paths do.
    std::string folder(value, static_cast<size_t>(name - value - 1));
    if (lstrcmpiA(folder.c_str(), job->tempDir) != 0) return false;
  }
  if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  char path[MAX_PATH];
  if (!AddPath(path, sizeof(path), job->tempDir, name)) return false;
  job->captureFile = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (job->captureFile == INVALID_HANDLE_VALUE) {
    // Null is the mark for no open file elsewhere in the code; SplReleaseJob would try to close an
    // invalid handle that was kept here.
    job->captureFile = nullptr;
    return false;
  }
  return true;
}

void Fatal() { MessageBoxA(nullptr, "Fatal Error", "KAVRO", MB_OK); }

// The object is built by placement new in GlobalAlloc memory, so delete must not be used on it:
// DeletePreview calls the destructor and GlobalFree by hand. An object that reports itself not
// open gives null, like a failed allocation.
PPSMSharedMemory* NewPreview(const char* base) {
  void* memory = GlobalAlloc(GPTR, sizeof(PPSMSharedMemory));
  if (!memory) return nullptr;
  auto* p = new (memory) PPSMSharedMemory(base, TRUE);
  if (!p->PPSMIsOpen()) {
    p->~PPSMSharedMemory();
    GlobalFree(memory);
    return nullptr;
  }
  return p;
}

void DeletePreview(PPSMSharedMemory* p) {
  if (!p) return;
  p->~PPSMSharedMemory();
  GlobalFree(p);
}

}  // namespace

// Undoes whatever part of the opening was reached, which is why each resource is tested first and
// DrvSplStartDoc can call this after a failure at any step. The threads are joined before modules
// and files are taken away, and SplFreeJob comes last because the steps before it read the job.
void SplReleaseJob(SplJob* job) {
  if (!job) return;
  SplJoinThreads(job, 10000);
  if (job->channel && HasFlag(job, SPLJOB_PASSTHROUGH)) {
    // A pass-through job that was not ended.
    auto* c = static_cast<KVOUTCHNL*>(job->channel);
    c->hCapture = nullptr;
  }
  if (job->jobControlModule) FreeLibrary(job->jobControlModule);
  if (job->outputModule) FreeLibrary(job->outputModule);
  job->jobControlModule = job->outputModule = nullptr;
  if (job->meterModule) {
    // The meter is closed before its session ends, and the module is unloaded last, since both
    // function pointers lead into its code.
    if (job->meter && job->PMClose) job->PMClose(job->meterSession, job->meter);
    if (job->meterSession && job->PMTerm) job->PMTerm(job->meterSession);
    FreeLibrary(job->meterModule);
    job->meterModule = nullptr;
  }
  if (job->preview) {
    job->preview->PPSMSetPreviewDrvStatus(PPSM_DRV_CLOSED);
    DeletePreview(job->preview);
    job->preview = nullptr;
  }
  for (SplTagFile* t : {&job->deferredTag, &job->mainTag}) {
    if (t->handle != INVALID_HANDLE_VALUE) {
      // DeleteAllTempFiles is given the tag file while it is still open; the tag file itself can
      // go only after its handle is closed.
      DeleteAllTempFiles(job, t);
      CloseHandle(t->handle);
      t->handle = INVALID_HANDLE_VALUE;
      MyDeleteFile(job, t->path);
    }
  }
  if (HasFlag(job, SPLJOB_LOCALSTAMP)) MyDeleteFile(job, job->savedStamp.path);
  if (job->pageFile) {
    SplDropPageBuffer(job);
    CloseHandle(job->pageFile);
    job->pageFile = nullptr;
  }
  // Whatever else this job made and is still there.
  if (job->created && !HasFlag(job, SPLJOB_KEEPFILES))
    for (const std::string& path : *job->created)
      if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileA(path.c_str());
  if (job->captureFile) CloseHandle(job->captureFile);
  job->captureFile = nullptr;
  SplFreeJob(job);
}

// Opens a job and returns it as the handle that the other entry points cast back. Each failure
// after SplNewJob goes through SplReleaseJob before null is returned. The order matters: HandShake
// needs the key and submission time from ReadJobAndPrinter, and the capture file needs the
// temporary folder.
HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId) {
  SplJob* job = SplNewJob();
  if (!job) return nullptr;
  job->printer = printer;
  job->jobId = jobId;
  ReadJobAndPrinter(job);
  if (!FindTempDir(job)) {
    Fatal();
    SplReleaseJob(job);
    return nullptr;
  }
  // Job id 12 gives KAVROPPEXESMNAME12. The name serves twice, for the registry value in HandShake
  // and for the preview object.
  std::snprintf(job->baseName, sizeof(job->baseName), "KAVROPPEXESMNAME%u", static_cast<unsigned>(jobId));
  HKEY key = nullptr;
  // A missing key or missing rights are no error; the job goes on with its initial flags and the
  // folder already found.
  if (job->registryKey[0] &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, job->registryKey, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
    HandShake(job, key);
    RegCloseKey(key);
  }
  HKEY clue = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClueKey, 0, KEY_READ | KEY_WRITE, &clue) == ERROR_SUCCESS) {
    DWORD mode = 0, type = 0, size = sizeof(mode);
    if (RegQueryValueExA(clue, "KVCLUE", nullptr, &type, reinterpret_cast<BYTE*>(&mode), &size) == ERROR_SUCCESS) {
      // Mode 2 stays set and makes SplReleaseJob leave the job's files in place. Mode 1 turns on
      // capture and is put back to 0 at once, so that later jobs print normally.
      if (mode == 2) SetFlag(job, SPLJOB_KEEPFILES);
      if (mode == 1) {
        SetFlag(job, SPLJOB_CAPTURE);
        DWORD zero = 0;
        RegSetValueExA(clue, "KVCLUE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
        char file[MAX_PATH] = {};
        size = sizeof(file) - 1;
        if (RegQueryValueExA(clue, "KVCLUEFILE", nullptr, &type, reinterpret_cast<BYTE*>(file), &size) ==
            ERROR_SUCCESS) {
          file[sizeof(file) - 1] = '\0';
          // A refused capture file fails the whole opening. The key is closed here because this
          // path leaves before the common close below.
          if (!OpenCaptureFile(job, file)) {
            RegCloseKey(clue);
            SplReleaseJob(job);
            return nullptr;
          }
        }
      }
    }
    RegCloseKey(clue);
  }
  job->preview = NewPreview(job->baseName);
  if (!job->preview) {
    Fatal();
    SplReleaseJob(job);
    return nullptr;
  }
  // A captured job makes no pages that could be previewed, so the status moves on to printing at
  // once.
  if (HasFlag(job, SPLJOB_CAPTURE)) job->preview->PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING);
  return job;
}

namespace {

// The watermark record of a stamp without a path.
void CompleteStampMarkStruct(SplJob* job, JnlDocHeader& header) {
  // Without bit 0x100, or with a path already given, the block stays as it came. The failures
  // further down also just return and leave the path empty.
  if (!(header.Devmode().layoutFlags & 0x100)) return;
  auto* stamp = reinterpret_cast<SplStampBlock*>(&header.Devmode().stampMark);
  if (stamp->path[0]) return;
  HKEY key = nullptr;
  char folder[MAX_PATH] = {};
  DWORD type = 0, size = sizeof(folder) - 1;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, job->registryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  LSTATUS r = RegQueryValueExA(key, "KVFilesPath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return;
  // Every user may write the value: the watermark file is read only from the
  // driver's own files folder.
  char expected[MAX_PATH];
  // Takes the driver name back out of the key: what follows the base is the name. An empty
  // registryKey fails the comparison and ends the search.
  const size_t prefix = std::strlen(kRegistryBase);
  if (std::strncmp(job->registryKey, kRegistryBase, prefix) != 0 ||
      !KVDriverFilesFolder(job->registryKey + prefix, expected) || !KVTrustedFolder(folder, expected))
    return;
  char wat[MAX_PATH];
  if (!KVGetModuleName(0, kKeyWatFileI, wat, job->dataFile)) return;
  char bare[MAX_PATH], path[MAX_PATH];
  if (!RemovePath(bare, sizeof(bare), wat, nullptr) || !AddPath(path, sizeof(path), folder, bare)) return;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  uint8_t head[18];
  DWORD got = 0;
  int16_t index = stamp->index;
  uint8_t recordPath[260];
  // An 18-byte head is followed by records of 810 bytes, with the path at offset 282 in each:
  // index 2 is read at 18 + 1620 + 282 = 1920. The chain stops at the first short read, and a
  // negative index is turned down before it can reach the position.
  bool ok = ReadFile(file, head, sizeof(head), &got, nullptr) && got == sizeof(head) && index >= 0 &&
            SetFilePointer(file, 18 + static_cast<LONG>(index) * 810 + 282, nullptr, FILE_BEGIN) !=
                INVALID_SET_FILE_POINTER &&
            ReadFile(file, recordPath, sizeof(recordPath), &got, nullptr) && got == sizeof(recordPath);
  CloseHandle(file);
  if (!ok) return;
  // With 5 at offset 6 of the head, indexes 0 to 4 get flag 0x2 and index 5 does not.
  if (index < kv::LoadLES16(head + 6)) stamp->flags |= 0x2;
  // The path in the file need not be terminated, so the last of its 260 bytes is made zero before
  // it is used as a string.
  recordPath[sizeof(recordPath) - 1] = 0;
  SplCopyString(stamp->path, sizeof(stamp->path), reinterpret_cast<const char*>(recordPath));
}

// Whether the printer of a document can take a sheet once and print it
// again (driver copies, layout bit 14): an ink-jet printer cannot, its
// output is the plain printer stream, never the framed packets that copies
// are resent from. Its settings never ask for them; a spool file that does
// gets ordinary copies.
bool HoldsSheets(const JnlDocHeader& header) { return header.Devmode().printMethod != 3; }

// Any other mode gives 0, which InitDevmodePrinter turns into layout code 1.
int32_t PosterTiles(int16_t mode) { return mode == -3 ? 16 : mode == -2 ? 9 : mode == -1 ? 4 : 0; }

// Turns one settings record into flags, layout code, tile count and driver data. Only the first
// record sets the lasting flags such as collate, manual duplex and booklet; later ones change the
// layout but not how the job as a whole is run. InitDevmode must have set the copies and the
// reverse flag before, because both are used here.
void InitDevmodePrinter(SplJob* job, JnlDocHeader& header, const uint8_t* privatePart, DWORD privateSize, bool first) {
  CompleteStampMarkStruct(job, header);
  const uint16_t layout = header.Devmode().layoutFlags;
  const uint32_t ex = header.Devmode().exFlags;
  if (first) {
    if (header.dmCollate == 1) SetFlag(job, SPLJOB_COLLATE);
    // InitDevmode has already removed bit 0x4000 when HoldsSheets says no, so the flag needs a
    // fitting printer as well as more than one copy.
    if ((layout & 0x4000) && job->copies > 1) SetFlag(job, SPLJOB_DRVCOPIES);
    if (layout & 0x4) {
      SetFlag(job, SPLJOB_MANUALDUPLEX);
      job->bindingEdge = header.Devmode().bindingEdge;
      job->bindingMargin = static_cast<int16_t>(header.Devmode().bindingMargin);
    }
    if ((layout & 0x8) && header.Devmode().layoutKind == 2) SetFlag(job, SPLJOB_BOOKLET);
    if (ex & 0x100) SetFlag(job, SPLJOB_WAITCONFIRM2);
    if (ex & 0x400) SetFlag(job, SPLJOB_WAITCONFIRM1);
    if (ex & 0x800) SetFlag(job, SPLJOB_NOESTIMATE);
    // An order the text leaves open: two-pass jobs are not reversed.
    if (IsTwoPass(job)) ClearFlag(job, SPLJOB_REVERSE);
  }
  // Starts again from 1, so that a later record without bit 0x8 returns to single pages. Kind 1
  // gives 2 pages, kinds 2 and 3 give 4, and an unknown kind stays at 1.
  job->pagesPerSheet = 1;
  if (layout & 0x8) {
    uint16_t kind = header.Devmode().layoutKind;
    if (kind == 1) job->pagesPerSheet = 2;
    if (kind == 2) {
      job->pagesPerSheet = 4;
      job->bookletOption = header.Devmode().bookletOption;
    }
    if (kind == 3) job->pagesPerSheet = 4;
  }
  // A job that began as a booklet stays one, whatever layout a later record names.
  if (HasFlag(job, SPLJOB_BOOKLET)) {
    job->pagesPerSheet = 4;
    job->bookletOption = header.Devmode().bookletOption;
  }
  // One signed number carries the layout: positive for pages on a sheet, negative for tiles of a
  // page, so poster mode -2 gives -9. The order of the steps decides: a poster overrides the page
  // count, and a booklet overrides both with 2, although its pagesPerSheet is 4.
  int32_t code = static_cast<int32_t>(job->pagesPerSheet);
  if (ex & 0x1) {
    int32_t tiles = PosterTiles(static_cast<int16_t>(header.Devmode().posterMode));
    code = tiles ? -tiles : 1;
  }
  if (HasFlag(job, SPLJOB_BOOKLET)) code = 2;
  job->drvData.layoutCode = code;
  job->layoutCode.store(code);
  const uint32_t mask = header.Devmode().posterTiles;
  if (code > 0) {
    job->tilesPerPage = 1;
  } else {
    // Keeps the lowest bits, one for each tile, and counts those set: code -4 with mask 0x1D
    // leaves 0xD, which is 3 tiles. Shifting a 32-bit number by 32 is undefined, hence the
    // separate case.
    uint32_t m = -code >= 32 ? mask : mask & ((1u << -code) - 1);
    job->tilesPerPage = static_cast<uint32_t>(__builtin_popcount(m));
  }
  job->pageHeader.privateSize = privateSize;
  job->pageHeader.printMask = code > 0 ? 1 : mask;
  job->pageRecord.newDrvData = 1;

  char path[KV_MODULE_PATH_MAX];
  if (KVGetModuleName(0, kKeyJobConModule, path, job->dataFile))
    SplCopyString(job->drvData.jobControlPath, sizeof(job->drvData.jobControlPath), path);
  if (KVGetModuleName(0, kKeyModelNameI, path, job->dataFile)) {
    char bare[MAX_PATH];
    if (RemovePath(bare, sizeof(bare), path, nullptr))
      SplCopyString(job->drvData.modelNameFile, sizeof(job->drvData.modelNameFile), bare);
  }
  job->drvData.copies = job->copies;
  job->drvData.resolutionX = header.Devmode().resolutionX;
  job->drvData.color = header.dmColor == 1 ? 1 : 0;
  DWORD status = 0, total = 0, printed = 0;
  if (GetJobInfo(job->printer, job->jobId, &status, &total, &printed)) job->expectedPages = total + printed;
  job->drvData.reverse = HasFlag(job, SPLJOB_REVERSE) ? 1 : 0;
  job->drvData.secondSideParity = (layout & 0x2000) ? 1 : 0;
  job->drvData.duplexFlags = (HasFlag(job, SPLJOB_MANUALDUPLEX) ? 1 : 0) | (HasFlag(job, SPLJOB_BOOKLET) ? 2 : 0);

  // The size doubles as the mark of a first pass: it is set here, and later records then skip
  // loading the UI module.
  if (job->drvData.size == 0) {
    job->drvData.size = sizeof(SplDrvData);
    bool found = false;
    if (KVGetModuleName(0, kKeyUIModuleI, path, job->dataFile)) {
      if (HMODULE ui = LoadLibraryA(path)) {
        if (auto get = reinterpret_cast<PFN_DRVUIGetJobDataEx>(GetProcAddress(ui, "DRVUIGetJobDataEx"))) {
          // Means that the function exists, not that it succeeded. A call that fails leaves
          // paperId alone and still rules out the fallback below.
          found = true;
          tagDRVUIDATAEX data{};
          data.version = 1;
          SplCopyString(data.dataFile, sizeof data.dataFile, job->dataFile);
          if (get(reinterpret_cast<tagKVDEVMODE*>(const_cast<uint8_t*>(privatePart)), &data)) {
            job->drvData.edgeMode = data.edgeMode;
            job->drvData.watermarkSupport = data.watermarkFlag;
            job->paperId = data.outputPaper;
          }
        }
        FreeLibrary(ui);
      }
    }
    // Without the UI function, the paper id is the 16-bit word at offset 418 of the private part,
    // which therefore needs at least 420 bytes.
    if (!found && privateSize >= 420) job->paperId = kv::LoadLE16(privatePart + 418);
  }
  job->meterOption[0] = header.dmDefaultSource;
  job->meterOption[1] = header.mediaId;
  // Both options go into one word by a single store, so a reader gets a matching pair: 7 and 2
  // give 0x00020007.
  job->meterOptions.store(job->meterOption[0] | (static_cast<uint32_t>(job->meterOption[1]) << 16));
}

// Decides whether a settings record in the middle of a job needs a new segment. Only the fields
// compared here count; for any other difference ProcessDocumentRecord drops the record.
// SPLJOB_LAYOUTCHANGED is set only when the layout differs and the fields tested first do not,
// since those return earlier.
bool IsChangedDevmode(SplJob* job, const JnlDocHeader& header) {
  const JnlDocHeader& old = job->docHeader;
  if (header.dmOrientation != old.dmOrientation || header.dmColor != old.dmColor ||
      header.dmPaperSize != old.dmPaperSize || header.sheetWidth != old.sheetWidth ||
      header.sheetHeight != old.sheetHeight || header.Devmode().resolutionX != old.Devmode().resolutionX ||
      header.Devmode().resolutionY != old.Devmode().resolutionY)
    return true;
  // Puts both layouts on one scale, so that kind 2 and poster mode -2 compare as 2 and -2. Bit 0x8
  // wins when both bits are set.
  auto layoutValue = [](const JnlDocHeader& h) -> int32_t {
    if (h.Devmode().layoutFlags & 0x8) return h.Devmode().layoutKind;
    if (h.Devmode().exFlags & 0x1) return static_cast<int16_t>(h.Devmode().posterMode);
    return 0;
  };
  if (layoutValue(header) == layoutValue(old)) return false;
  SetFlag(job, SPLJOB_LAYOUTCHANGED);
  return true;
}

}  // namespace

// Closes the running segment, then makes the record's settings those of the job and writes them to
// a file. The sheets are counted first because InitDevmodePrinter overwrites the old layout
// numbers. record must hold the head, the header and privateSize bytes, which DocumentRecord makes
// sure of.
BOOL InitDevmode(SplJob* job, const uint8_t* record, DWORD privateSize, bool first) {
  int32_t segment = job->segmentPages.load();
  if (segment != 0) {
    job->segmentPages.store(-1);
    uint32_t pps = job->pagesPerSheet.load() ? job->pagesPerSheet.load() : 1u;
    // At 4 pages a sheet, 5 pages and 3 blanks make (3 + 5) / 4 = 2 sheets; 2 pages as posters of
    // 4 tiles make 8. The division drops a remainder, so the last sheet has to be filled up before
    // this point.
    uint32_t sheets = job->layoutCode.load() < 0 ? static_cast<uint32_t>(segment) * job->tilesPerPage
                                                  : (job->segmentBlanks.load() + static_cast<uint32_t>(segment)) / pps;
    job->sheetsBefore.fetch_add(sheets);
    job->segmentBlanks.store(0);
    job->segmentPages.store(0);
  }
  JnlDocHeader header;
  // The record lies in a byte buffer with no promised alignment, so the header is copied out
  // instead of being read in place.
  std::memcpy(&header, record + kDocRecordHead, sizeof header);
  // The header handed on names the installed data file, whatever the stream says.
  std::memset(header.dataFileName, 0, sizeof header.dataFileName);
  SplCopyString(header.dataFileName, sizeof header.dataFileName, job->dataFile);
  const uint8_t* privatePart = record + kDocRecordHead + sizeof header;
  if (first) {
    // At most 9999, as on every settings road.
    job->copies = kv::jnl::DocCopies(header);
    uint16_t layout = header.Devmode().layoutFlags;
    if (layout & 0x800) SetFlag(job, SPLJOB_REVERSE);
    if (layout & 0x100) SetFlag(job, SPLJOB_STAMP);
    if (layout & 0x200) SetFlag(job, SPLJOB_STAMPFIRST);
  }
  if (header.Devmode().layoutFlags & 0x400) SetFlag(job, SPLJOB_DOCPERCOPY);
  const tagKVPAGEDEVMODE& dm = header.Devmode();
  uint16_t words[3] = {dm.colorManagement, static_cast<WORD>(dm.cmValue362), dm.cmFlags364};
  std::memcpy(job->pageHeader.colorWords, words, sizeof(words));
  std::memcpy(job->pageHeader.colorWords2, words, sizeof(words));
  // The job control is told of no driver copies the printer cannot make.
  if (!HoldsSheets(header)) header.Devmode().layoutFlags &= static_cast<uint16_t>(~0x4000u);
  InitDevmodePrinter(job, header, privatePart, privateSize, first);
  if (!first && IsTwoPass(job)) ClearFlag(job, SPLJOB_REVERSE);
  // Copied after InitDevmodePrinter, which may have filled in the stamp's path.
  std::memcpy(&job->pageHeader.stamp, &header.Devmode().stampMark, sizeof(SplStampBlock));
  job->docHeader = header;
  return SplWriteDevmodeFile(job, header, privatePart, privateSize);
}

namespace {

// Routes a complete record. A start record sets up the document, and a reset before any page is
// treated the same way. A later reset that changes nothing is accepted and dropped; a real change
// first fills up the open sheet and then begins a new segment.
BOOL ProcessDocumentRecord(SplJob* job, const uint8_t* data, DWORD privateSize) {
  if (data[0] == kv::jnl::JNL_STARTDOC) return InitDevmode(job, data, privateSize, true);
  if (job->segmentPages.load() == 0 && job->sheetsBefore.load() == 0) {
    if (job->devmodeFile[0]) {
      MyDeleteFile(job, job->devmodeFile);
      job->devmodeFile[0] = '\0';
    }
    return InitDevmode(job, data, privateSize, true);
  }
  JnlDocHeader header;
  std::memcpy(&header, data + kDocRecordHead, sizeof header);
  if (!IsChangedDevmode(job, header)) return TRUE;
  if (!InsertNullPages(job)) return FALSE;
  // With an odd count in manual duplex, such as 3, an empty page is added, so that the new
  // settings do not begin on the back of a sheet printed with the old ones.
  if (HasFlag(job, SPLJOB_MANUALDUPLEX) && !HasFlag(job, SPLJOB_BOOKLET) && SplCompletedSheets(job) % 2) {
    if (!SplBeginPage(job) || !SplFinishPage(job) || !InsertNullPages(job)) return FALSE;
  }
  // DrvSplStartPage clears the flag, so if it is still set, no page has begun since the last
  // settings file was written and that file can go. Otherwise earlier pages still need it.
  if (HasFlag(job, SPLJOB_NEWDEVMODE) && job->devmodeFile[0]) MyDeleteFile(job, job->devmodeFile);
  if (!InitDevmode(job, data, privateSize, false)) return FALSE;
  SetFlag(job, SPLJOB_NEWDEVMODE);
  return TRUE;
}

// The private part's length is the word at offset 2, rounded up to a multiple of 4: 421 takes 424
// bytes, and 424 stays 424. head must hold at least 4 bytes.
DWORD RecordSize(const uint8_t* head) {
  return kDocRecordHead + sizeof(JnlDocHeader) + ((kv::LoadLE16(head + 2) + 3u) & ~3u);
}

// A start-of-document record outside a page. One that the spooler's buffers
// cut is put together first; nothing past a buffer's end is read.
BOOL DocumentRecord(SplJob* job, const uint8_t* buffer, DWORD count, DWORD* consumed) {
  // A capacity of 0 means that no record is being collected. Fewer bytes than count may be
  // consumed; what follows the record is left for the next call.
  if (job->recordCapacity == 0) {
    if (buffer[0] != kv::jnl::JNL_STARTDOC && buffer[0] != kv::jnl::JNL_RESETDOC) return FALSE;
    // With fewer than 4 bytes the length word is not complete, so only the 4-byte head is
    // collected at first.
    DWORD size = count >= 4 ? RecordSize(buffer) : 4;
    if (count >= 4 && count >= size) {
      *consumed = size;
      return ProcessDocumentRecord(job, buffer, kv::LoadLE16(buffer + 2));
    }
    job->record = static_cast<uint8_t*>(GlobalAlloc(GPTR, size));
    if (!job->record) return FALSE;
    std::memcpy(job->record, buffer, count);
    job->recordLength = count;
    job->recordCapacity = size;
    *consumed = count;
    return TRUE;
  }
  // Takes what is missing and no more: with 1000 needed, 600 held and 900 offered, it takes 400
  // and leaves 500.
  DWORD take = job->recordCapacity - job->recordLength;
  if (take > count) take = count;
  std::memcpy(job->record + job->recordLength, buffer, take);
  job->recordLength += take;
  *consumed = take;
  if (job->recordLength < job->recordCapacity) return TRUE;
  if (job->recordCapacity == 4) {
    // The head is complete: now the whole record's size is known.
    DWORD size = RecordSize(job->record);
    auto* grown = static_cast<uint8_t*>(GlobalAlloc(GPTR, size));
    if (!grown) return FALSE;
    std::memcpy(grown, job->record, 4);
    GlobalFree(job->record);
    job->record = grown;
    job->recordCapacity = size;
    return TRUE;
  }
  // The unrounded length is handed on as privateSize. The buffer is freed and the state set back
  // whether or not this succeeds, so the next record starts afresh.
  BOOL ok = ProcessDocumentRecord(job, job->record, kv::LoadLE16(job->record + 2));
  GlobalFree(job->record);
  job->record = nullptr;
  job->recordLength = job->recordCapacity = 0;
  return ok;
}

}  // namespace

namespace {

// A page file of the spooler side that cannot be made or written: the words
// for the job's status.
std::string PageFileWords(const SplJob* job) {
  return "page " + std::to_string(job->jobPages.load() + 1) + ": its page file cannot be written in " + job->tempDir;
}

// The rest of the job goes to the printer as it comes; `why` says what
// failed.
BOOL SwitchToPassThrough(SplJob* job, const uint8_t* header, std::string* why) {
  if (job->replayThread) {
    // The replay already runs: finish its stream so that it ends, and let
    // it end before the printer gets the pass-through bytes.
    SplDiscardPage(job);
    SplPadDocument(job);
    SplCloseTagStreams(job);
    SplJoinThreads(job, INFINITE);
  }
  // The bytes now go out once and in the order they come, so collating, reversing and repeating no
  // longer apply.
  ClearFlag(job, SPLJOB_COLLATE | SPLJOB_REVERSE | SPLJOB_DRVCOPIES);
  SetFlag(job, SPLJOB_PASSTHROUGH);
  job->copies = 1;
  job->pagesPerSheet = 1;
  if (!LoadKVLibrary(job, why)) return FALSE;
  KVOUTREQ request{};
  request.flags = KVOUTREQ_PRINTER;
  request.hPrinter = job->printer;
  KVOUTCHNL* channel = nullptr;
  auto start = reinterpret_cast<PFN_KVOUTStartPrinter>(job->startPrinter);
  if (!start || start(&request, &channel) <= 0 || !channel) {
    *why = "the output channel to the printer cannot be opened";
    return FALSE;
  }
  job->channel = channel;
  channel->hCapture = nullptr;
  SplDiscardPage(job);
  if (job->devmodeFile[0]) {
    MyDeleteFile(job, job->devmodeFile);
    job->devmodeFile[0] = '\0';
  }
  if (job->preview) job->preview->PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING);
  // The number at offset 4 of the record is the count of data bytes behind it, which
  // DrvSplWritePrinter counts down.
  job->passThroughLeft = kv::LoadLE32(header + 4);
  return TRUE;
}

}  // namespace

// Sorts each buffer by the job's state, and the order of the tests is the rule: capture first,
// then a cancelled job, then a record outside a page, pass-through data and at last page data.
// TRUE with fewer bytes consumed than offered leaves the rest for another call.
BOOL WINAPI DrvSplWritePrinter(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD consumed) {
  auto* job = static_cast<SplJob*>(handle);
  if (!job) return FALSE;
  DWORD ignored = 0;
  if (!consumed) consumed = &ignored;
  *consumed = 0;
  if (count == 0) return TRUE;
  if (!buffer) return FALSE;
  const auto* b = static_cast<const uint8_t*>(buffer);
  if (HasFlag(job, SPLJOB_CAPTURE)) {
    if (!SplWrite(job->captureFile, b, count)) {
      SplMessage(job, SPLMSG_TEMPFILE);
      return FALSE;
    }
    *consumed = count;
    return TRUE;
  }
  // The data is reported as taken but dropped, so that the spooler can run to its end without an
  // error.
  if (HasFlag(job, SPLJOB_CANCELLED)) {
    *consumed = count;
    return TRUE;
  }
  if (!HasFlag(job, SPLJOB_INPAGE)) {
    if (DocumentRecord(job, b, count, consumed)) return TRUE;
    // What the spooler is told, besides the call's FALSE.
    const bool record = job->recordCapacity != 0 || b[0] == kv::jnl::JNL_STARTDOC || b[0] == kv::jnl::JNL_RESETDOC;
    SplFailJob(job, record ? std::string("the document's settings (a start-of-document record) cannot be kept in ") +
                                 job->tempDir
                           : "the job's spool data is damaged: a start-of-document record was expected, not a "
                             "record of kind " +
                                 std::to_string(b[0]));
    return FALSE;
  }
  if (HasFlag(job, SPLJOB_PASSTHROUGH)) {
    auto* channel = static_cast<KVOUTCHNL*>(job->channel);
    // With 300 bytes left and 512 offered, 300 are sent; the other 212 are left for the next call,
    // which looks for a new record there.
    if (job->passThroughLeft > 0) {
      // Never more than the record still holds.
      DWORD n = count < job->passThroughLeft ? count : job->passThroughLeft;
      if (!channel || channel->KVOUTWriteBYTE(channel, b, n) == 0) {
        SplMessage(job, SPLMSG_MODULE);
        SplFailJob(job, "the printer's output refused the job's data");
        return FALSE;
      }
      job->passThroughLeft -= n;
      *consumed = n;
    } else if (count >= 16 && b[0] == kv::jnl::JNL_PASSTHROUGH) {
      job->passThroughLeft = kv::LoadLE32(b + 4);
      *consumed = 16;
    } else {
      *consumed = count;
    }
    return TRUE;
  }
  // The switch needs a buffer of exactly 16 bytes with the right kind and tag, so page data that
  // merely begins with the same byte is not taken for it.
  if (count == 16 && b[0] == kv::jnl::JNL_PASSTHROUGH && std::memcmp(b + 8, kv::jnl::kPassThroughTag, 8) == 0) {
    std::string why;
    if (!SwitchToPassThrough(job, b, &why)) {
      SplMessage(job, SPLMSG_MODULE);
      SplFailJob(job, why);
      return FALSE;
    }
    *consumed = 16;
    return TRUE;
  }
  if (!SplWritePage(job, b, count)) {
    SplMessage(job, SPLMSG_TEMPFILE);
    SplFailJob(job, PageFileWords(job));
    return FALSE;
  }
  *consumed = count;
  return TRUE;
}

BOOL WINAPI DrvSplStartPage(HANDLE handle) {
  auto* job = static_cast<SplJob*>(handle);
  if (!job) return FALSE;
  // Comes before the early returns: a page now uses the newest settings file, and
  // ProcessDocumentRecord must no longer delete it.
  ClearFlag(job, SPLJOB_NEWDEVMODE);
  if (HasFlag(job, SPLJOB_CAPTURE | SPLJOB_CANCELLED)) return TRUE;
  // Pass-through pages need the flag too, because DrvSplWritePrinter takes data outside a page for
  // document records.
  SetFlag(job, SPLJOB_INPAGE);
  if (HasFlag(job, SPLJOB_PASSTHROUGH)) return TRUE;
  if (SplBeginPage(job)) return TRUE;
  SplFailJob(job, PageFileWords(job));
  return FALSE;
}

BOOL WINAPI DrvSplEndPage(HANDLE handle) {
  auto* job = static_cast<SplJob*>(handle);
  if (!job) return FALSE;
  if (HasFlag(job, SPLJOB_CAPTURE | SPLJOB_CANCELLED)) return TRUE;
  ClearFlag(job, SPLJOB_INPAGE);
  if (!HasFlag(job, SPLJOB_PASSTHROUGH) && !SplFinishPage(job)) {
    SplFailJob(job, PageFileWords(job));
    return FALSE;
  }
  AskCancelJob(job);
  // The preview is asked only while no replay runs, and not for a job that has just been found
  // cancelled.
  if (!job->replayThread && !HasFlag(job, SPLJOB_PASSTHROUGH | SPLJOB_CANCELLED)) AskPreviewer(job, FALSE);
  return TRUE;
}

// Ends the stream so that the replay can finish, and then waits for it. Padding comes before the
// last-page mark, the tag streams are closed before the threads are joined, and the pass-through
// channel is ended after that. The job itself stays until DrvSplClose.
void WINAPI DrvSplEndDoc(HANDLE handle) {
  auto* job = static_cast<SplJob*>(handle);
  if (!job) return;
  if (HasFlag(job, SPLJOB_CAPTURE)) {
    if (job->captureFile) CloseHandle(job->captureFile);
    job->captureFile = nullptr;
    return;
  }
  if (HasFlag(job, SPLJOB_INPAGE) && !HasFlag(job, SPLJOB_PASSTHROUGH)) {
    // The spooler stopped the job inside a page (a cancel, or spool data it
    // could not read): that page is not printed, and the job may have been
    // cancelled before this side heard of it.
    SplDiscardPage(job);
    ClearFlag(job, SPLJOB_INPAGE);
    AskCancelJob(job);
  }
  if (!HasFlag(job, SPLJOB_CANCELLED | SPLJOB_PASSTHROUGH) && job->jobPages.load() > 0) {
    BOOL ok = SplPadDocument(job);
    if (job->preview) job->preview->PPSMSetIsLastPage(1);
    if (ok && !job->replayThread) {
      // Wait for the preview's answer; a preview that died or never came
      // does not keep the job.
      job->previewSince = GetTickCount();
      // Asks once a second until the replay has started, the job is cancelled or the preview has
      // answered. If the preview is gone or the time limit has passed, the call with TRUE goes on
      // without its answer.
      while (!job->replayThread && !HasFlag(job, SPLJOB_CANCELLED)) {
        if (AskCancelJob(job) || AskPreviewer(job, FALSE)) break;
        bool gone = job->preview && job->preview->PPSMIsPreviewAbandon();
        bool neverCame = GetTickCount() - job->previewSince > kPreviewStartLimit;
        if (gone || neverCame) {
          AskPreviewer(job, TRUE);
          break;
        }
        Sleep(1000);
      }
    }
    if (ok) ok = SplCloseTagStreams(job);
    // Without its end tag the replay would wait for ever: the job fails.
    if (!ok) SplFailJob(job, std::string("the order of the job's sheets cannot be written in ") + job->tempDir);
  }
  if (!SplJoinThreads(job, INFINITE)) SplMessage(job, SPLMSG_MODULE);
  if (HasFlag(job, SPLJOB_PASSTHROUGH) && job->channel) {
    auto* channel = static_cast<KVOUTCHNL*>(job->channel);
    channel->KVOUTEndPrinter(channel);
    // Cleared so that SplReleaseJob does not touch the channel after its end.
    job->channel = nullptr;
  }
  DWORD status = 0, total = 0, printed = 0;
  if (GetJobInfo(job->printer, job->jobId, &status, &total, &printed) && (status & JOB_STATUS_RESTART)) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, job->registryKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
      BYTE value[18];
      // Stores the flag in the 18-byte form that HandShake reads when the restarted job is opened
      // again, with bit 0x2 cleared: 0x0007 becomes 0x0005.
      kv::StoreLE16(value, static_cast<uint16_t>(job->pmFlag & ~0x2u));
      std::memcpy(value + 2, &job->submitted, sizeof(SYSTEMTIME));
      RegSetValueExA(key, job->baseName, 0, REG_BINARY, value, sizeof(value));
      RegCloseKey(key);
    }
  }
}

void WINAPI DrvSplClose(HANDLE handle) {
  auto* job = static_cast<SplJob*>(handle);
  if (!job) return;
  // DrvSplEndDoc has normally waited without a limit before this; the limit matters for a job that
  // is closed without it.
  if (!SplJoinThreads(job, kCloseJoinLimit)) {
    // A thread that does not end keeps its job: better kept than freed
    // under it.
    SplMessage(job, SPLMSG_MODULE);
    return;
  }
  SplReleaseJob(job);
}

// Leaves the job as it is; its release stays with DrvSplClose.
void WINAPI DrvSplAbort(HANDLE) {}
