// The preview index and the page-file edits: analysing pages as they
// arrive, the watermark and the print mask of the page headers.
#include <cstring>
#include <new>
#include <string>

#include "common/splfiles/splfiles.h"
#include "job/control/jcp.h"
#include "platform/base/kvendian.h"
#include "platform/memory/kvmemory.h"

namespace {

constexpr DWORD kPageHeaderSize = sizeof(SplPageHeader);

// A short read counts as failure, so a partly filled record is not taken as valid.
bool ReadAll(HANDLE f, void* out, DWORD size) {
  DWORD got = 0;
  return ReadFile(f, out, size, &got, nullptr) && got == size;
}
bool WriteAll(HANDLE f, const void* in, DWORD size) {
  DWORD put = 0;
  return WriteFile(f, in, size, &put, nullptr) && put == size;
}

// An open, checked page file with its header.
struct PageFile {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD size = 0;
  SplPageHeader header{};
  PageFile() = default;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  ~PageFile() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  // Opens the file, then reads and checks its header. After a failure the handle may stay open
  // until the destructor closes it, so an object is to be opened once. Files of 4 GB or more are
  // refused through `high`, since sizes are kept in 32 bits.
  bool Open(LPCSTR path, bool write) {
    file = CreateFileA(path, GENERIC_READ | (write ? GENERIC_WRITE : 0), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    size = GetFileSize(file, &high);
    if (size == INVALID_FILE_SIZE || high) return false;
    if (size < kPageHeaderSize || !ReadAll(file, &header, kPageHeaderSize)) return false;
    return JcpPageHeaderValid(header, size);
  }
  bool WriteHeader() {
    return SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && WriteAll(file, &header, kPageHeaderSize);
  }
};

// The directory part of a path, without the last separator.
void DirectoryOf(LPCSTR path, char* out) {
  // For C:\spool\p1.tmp this gives C:\spool. A path without a backslash, or a directory part too
  // long for the buffer, gives an empty string.
  const char* cut = std::strrchr(path, '\\');
  size_t n = cut ? size_t(cut - path) : 0;
  if (n >= MAX_PATH) n = 0;
  std::memcpy(out, path, n);
  out[n] = '\0';
}

// Creates the index file: in the page directory, else the temporary
// directory, else the Windows directory. The magic comes first.
bool CreateIndex(JcpHandle* h) {
  JcpShared* s = h->shared;
  if (s->indexFile != INVALID_HANDLE_VALUE) return true;
  char dirs[3][MAX_PATH] = {};
  std::memcpy(dirs[0], h->pageDirectory, MAX_PATH);
  if (!GetTempPathA(MAX_PATH, dirs[1])) dirs[1][0] = '\0';
  if (!GetWindowsDirectoryA(dirs[2], MAX_PATH)) dirs[2][0] = '\0';
  for (auto& dir : dirs) {
    if (!dir[0]) continue;
    char path[MAX_PATH];
    // With a unique number of 0, GetTempFileNameA creates the file itself, so the failure paths
    // below have to delete it.
    if (!GetTempFileNameA(dir, kPreviewPrefix, 0, path)) continue;
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
      DeleteFileA(path);
      continue;
    }
    if (!WriteAll(f, kSplMagic, kSplMagicSize)) {
      CloseHandle(f);
      DeleteFileA(path);
      continue;
    }
    s->indexFile = f;
    std::memcpy(s->indexPath, path, MAX_PATH);
    return true;
  }
  return false;
}

bool AppendEntry(JcpHandle* h, const JcpIndexEntry& e) {
  HANDLE f = h->shared->indexFile;
  // JcpReadIndex leaves the file position where its read ended, so the end is sought before the
  // entry is written.
  return SetFilePointer(f, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER && WriteAll(f, &e, sizeof e);
}

// The margins and the printed extent across the feed, from the
// printer-interface library's job data; all 0 when it has none.
void LoadJobData(JcpHandle* h) {
  std::memset(h->margins, 0, sizeof h->margins);
  h->edgeOffset = 0;
  // The library reads a whole ink-jet devmode: a shorter private part is
  // not handed to it.
  if (!h->interfaceLibrary[0] || !h->privatePart || h->privateSize < kJcpInkjetDevmodeSize) return;
  HMODULE ui = LoadLibraryA(h->interfaceLibrary);
  if (!ui) return;
  auto* devmode = reinterpret_cast<tagKVDEVMODE*>(h->privatePart);
  const char* dataFile = JcDataFile(h->context);
  // The extended entry is preferred. If it exists but fails, the plain one is not tried and the
  // margins stay 0.
  if (auto ex = reinterpret_cast<PFN_DRVUIGetJobDataEx>(GetProcAddress(ui, "DRVUIGetJobDataEx"))) {
    tagDRVUIDATAEX data{};
    data.version = 1;
    // The record is zeroed and at most one byte less than its room is copied, so the name stays
    // terminated.
    std::memcpy(data.dataFile, dataFile, strnlen(dataFile, sizeof data.dataFile - 1));
    if (ex(devmode, &data)) {
      const LONG margins[4] = {data.left, data.top, data.right, data.bottom};
      for (int i = 0; i < 4; ++i)
        h->margins[i] = static_cast<LONG>(static_cast<int64_t>(margins[i]) + data.trim[i]);
      h->edgeOffset = data.edgeOffset;
    }
  } else if (auto plain = reinterpret_cast<PFN_DRVUIGetJobData>(GetProcAddress(ui, "DRVUIGetJobData"))) {
    tagDRVUIDATA data{};
    std::memcpy(data.dataFile, dataFile, strnlen(dataFile, sizeof data.dataFile - 1));
    if (plain(devmode, &data)) {
      const LONG margins[4] = {data.left, data.top, data.right, data.bottom};
      for (int i = 0; i < 4; ++i) h->margins[i] = margins[i];
    }
  }
  FreeLibrary(ui);
}

// Loads the job settings from the devmode file the first page names.
bool LoadSettings(JcpHandle* h, const PageFile& page) {
  JobContext* c = h->context;
  const size_t n = strnlen(page.header.devmodeFile, sizeof page.header.devmodeFile);
  // The header check admits bare file names, so the devmode file is looked up in the first page's
  // directory. An empty name passes that check and is refused here.
  std::string path = std::string(h->pageDirectory) + "\\" + std::string(page.header.devmodeFile, n);
  if (!n || path.size() >= MAX_PATH) return false;
  const DWORD privateSize = page.header.privateSize;
  if (privateSize > 65536) return false;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  // The devmode file is one of the spooler side's temporary files: the
  // magic, then the document header and the private part.
  char magic[kSplMagicSize];
  kv::jnl::JnlDocHeader header;
  BYTE* priv = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, privateSize + 4));
  bool ok = priv && ReadAll(f, magic, kSplMagicSize) && std::memcmp(magic, kSplMagic, kSplMagicSize) == 0 &&
            ReadAll(f, &header, sizeof header) && (privateSize == 0 || ReadAll(f, priv, privateSize));
  CloseHandle(f);
  if (!ok) {
    GlobalFree(priv);
    return false;
  }
  // Up to here the handle's settings are unchanged, so after a failed load the next page can try
  // again.
  c->docHeader = header;
  GlobalFree(h->privatePart);
  h->privatePart = priv;
  h->privateSize = privateSize;
  const WORD layoutKind = c->docHeader.Devmode().layoutKind;
  // Kinds 1 and 2 give two pages a sheet, kind 3 gives four, the others one. The result is never
  // 0, which JCPAnalyzePage reads as settings not loaded yet.
  h->pagesPerSheet = layoutKind == 1 || layoutKind == 2 ? 2 : layoutKind == 3 ? 4 : 1;
  const LONG poster = static_cast<int16_t>(c->docHeader.Devmode().posterMode);
  h->tileCount = poster == -1 ? 4 : poster == -2 ? 9 : poster == -3 ? 16 : 1;
  c->tileCount = h->tileCount;
  h->orientation = c->docHeader.dmOrientation;
  // The same layout edits as the print path, so that the preview places the
  // slots where they print; a two-page layout shows two pages a sheet even
  // without the N-up bit.
  JcEditLayoutHeader(c);
  // With bit 0x8 set, JcEditLayoutHeader has already swapped the sides for these kinds, and a
  // second swap would undo it.
  if (h->pagesPerSheet == 2 && !(c->docHeader.Devmode().layoutFlags & 0x8)) {
    const DWORD w = c->docHeader.sheetWidth, ht = c->docHeader.sheetHeight;
    c->docHeader.sheetWidth = ht;
    c->docHeader.sheetHeight = w;
  }
  LoadJobData(h);
  return true;
}

}  // namespace

bool JcpPageHeaderValid(const SplPageHeader& header, DWORD fileSize) {
  if (fileSize < kPageHeaderSize || std::memcmp(header.magic, kSplMagic, kSplMagicSize) != 0) return false;
  const size_t n = strnlen(header.devmodeFile, sizeof header.devmodeFile);
  if (n == sizeof header.devmodeFile) return false;
  std::string name(header.devmodeFile, n);
  if (name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") return false;
  return true;
}

// On success the caller owns the array and frees it with delete[]. An index without entries gives
// true with a null array and a count of 0. The entry points below call this under indexLock,
// because the read moves the shared file position.
bool JcpReadIndex(JcpHandle* h, JcpIndexEntry** entries, DWORD* count) {
  *entries = nullptr;
  *count = 0;
  HANDLE f = h->shared->indexFile;
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(f, nullptr);
  if (size == INVALID_FILE_SIZE || size < kSplMagicSize) return false;
  // Integer division drops an incomplete last entry: two entries and 100 bytes more count as 2.
  const DWORD n = (size - kSplMagicSize) / sizeof(JcpIndexEntry);
  if (!n) return true;
  auto* e = new (std::nothrow) JcpIndexEntry[n];
  if (!e) return false;
  if (SetFilePointer(f, kSplMagicSize, nullptr, FILE_BEGIN) != kSplMagicSize || !ReadAll(f, e, n * sizeof *e)) {
    delete[] e;
    return false;
  }
  for (DWORD i = 0; i < n; ++i) e[i].path[MAX_PATH - 1] = '\0';
  *entries = e;
  *count = n;
  return true;
}

// Adds one page and returns the sheet number when that page completes a sheet, otherwise 0; a
// failure also gives 0. With four pages a sheet, three calls return 0 and the fourth returns the
// number. A null path adds no entry but still counts as a page; an empty path adds a blank one.
extern "C" DWORD JCPAnalyzePage(JcpHandle* h, LPCSTR pagePath) {
  if (!h || !h->context) return 0;
  std::lock_guard<std::mutex> lock(h->shared->indexLock);
  if (pagePath) {
    const size_t len = strnlen(pagePath, MAX_PATH);
    if (len == MAX_PATH) return 0;
    JcpIndexEntry entry{};
    entry.sheetNumber = h->lastSheet;
    DWORD tiles = h->tileCount ? h->tileCount : 1;
    if (len) {
      PageFile page;
      // Opened for writing although it is just read here, so a page whose header could not be
      // edited later is refused now.
      if (!page.Open(pagePath, true)) return 0;
      // Directory and stamp come from the first page and are set once, even when its settings then
      // fail to load.
      if (!(h->flags & JCPH_FIRST_PAGE)) {
        DirectoryOf(pagePath, h->pageDirectory);
        std::memcpy(&h->stamp, &page.header.stamp, sizeof h->stamp);
        h->flags |= JCPH_FIRST_PAGE;
      }
      if (!h->pagesPerSheet) {
        if (!LoadSettings(h, page)) return 0;
        tiles = h->tileCount;
      }
      const bool duplex = (h->context->docHeader.Devmode().layoutFlags & 0x4) != 0;
      // In a duplex job, a file that holds nothing but its header is a blank side.
      entry.blank = duplex && page.size == kPageHeaderSize ? 1 : 0;
      h->lastSheet = page.header.sheetNumber;
      entry.sheetNumber = h->lastSheet;
      std::memcpy(entry.path, pagePath, len + 1);
    } else {
      entry.blank = 1;
    }
    if (!CreateIndex(h)) return 0;
    // A poster page gets one entry per tile, with rising sheet numbers and the same path: sheet 5
    // with 4 tiles is entered as 5, 6, 7 and 8. The entries are adjacent, which JCPSetWatermark
    // and PagePrint rely on.
    for (DWORD t = 0; t < tiles; ++t) {
      if (!AppendEntry(h, entry)) return 0;
      ++entry.sheetNumber;
    }
  }
  const DWORD perSheet = h->pagesPerSheet ? h->pagesPerSheet : 1;
  if (++h->pagesInSheet >= perSheet) {
    h->pagesInSheet = 0;
    return h->lastSheet;
  }
  return 0;
}

extern "C" BOOL JCPGetWatermark(JcpHandle* h, JcpWatermark* record) {
  if (!h || !record) return FALSE;
  std::lock_guard<std::mutex> lock(h->shared->indexLock);
  JcpIndexEntry* e;
  DWORD n;
  if (!JcpReadIndex(h, &e, &n)) return FALSE;
  BOOL ok = FALSE;
  for (DWORD i = 0; i < n; ++i) {
    // Blank entries have no file. The first entry with a path speaks for the whole job, and the
    // search ends there even if its file cannot be opened.
    if (!e[i].path[0]) continue;
    PageFile page;
    if (page.Open(e[i].path, false)) {
      const SplStampBlock& s = page.header.stamp;
      // An index of -1 tells the caller that the stamp is off; JCPSetWatermark turns -1 back into
      // a clear flag.
      record->index = page.header.stampFlag ? s.index : int16_t(-1);
      record->kind = s.kind;
      record->type = static_cast<int16_t>(s.flags);
      std::memcpy(record->path, s.path, sizeof record->path);
      record->path[sizeof record->path - 1] = '\0';
      record->fontId = s.fontId;
      record->reserved268 = s.reserved270;
      record->color = s.color;
      record->density = s.density;
      record->rotation = s.rotation;
      record->position = s.position;
      record->size = s.size;
      record->offsetX = s.offsetX;
      record->offsetY = s.offsetY;
      ok = TRUE;
    }
    break;
  }
  delete[] e;
  return ok;
}

extern "C" BOOL JCPSetWatermark(JcpHandle* h, const JcpWatermark* record) {
  if (!h || !record) return FALSE;
  std::lock_guard<std::mutex> lock(h->shared->indexLock);
  JcpIndexEntry* e;
  DWORD n;
  if (!JcpReadIndex(h, &e, &n)) return FALSE;
  BOOL ok = TRUE;
  for (DWORD i = 0; i < n; ++i) {
    if (!e[i].path[0]) continue;
    // Poster tiles of one page share its file: edit it once.
    if (i && std::strcmp(e[i].path, e[i - 1].path) == 0) continue;
    PageFile page;
    if (!page.Open(e[i].path, true)) {
      // One failing page does not stop the rest: the remaining files are still edited, and the
      // call returns FALSE at the end.
      ok = FALSE;
      continue;
    }
    SplStampBlock& s = page.header.stamp;
    s.index = record->index;
    s.kind = record->kind;
    s.flags = static_cast<uint16_t>(record->type);
    std::memcpy(s.path, record->path, sizeof s.path);
    s.path[sizeof s.path - 1] = '\0';
    s.fontId = record->fontId;
    s.reserved270 = record->reserved268;
    s.color = record->color;
    s.density = record->density;
    s.rotation = record->rotation;
    s.position = record->position;
    s.size = record->size;
    s.offsetX = record->offsetX;
    s.offsetY = record->offsetY;
    page.header.stampFlag = record->index == -1 ? 0 : 1;
    if (!page.WriteHeader()) ok = FALSE;
  }
  delete[] e;
  return ok;
}

namespace {

// Reads or edits the print-mask bit of every entry of a sheet: the bit is
// the entry's tile index within its page.
BOOL PagePrint(JcpHandle* h, DWORD sheet, DWORD* print, bool write) {
  std::lock_guard<std::mutex> lock(h->shared->indexLock);
  JcpIndexEntry* e;
  DWORD n;
  if (!JcpReadIndex(h, &e, &n)) return FALSE;
  BOOL ok = FALSE;
  bool failed = false;
  for (DWORD i = 0; i < n; ++i) {
    // More than one page can carry the same sheet number. When reading, the last match decides
    // `print`; when writing, the bit is changed in each match.
    if (e[i].sheetNumber != sheet || !e[i].path[0]) continue;
    // The tile index is counted from the end of the run of equal paths. With 4 tiles, the first
    // entry has 3 after it and gets 4 - 1 - 3 = 0; the last has none and gets 3.
    DWORD following = 0;
    for (DWORD j = i + 1; j < n && std::strcmp(e[j].path, e[i].path) == 0; ++j) ++following;
    const DWORD tiles = h->tileCount ? h->tileCount : 1;
    const DWORD tile = following < tiles ? tiles - 1 - following : 0;
    PageFile page;
    if (!page.Open(e[i].path, write)) {
      failed = true;
      continue;
    }
    // Shifting a 32-bit value by 32 or more is undefined, so a larger index selects no bit.
    const uint32_t bit = tile < 32 ? 1u << tile : 0;
    if (write) {
      page.header.printMask = *print ? page.header.printMask | bit : page.header.printMask & ~bit;
      if (!page.WriteHeader()) {
        failed = true;
        continue;
      }
    } else {
      *print = (page.header.printMask & bit) ? 1 : 0;
    }
    ok = TRUE;
  }
  delete[] e;
  // `ok` means that an entry of the sheet was handled, `failed` that one could not be. Edits
  // already written stay in place when the call returns FALSE.
  return ok && !failed;
}

}  // namespace

extern "C" BOOL JCPGetPagePrint(JcpHandle* h, DWORD sheet, DWORD* print) {
  if (!h || !print) return FALSE;
  return PagePrint(h, sheet, print, false);
}

extern "C" BOOL JCPSetPagePrint(JcpHandle* h, DWORD sheet, DWORD print) {
  if (!h) return FALSE;
  return PagePrint(h, sheet, &print, true);
}

bool JcpCheckPageFile(LPCSTR path) {
  // The destructor closes the file on return, so nothing stays open after the check.
  PageFile page;
  return page.Open(path, false);
}
