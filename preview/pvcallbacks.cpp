// The callback table of the preview window module: sheet numbers become
// job-control handles, and the calls reach the preview interface of the job
// control or the shared memory. Every entry runs on the worker thread.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/base/kvendian.h"
#include "platform/files/kvfiles.h"
#include "platform/memory/kvmemory.h"
#include "preview/pvapp.h"

namespace {

// The watermark file: an 18-byte header, then 810-byte records.
constexpr DWORD kWatHeaderSize = 18;

// Holds null while no run exists, so the entries below test the result, or go through SheetHandle,
// which does, before they use it.
PreviewApp* App() { return g_previewApp; }

// The handle of a sheet: the program's own, or the set's entry when a set is
// given (which is completed first). NULL when there is none.
JcpHandle* SheetHandle(PvHandleSet* set, DWORD sheet, bool useSet, LONG* indexOut = nullptr) {
  // The index found for a sheet is the position of its driver-data block, and the program's
  // handles and a set's duplicates share that order. The index is checked against HandleCount
  // because a block can be readable before its handle has been added; the sheet then counts as
  // having none.
  PreviewApp* app = App();
  if (!app || !app->table_) return nullptr;
  const LONG index = app->GetSheetHandleIndex(sheet);
  if (index < 0 || static_cast<DWORD>(index) >= app->HandleCount()) return nullptr;
  if (indexOut) *indexOut = index;
  if (useSet && set) {
    // KnownSet comes first because it only compares addresses, so a stale pointer is turned down
    // before EnsureHandleSet reads through it. A failed completion fails the lookup even when the
    // wanted entry already exists.
    if (!app->KnownSet(set) || !app->EnsureHandleSet(set)) return nullptr;
    return static_cast<size_t>(index) < set->handles.size() ? set->handles[static_cast<size_t>(index)] : nullptr;
  }
  return app->Handle(static_cast<DWORD>(index));
}

bool CopyDrvData(DWORD number, LPVOID buffer) {
  PreviewApp* app = App();
  if (!app || !buffer) return false;
  // Works on a local copy, so the copies correction below never reaches the shared memory, and the
  // buffer stays untouched when the read fails. The buffer must hold a whole SplDrvData, as no
  // size is passed in.
  SplDrvData block;
  if (!app->ReadDrvData(number, &block)) return false;
  if (block.copies == 0) block.copies = 1;
  std::memcpy(buffer, &block, sizeof(block));
  return true;
}

// Reads the records of the watermark file; the caller frees them. The
// counts are taken only as far as the file holds records.
BYTE* ReadWatRecords(const char* path, DWORD* count) {
  *count = 0;
  if (!path || !path[0]) return nullptr;
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  BYTE header[kWatHeaderSize];
  DWORD got = 0;
  BYTE* records = nullptr;
  const DWORD fileSize = GetFileSize(f, nullptr);
  if (fileSize != INVALID_FILE_SIZE && ReadFile(f, header, sizeof(header), &got, nullptr) && got == sizeof(header)) {
    // The two header counts are added in 64 bits so that their sum can't wrap. With counts of 3
    // and 2 in a file of 3258 bytes, 5 records are wanted but (3258 - 18) / 810 = 4 are present,
    // so 4 are read. This bound also keeps the byte count of the read within a DWORD.
    const uint64_t wanted = uint64_t{kv::LoadLE32(header + 6)} + kv::LoadLE32(header + 10);
    const uint64_t present = fileSize >= kWatHeaderSize ? (fileSize - kWatHeaderSize) / PV_WATERSET_SIZE : 0;
    const DWORD n = static_cast<DWORD>(std::min(wanted, present));
    if (n > 0) records = static_cast<BYTE*>(GlobalAlloc(GPTR, SIZE_T{n} * PV_WATERSET_SIZE));
    if (records) {
      // A short read drops the whole buffer, so a non-null result goes together with a count above
      // zero. The buffer comes from GlobalAlloc and has to be released with GlobalFree.
      if (ReadFile(f, records, n * PV_WATERSET_SIZE, &got, nullptr) && got == n * PV_WATERSET_SIZE) {
        *count = n;
      } else {
        GlobalFree(records);
        records = nullptr;
      }
    }
  }
  CloseHandle(f);
  return records;
}

// Translates the position code of a watermark record to the job control's numbering: code 2 gives
// 5 and code 4 gives 6. Codes of 10 and above fall back to 1.
int16_t WatermarkPosition(uint16_t code) {
  static constexpr int16_t kMap[10] = {0, 1, 5, 2, 6, 7, 3, 8, 4, 9};
  return code < 10 ? kMap[code] : 1;
}

// ---------------------------------------------------------------------------
// The entries.

LONG PvSetAnswer(PvHandleSet*, LONG answer) {
  PreviewApp* app = App();
  if (!app) return 0;
  // Only 0 and 1 change the shared status; another value leaves it alone and still returns 1.
  if (answer == 0) return app->SetAnswerStatus(PPSM_UI_CANCEL);
  if (answer == 1) return app->SetAnswerStatus(PPSM_UI_PRINT);
  return 1;
}

BOOL PvGetPaths(PvHandleSet*, LPSTR paths) {
  PreviewApp* app = App();
  if (!app || !paths) return 0;
  // The buffer is four consecutive slots of MAX_PATH bytes, and the window has to read them in
  // this order. The full arrays are copied, so the caller must supply all four slots however short
  // the paths are.
  std::memcpy(paths, app->watFilePath_, MAX_PATH);
  std::memcpy(paths + MAX_PATH, app->watermarkLibraryPath_, MAX_PATH);
  std::memcpy(paths + 2 * MAX_PATH, app->uiResourcePath_, MAX_PATH);
  std::memcpy(paths + 3 * MAX_PATH, app->helpFilePath_, MAX_PATH);
  return 1;
}

// Driver-data blocks are numbered from 1, so this is the block in force at the start of the job,
// whatever sheet is on show.
BOOL PvGetDriverData(PvHandleSet*, LPVOID buffer) { return CopyDrvData(1, buffer) ? 1 : 0; }

BOOL PvGetPageData(PvHandleSet* set, DWORD sheet, LONG* record) {
  if (!record) return 0;
  JcpHandle* h = SheetHandle(set, sheet, true);
  if (!h) return 0;
  // Filled locally first, so a failed call leaves the caller's record as it was.
  LONG data[PV_PAGEDATA_WORDS] = {};
  if (!App()->table_->JCPGetPageData(h, sheet, data)) return 0;
  // Words 4 and 5 arrive as distances back from the extents in words 0 and 1 and leave as
  // positions. With an extent of 5000 and a distance of 200, word 4 becomes 4800.
  data[4] = data[0] - data[4];
  data[5] = data[1] - data[5];
  std::memcpy(record, data, sizeof(data));
  return 1;
}

BOOL PvSetPagePrint(PvHandleSet* set, DWORD sheet, DWORD print) {
  // Looks up the program's own handle even when a set is given, so the print choice isn't made on
  // the set's duplicates.
  JcpHandle* h = SheetHandle(set, sheet, false);
  return h && App()->table_->JCPSetPagePrint(h, sheet, print) ? 1 : 0;
}

LONG PvGetObjectCount(PvHandleSet* set, DWORD sheet) {
  JcpHandle* h = SheetHandle(set, sheet, false);
  return h ? App()->table_->JCPGetObjectCount(h, sheet) : 0;
}

BOOL PvGetObjectList(PvHandleSet* set, DWORD sheet, DWORD* count, DWORD* list) {
  if (!count || !list) return 0;
  JcpHandle* h = SheetHandle(set, sheet, false);
  if (!h || !App()->table_->JCPGetObjectList(h, sheet, list)) return 0;
  *count = 0;
  return 1;
}

BOOL PvGetPageRect(PvHandleSet* set, DWORD sheet, DWORD, DWORD, LONG* rect) {
  if (!rect) return 0;
  JcpHandle* h = SheetHandle(set, sheet, false);
  LONG data[PV_PAGEDATA_WORDS] = {};
  if (!h || !App()->table_->JCPGetPageData(h, sheet, data)) return 0;
  // A leading 1, then the same rectangle twice as left, top, right, bottom. Extents of 5000 by
  // 7000 with 100 in words 2 and 3 and 200 in words 4 and 5 give 1, then 100, 100, 4800, 6800 two
  // times.
  const LONG r[PV_PAGERECT_WORDS] = {1,       data[2], data[3],           data[0] - data[4], data[1] - data[5],
                                     data[2], data[3], data[0] - data[4], data[1] - data[5]};
  std::memcpy(rect, r, sizeof(r));
  return 1;
}

LONG PvReserved(PvHandleSet*) { return 0; }

BOOL PvGetWatermark(PvHandleSet* set, LPVOID waterset) {
  if (!waterset) return 0;
  // Sheet 1 stands for the whole job here, so the call fails until that sheet has a handle.
  JcpHandle* h = SheetHandle(set, 1, false);
  if (!h) return 0;
  JcpWatermark mark{};
  if (!App()->table_->JCPGetWatermark(h, &mark)) return 0;
  // Having no mark is a success that leaves the waterset unwritten, so the caller should fill it
  // with defaults beforehand.
  if (mark.index == -1 || !mark.path[0]) return 1;
  DWORD count = 0;
  if (BYTE* records = ReadWatRecords(App()->watFilePath_, &count)) {
    // A mark whose index lies beyond the file's records leaves the record.
    if (mark.index >= 0 && static_cast<DWORD>(mark.index) < count)
      std::memcpy(waterset, records + size_t(mark.index) * PV_WATERSET_SIZE, PV_WATERSET_SIZE);
    GlobalFree(records);
  }
  return 1;
}

BOOL PvSetWatermark(PvHandleSet*, LPCVOID waterset) {
  PreviewApp* app = App();
  if (!app || !app->table_ || !waterset) return 0;
  const auto* w = static_cast<const BYTE*>(waterset);
  JcpWatermark mark{};
  // The cast to a signed 16-bit value turns 0xFFFF into -1, which means no watermark. In that case
  // the other fields stay zero and the mark is still sent to the handles, replacing what they had.
  mark.index = static_cast<int16_t>(kv::LoadLE16(w));
  if (mark.index != -1) {
    // The field at offset 2 wins over the one at offset 6: non-zero there gives type 2, otherwise
    // non-zero at 6 gives type 0, and both zero give type 4.
    mark.type = kv::LoadLE32(w + 2) ? 2 : kv::LoadLE32(w + 6) ? 0 : 4;
    std::memcpy(mark.path, w + 282, sizeof(mark.path));
    // The copied bytes may fill the field completely, so the last one is forced to a terminator.
    mark.path[sizeof(mark.path) - 1] = '\0';
    // The byte at 276 ends up highest and the one at 278 lowest: 0x11, 0x22, 0x33 become 0x112233.
    mark.color = uint32_t{w[278]} | uint32_t{w[277]} << 8 | uint32_t{w[276]} << 16;
    mark.density = static_cast<int16_t>(kv::LoadLE16(w + 280));
    mark.position = WatermarkPosition(kv::LoadLE16(w + 90));
    mark.size = static_cast<int16_t>(kv::LoadLE16(w + 266));
    mark.offsetX = static_cast<int16_t>(kv::LoadLE32(w + 94));
    mark.offsetY = static_cast<int16_t>(kv::LoadLE32(w + 98));
  }
  // The mark goes to every program handle present now. Duplicates held by handle sets are not
  // visited, and neither are handles added after the count was taken.
  const DWORD n = app->HandleCount();
  for (DWORD i = 0; i < n; ++i)
    if (JcpHandle* h = app->Handle(i)) app->table_->JCPSetWatermark(h, &mark);
  return 1;
}

BOOL PvRenderRect(PvHandleSet* set, DWORD sheet, DWORD reserved, const JcpRenderTarget* target, LONG left,
                             LONG top, LONG right, LONG bottom, LONG scale) {
  if (!target) return 0;
  JcpHandle* h = SheetHandle(set, sheet, false);
  // The scale arrives in ten-thousandths: 10000 becomes 1.0 and 2500 becomes 0.25.
  return h && App()->table_->JCPRenderRect(h, sheet, target, reserved, left, top, right, bottom,
                                           static_cast<float>(scale) * 0.0001f)
             ? 1
             : 0;
}

BOOL PvCreateHandleSet(PvHandleSet*, PvHandleSet** created) {
  PreviewApp* app = App();
  if (!created) return 0;
  *created = nullptr;
  if (!app || !app->table_) return 0;
  PvHandleSet* s = app->NewHandleSet();
  if (!s) return 0;
  // A set is handed out only when complete. On failure, the duplicates made so far are freed
  // before ForgetSet deletes the object that lists them.
  if (!app->EnsureHandleSet(s)) {
    app->FreeHandleSetHandles(s);
    app->ForgetSet(s);
    return 0;
  }
  *created = s;
  return 1;
}

BOOL PvFreeHandleSet(PvHandleSet* set) {
  PreviewApp* app = App();
  // A null or unknown set is ignored and still reported as success, so freeing the same set twice
  // does nothing the second time.
  if (app && set && app->KnownSet(set)) {
    app->FreeHandleSetHandles(set);
    app->ForgetSet(set);
  }
  return 1;
}

// Calls `each` for every handle index met while walking the sheets from 1,
// once per run of equal indexes; stops at the first sheet without one.
template <typename F>
void WalkSheetHandles(PreviewApp* app, F each) {
  const DWORD pages = app->PageCount();
  LONG previous = -1;
  for (DWORD sheet = 1; sheet <= pages; ++sheet) {
    const LONG index = app->GetSheetHandleIndex(sheet);
    if (index < 0) return;
    // Comparing with the previous index alone is enough, since block indexes don't fall as sheet
    // numbers rise. Sheets with indexes 0, 0, 1, 1 lead to one call for 0 and one for 1.
    if (index == previous) continue;
    previous = index;
    // A true result from the callback ends the walk; an index whose handle hasn't been added yet
    // is passed over.
    if (static_cast<DWORD>(index) < app->HandleCount() && each(static_cast<DWORD>(index))) return;
  }
}

void PvCancelRender(PvHandleSet* set) {
  PreviewApp* app = App();
  // A null set means the program's own handles, while an unknown set cancels nothing.
  if (!app || !app->table_ || (set && !app->KnownSet(set))) return;
  WalkSheetHandles(app, [&](DWORD index) {
    JcpHandle* h = nullptr;
    if (!set) h = app->Handle(index);
    else if (index < set->handles.size()) h = set->handles[index];
    if (h) app->table_->JCPCancelRender(h);
    return false;
  });
}

BOOL PvIsRendering(PvHandleSet*, DWORD* progress) {
  PreviewApp* app = App();
  if (!app || !app->table_ || !progress) return 0;
  BOOL busy = 0;
  WalkSheetHandles(app, [&](DWORD index) {
    JcpHandle* h = app->Handle(index);
    // A handle is busy while its two progress words differ. The walk stops at the first busy one,
    // so the caller's progress then belongs to that handle. The set argument isn't consulted.
    if (h && app->table_->JCPGetRenderProgress(h, progress) && progress[0] != progress[1]) busy = 1;
    return busy != 0;
  });
  return busy;
}

BOOL PvGetPageDriverData(PvHandleSet* set, DWORD sheet, LPVOID buffer) {
  if (!buffer) return 0;
  LONG index = -1;
  if (!SheetHandle(set, sheet, false, &index)) return 0;
  // Handle indexes count from 0 and blocks from 1, so index 0 reads block 1.
  return CopyDrvData(static_cast<DWORD>(index) + 1, buffer) ? 1 : 0;
}

BOOL PvRenderRectEx(PvHandleSet* set, DWORD sheet, DWORD reserved, const JcpRenderTarget* target, LONG left,
                               LONG top, LONG right, LONG bottom, LONG scale, DWORD wholePoster) {
  if (!target) return 0;
  // Unlike PvRenderRect, this renders with the set's own duplicate when a set is given, completing
  // the set first if handles were added since.
  JcpHandle* h = SheetHandle(set, sheet, true);
  return h && App()->table_->JCPRenderRectEx(h, sheet, target, reserved, left, top, right, bottom,
                                             static_cast<float>(scale) * 0.0001f, wholePoster)
             ? 1
             : 0;
}

// These checks pin each entry to the exact function type of the contract, so a signature changed
// on one side only stops the build here.
static_assert(std::is_same_v<decltype(&PvSetAnswer), PFN_PvSetAnswer>);
static_assert(std::is_same_v<decltype(&PvGetPaths), PFN_PvGetPaths>);
static_assert(std::is_same_v<decltype(&PvGetDriverData), PFN_PvGetDriverData>);
static_assert(std::is_same_v<decltype(&PvGetPageData), PFN_PvGetPageData>);
static_assert(std::is_same_v<decltype(&PvSetPagePrint), PFN_PvSetPagePrint>);
static_assert(std::is_same_v<decltype(&PvGetObjectCount), PFN_PvGetObjectCount>);
static_assert(std::is_same_v<decltype(&PvGetObjectList), PFN_PvGetObjectList>);
static_assert(std::is_same_v<decltype(&PvGetPageRect), PFN_PvGetPageRect>);
static_assert(std::is_same_v<decltype(&PvReserved), PFN_PvReserved>);
static_assert(std::is_same_v<decltype(&PvGetWatermark), PFN_PvGetWatermark>);
static_assert(std::is_same_v<decltype(&PvSetWatermark), PFN_PvSetWatermark>);
static_assert(std::is_same_v<decltype(&PvRenderRect), PFN_PvRenderRect>);
static_assert(std::is_same_v<decltype(&PvCreateHandleSet), PFN_PvCreateHandleSet>);
static_assert(std::is_same_v<decltype(&PvFreeHandleSet), PFN_PvFreeHandleSet>);
static_assert(std::is_same_v<decltype(&PvCancelRender), PFN_PvCancelRender>);
static_assert(std::is_same_v<decltype(&PvIsRendering), PFN_PvIsRendering>);
static_assert(std::is_same_v<decltype(&PvGetPageDriverData), PFN_PvGetPageDriverData>);
static_assert(std::is_same_v<decltype(&PvRenderRectEx), PFN_PvRenderRectEx>);

}  // namespace

const PreviewCallbacks& PreviewApp::Callbacks() {
  // The initialiser is positional and must follow the field order of PreviewCallbacks; the first
  // field is left null here. Being static, the table stays valid for as long as the module may
  // hold its address.
  static const PreviewCallbacks table = {
      nullptr,        &PvSetAnswer,       &PvGetPaths,       &PvGetDriverData, &PvGetPageData,
      &PvSetPagePrint, &PvGetObjectCount, &PvGetObjectList,  &PvGetPageRect,   &PvReserved,
      &PvGetWatermark, &PvSetWatermark,   &PvRenderRect,     &PvCreateHandleSet, &PvFreeHandleSet,
      &PvCancelRender, &PvIsRendering,    &PvGetPageDriverData, &PvRenderRectEx};
  return table;
}

// ---------------------------------------------------------------------------
// Sheets and handle sets.

LONG PreviewApp::GetSheetHandleIndex(DWORD sheet) {
  if (sheet == 0) return -1;
  // Replays the job from page 1 on each call, counting sheets until the wanted one is covered.
  // Take two pages per sheet, five pages and a new block at page 4: pages 1-2 and 3 make sheets 1
  // and 2 of block 1, pages 4-5 make sheet 3 of block 2. Sheet 2 thus gives index 0, sheet 3 gives
  // 1 and sheet 4 gives -1.
  int64_t sheets = 0;
  DWORD block = 0, cursor = 1;
  // Starts true so that block 1 is loaded before any page is looked at; the newBlock mark of page
  // 1 itself is never read.
  bool due = true;
  LONG code = 0;
  for (;;) {
    if (due) {
      ++block;
      SplDrvData d;
      if (!ReadDrvData(block, &d) || !PvLayoutCodeValid(d.layoutCode)) return -1;
      code = d.layoutCode;
      due = false;
    }
    const DWORD groupPages = code > 0 ? static_cast<DWORD>(code) : 1;
    // A positive code puts that many pages on one sheet, a negative one spreads one page over
    // several: 4 takes four pages for one sheet, -4 takes one page for four sheets.
    sheets += code > 0 ? 1 : -code;
    // The rest of this group and the first page of the next one.
    for (DWORD i = 0; i < groupPages; ++i) {
      PvPage page;
      // No further page can be read, so the sheets counted so far, including a partly filled last
      // one, are all there are at this moment. The same sheet may get an index later, once more
      // pages are posted.
      if (!ReadPage(cursor + 1, &page)) return static_cast<int64_t>(sheet) > sheets ? -1 : static_cast<LONG>(block - 1);
      ++cursor;
      // A new block ends the group early, as pages of different blocks don't share a sheet. With
      // four pages per sheet and a new block at page 3, pages 1 and 2 have sheet 1 to themselves.
      if (page.newBlock) {
        due = true;
        break;
      }
    }
    if (sheets >= static_cast<int64_t>(sheet)) return static_cast<LONG>(block - 1);
  }
}

PvHandleSet* PreviewApp::NewHandleSet() {
  auto* s = new (std::nothrow) PvHandleSet;
  // Registration is what makes KnownSet accept the pointer; the object belongs to sets_ until
  // ForgetSet deletes it.
  if (s) sets_.push_back(s);
  return s;
}

bool PreviewApp::KnownSet(PvHandleSet* set) { return std::find(sets_.begin(), sets_.end(), set) != sets_.end(); }

void PreviewApp::ForgetSet(PvHandleSet* set) {
  auto it = std::find(sets_.begin(), sets_.end(), set);
  if (it == sets_.end()) return;
  // Deletes only the set object. Its duplicated handles must have gone through
  // FreeHandleSetHandles before, or nothing refers to them any more.
  sets_.erase(it);
  delete set;
}

bool PreviewApp::EnsureHandleSet(PvHandleSet* set) {
  if (!table_ || !set) return false;
  const DWORD n = HandleCount();
  // Starts at the set's present size, so existing duplicates are kept: with 2 of 5 present, only
  // indexes 2 to 4 are duplicated. This relies on the program's handles being appended and never
  // reordered. After a failure the copies already made stay, and the next call resumes behind
  // them.
  for (DWORD i = static_cast<DWORD>(set->handles.size()); i < n; ++i) {
    JcpHandle* copy = nullptr;
    if (!table_->JCPDuplicateHandle(Handle(i), &copy) || !copy) return false;
    set->handles.push_back(copy);
  }
  return true;
}

void PreviewApp::FreeHandleSetHandles(PvHandleSet* set) {
  if (!table_ || !set) return;
  for (JcpHandle* h : set->handles) table_->JCPFree(h);
  // Emptying the list keeps a second call from freeing the same handles again.
  set->handles.clear();
}
