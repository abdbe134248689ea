// Loading and freeing of the model data files (DAT, CFG, UCF).
#include <cstdio>
#include <cstring>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"

// Loads a printer model's data into one tagUIInstanceInfo and releases it again. Get_DatFileLib
// finds the three paths, then reads the DAT, the CFG and the UCF in that order, because the CFG
// header sets how many user slots exist and its reader allocates the tables that the UCF reader
// fills. A bad DAT or CFG ends the load, while a bad or absent UCF only leaves user slots empty.
// Tables are global memory blocks that a later load reuses when they are large enough, so they
// must come from KVUIAlloc and go back through KVUIFree or Free_DatFileLib.
LPVOID KVUIAlloc(SIZE_T bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes ? bytes : 1);
  if (!h) return nullptr;
  LPVOID p = GlobalLock(h);
  if (!p) GlobalFree(h);
  return p;
}

// Takes the pointer KVUIAlloc returned, not one into the middle of a block: the handle was not
// kept, so GlobalHandle has to find it again from the address. Null is ignored, which lets
// Free_DatFileLib pass tables that were never loaded.
void KVUIFree(LPVOID block) {
  if (!block) return;
  HGLOBAL h = GlobalHandle(block);
  if (!h) return;
  GlobalUnlock(h);
  GlobalFree(h);
}

void Notify(const char* text) { MessageBoxA(nullptr, text, "Dlg DLL Message", MB_OK); }

namespace {

void NotifyMissing(const char* path) {
  // The fixed text takes 17 characters, so the 32 extra bytes hold it and the terminator beside a
  // path of full length.
  char text[KV_PATH_MAX + 32];
  std::snprintf(text, sizeof text, "File not found : %s", path);
  Notify(text);
}

// Reads exactly `size` bytes; a short file is a failure.
bool ReadExact(HANDLE file, void* out, DWORD size) {
  DWORD done = 0;
  // An empty table succeeds without touching the file, so a count of 0 in a header is no error.
  if (size == 0) return true;
  // ReadFile also reports success at the end of the file with fewer bytes, hence the comparison of
  // the byte count.
  return ReadFile(file, out, size, &done, nullptr) && done == size;
}

// Makes `*table` a zero-filled block of count records, keeping a block that
// is already large enough, and reads the records.
template <typename T>
bool ReadTable(HANDLE file, T** table, int count) {
  const SIZE_T bytes = sizeof(T) * static_cast<SIZE_T>(count);
  // The pointer may change here, so rows of the earlier table must not be held across a load.
  if (!KVUIEnsureTable(reinterpret_cast<void**>(table), bytes)) return false;
  return ReadExact(file, *table, static_cast<DWORD>(bytes));
}

// With a printer handle the names come from the spooler's driver data. Without one, both the data
// file path and the devmode are needed, the devmode only for the driver name that selects the UCF
// folder.
bool ResolvePaths(tagKVDEVMODE* devmode, HANDLE printer, LPCSTR dataFile, char* dat, char* cfg, char* ucf) {
  if (printer) return Get_DATName2(printer, dat) && Get_CFGName2(printer, cfg) && Get_UCFName2(printer, ucf);
  if (!dataFile || !devmode) return false;
  // The field is 64 bytes, 32 characters, and may fill up without a terminator; the 33rd element
  // stays 0 and ends the string.
  WCHAR wide[33] = {};
  std::memcpy(wide, reinterpret_cast<const BYTE*>(devmode) + offsetof(tagKVDEVMODE, driverName), 64);
  char driver[256];
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, driver, sizeof driver, nullptr, nullptr) <= 0) return false;
  return Get_DATNameSP(dataFile, dat) && Get_CFGNameSP(dataFile, cfg) && Get_UCFNameSP(dataFile, ucf, driver);
}

// Tells the user about a file that cannot be opened and about a wrong version; a damaged file just
// returns false. The handle is closed before the message box, so the file is not held open while
// the user reads it.
bool LoadDat(const char* path, tagUIInstanceInfo* data) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    NotifyMissing(path);
    return false;
  }
  INT r = KVReadDatFile(file, data);
  CloseHandle(file);
  if (r == KVMODEL_VERSION) Notify("Version Error of dat file. Please Install again.");
  return r == KVMODEL_OK;
}

bool LoadCfg(const char* path, tagUIInstanceInfo* data) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    NotifyMissing(path);
    return false;
  }
  INT r = KVReadCfgFile(file, data);
  CloseHandle(file);
  if (r == KVMODEL_VERSION) Notify("Version Error of cfg file. Please Install again.");
  return r == KVMODEL_OK;
}

// The slot is an index into the whole preset table, built-in presets included, so callers add the
// built-in count first.
void EmptyUserPreset(tagUIInstanceInfo* data, int slot) {
  PTR_PRESETSTRUCT& p = data->presets[slot];
  std::memset(&p, 0, sizeof p);
  p.PresetNo = static_cast<WORD>(slot);
  p.EmptyMark = 0xFFFF;
  p.State = KV_SLOT_EMPTY;
}

// Here the slot counts from 0 within the user papers. The empty slot starts from a real paper
// record, so its dimensions are usable before the user defines anything.
void EmptyUserPaper(tagUIInstanceInfo* data, int slot) {
  PTR_USERPAPERSTRUCT& u = data->userPapers[slot];
  std::memset(&u, 0, sizeof u);
  const tagDATPAPER* model = nullptr;
  for (int i = 0; i < data->paperCount; ++i)
    if (data->papers[i].id == KV_PAPER_CUSTOM) {
      model = &data->papers[i];
      break;
    }
  // The custom paper is the preferred pattern, then the first paper of the model; with no papers
  // at all the record stays zero.
  if (!model && data->paperCount > 0) model = &data->papers[0];
  if (model) u.paper = *model;
  // The copied id belongs to the pattern paper and must be replaced: slot 2 gets
  // KV_PAPER_USER_FIRST + 2.
  u.paper.id = static_cast<WORD>(KV_PAPER_USER_FIRST + slot);
  u.slotNo = 0xFFFF;
  u.state = KV_SLOT_EMPTY;
}

}  // namespace

// Reads the user slots; slots the file does not hold stay empty.
INT KVLoadUcfFile(LPCSTR path, tagUIInstanceInfo* data) {
  // These tables come from KVReadCfgFile, so the CFG must have been read before.
  if (!data || !data->presets || !data->userPapers || !data->oldUserPapers) return 0;
  // User presets follow the three built-in groups in the same table. With groups of 3, 2 and 1 the
  // first user preset is at index 6.
  int builtIn = data->groupCount[0] + data->groupCount[1] + data->groupCount[2];
  int presetSlots = data->cfgHeader.userPresetSlots;
  int paperSlots = data->cfgHeader.userPaperSlots;
  // Emptying comes before the file is opened, so a missing or short file still leaves every user
  // slot in a defined state.
  for (int i = 0; i < presetSlots; ++i) EmptyUserPreset(data, builtIn + i);
  for (int i = 0; i < paperSlots; ++i) EmptyUserPaper(data, i);

  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  WORD version = 0;
  if (ReadExact(file, &version, sizeof version)) {
    bool whole = true;
    for (int i = 0; i < presetSlots && whole; ++i) {
      // Reading into a local record keeps a cut-off record out of the table; the slot then stays
      // empty instead of half filled.
      PTR_PRESETSTRUCT p;
      whole = ReadExact(file, &p, sizeof p);
      if (whole) data->presets[builtIn + i] = p;
    }
    // The number always follows the position in the table, whatever the file stored, and this also
    // runs after a short read.
    for (int i = 0; i < presetSlots; ++i) data->presets[builtIn + i].PresetNo = static_cast<WORD>(builtIn + i);
    for (int i = 0; i < paperSlots && whole; ++i) {
      // Only the paper records depend on the version; any version other than the current one is
      // read in the older layout.
      if (version == KV_MODELFILE_VERSION) {
        PTR_USERPAPERSTRUCT u;
        whole = ReadExact(file, &u, sizeof u);
        if (whole) {
          // The name from the file may lack a terminator, so the last byte is forced to 0.
          u.name[sizeof u.name - 1] = '\0';
          data->userPapers[i] = u;
        }
      } else {
        PTR_USERPAPERSTRUCT_300 old;
        whole = ReadExact(file, &old, sizeof old);
        if (whole) {
          // The old form is kept beside the converted one, at the same index.
          data->oldUserPapers[i] = old;
          Convert_upp_strc(&data->userPapers[i], &old, 1);
        }
      }
    }
  }
  CloseHandle(file);
  return 1;
}

// Contents are never carried over: the result is zeroed whether the block is kept or replaced. A
// request for 0 bytes still gives a non-null pointer, since KVUIAlloc allocates at least one byte.
// On failure the table pointer is null.
BOOL KVUIEnsureTable(void** table, SIZE_T bytes) {
  if (*table) {
    HGLOBAL h = GlobalHandle(*table);
    if (h && GlobalSize(h) >= bytes) {
      std::memset(*table, 0, bytes);
      return TRUE;
    }
    KVUIFree(*table);
  }
  *table = KVUIAlloc(bytes);
  return *table != nullptr;
}

namespace {

// Clears the counts only. The blocks stay allocated for reuse, and loops over the tables find no
// rows.
void NoDatTables(tagUIInstanceInfo* data) {
  data->paperCount = data->binCount = data->strIdCount = data->mediaCount = 0;
  data->halftoneCount = data->medResCount = data->medResIdxCount = 0;
}

void NoPresets(tagUIInstanceInfo* data) {
  for (int g = 0; g < 3; ++g) data->groupCount[g] = 0;
  data->presetSlotCount = 0;
}

}  // namespace

INT KVReadDatFile(HANDLE file, tagUIInstanceInfo* data) {
  // Counts are cleared first, so an early return cannot leave counts of the previous model.
  NoDatTables(data);
  if (!KVUIEnsureTable(reinterpret_cast<void**>(&data->datHeader), sizeof(tagDATHEADER))) return KVMODEL_DAMAGED;
  if (!ReadExact(file, data->datHeader, sizeof(tagDATHEADER))) return KVMODEL_DAMAGED;
  const tagDATHEADER& h = *data->datHeader;
  // The version is checked before any count is used, as another version may lay out the header
  // differently.
  if (h.version != KV_MODELFILE_VERSION) return KVMODEL_VERSION;
  data->paperCount = h.paperCount;
  data->binCount = h.binCount;
  data->strIdCount = h.strIdCount;
  data->mediaCount = h.mediaCount;
  data->halftoneCount = h.halftoneCount;
  data->medResCount = h.medResCount;
  data->medResIdxCount = h.medResIdxCount;
  // The order of the reads is the order of the tables in the file, and the && chain stops at the
  // first failure. The geometry check comes last because it looks at the loaded data.
  bool whole = ReadTable(file, &data->papers, data->paperCount) && ReadTable(file, &data->bins, data->binCount) &&
               ReadTable(file, &data->strIds, data->strIdCount) && ReadTable(file, &data->media, data->mediaCount) &&
               ReadTable(file, &data->halftones, data->halftoneCount) &&
               ReadTable(file, &data->medRes, data->medResCount) &&
               ReadTable(file, &data->medResIdx, data->medResIdxCount) && kv::ui::DatGeometryOk(data);
  if (whole) return KVMODEL_OK;
  NoDatTables(data);
  return KVMODEL_DAMAGED;
}

INT KVReadCfgFile(HANDLE file, tagUIInstanceInfo* data) {
  NoPresets(data);
  if (!ReadExact(file, &data->cfgHeader, sizeof(tagCFGHEADER))) {
    // A partly read header would leave arbitrary slot counts behind, so it is zeroed.
    std::memset(&data->cfgHeader, 0, sizeof data->cfgHeader);
    return KVMODEL_DAMAGED;
  }
  const tagCFGHEADER& h = data->cfgHeader;
  if (h.version != KV_MODELFILE_VERSION) return KVMODEL_VERSION;
  for (int g = 0; g < 3; ++g) data->groupCount[g] = h.groupCount[g];
  int builtIn = data->groupCount[0] + data->groupCount[1] + data->groupCount[2];
  // The table has room for built-in and user presets, but only the built-in ones are in this file.
  // With 6 built-in and 4 user slots, 10 records are allocated and 6 read; KVLoadUcfFile fills
  // indexes 6 to 9.
  data->presetSlotCount = builtIn + h.userPresetSlots;
  bool whole =
      KVUIEnsureTable(reinterpret_cast<void**>(&data->presets),
                      sizeof(PTR_PRESETSTRUCT) * static_cast<SIZE_T>(data->presetSlotCount)) &&
      KVUIEnsureTable(reinterpret_cast<void**>(&data->userPapers),
                      sizeof(PTR_USERPAPERSTRUCT) * static_cast<SIZE_T>(h.userPaperSlots)) &&
      KVUIEnsureTable(reinterpret_cast<void**>(&data->oldUserPapers),
                      sizeof(PTR_USERPAPERSTRUCT_300) * static_cast<SIZE_T>(h.userPaperSlots)) &&
      ReadExact(file, data->presets, static_cast<DWORD>(sizeof(PTR_PRESETSTRUCT) * static_cast<SIZE_T>(builtIn)));
  if (whole) return KVMODEL_OK;
  NoPresets(data);
  return KVMODEL_DAMAGED;
}

void Convert_upp_strc(PTR_USERPAPERSTRUCT* dst, const PTR_USERPAPERSTRUCT_300* src, WORD count) {
  if (!dst || !src) return;
  for (WORD i = 0; i < count; ++i) {
    PTR_USERPAPERSTRUCT& d = dst[i];
    const PTR_USERPAPERSTRUCT_300& s = src[i];
    std::memset(&d, 0, sizeof d);
    d.paper.id = 0;
    d.paper.width = s.values[0];
    d.paper.length = s.values[1];
    for (int k = 0; k < 4; ++k) {
      d.paper.margin1[k] = s.values[2 + k];
      d.paper.margin2[k] = s.values[6 + k];
    }
    // Words 22-28 of the old form become bytes 42-49 of the new one.
    d.paper.family = static_cast<BYTE>(s.word22);
    d.paper.reserved43 = static_cast<BYTE>(s.word22 >> 8);
    d.paper.sourceMask = s.word24;
    d.paper.reserved46 = s.word26;
    d.paper.paperType = s.word28;
    d.paper.reserved50 = 0;
    d.slotNo = s.word32;
    d.state = s.state;
    // The old name may fill its field without a terminator, so the search is bounded. A longer
    // name is cut to leave the last byte of the new field at the 0 set by memset.
    size_t n = strnlen(s.name, sizeof s.name);
    if (n >= sizeof d.name) n = sizeof d.name - 1;
    std::memcpy(d.name, s.name, n);
  }
}

INT Get_DatFileLib(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, HANDLE printer, LPCSTR dataFile) {
  if (!data) return 0;
  char dat[KV_PATH_MAX], cfg[KV_PATH_MAX], ucf[KV_PATH_MAX];
  if (!ResolvePaths(devmode, printer, dataFile, dat, cfg, ucf)) return 0;
  if (!LoadDat(dat, data) || !LoadCfg(cfg, data)) return 0;
  // The result is ignored on purpose of the flow: without a UCF the model is still usable with
  // empty user slots. Counting must follow, because it looks at the slot states set here.
  KVLoadUcfFile(ucf, data);
  KVCountUserSlots(data);
  return 1;
}

// Counts defined slots only, by scanning; empty slots may lie between them, so the totals are not
// an index limit.
void KVCountUserSlots(tagUIInstanceInfo* data) {
  int builtIn = data->groupCount[0] + data->groupCount[1] + data->groupCount[2];
  data->userPresetCount = 0;
  data->userPaperCount = 0;
  if (!data->presets || !data->userPapers) return;
  for (int i = builtIn; i < data->presetSlotCount; ++i)
    if (data->presets[i].State == KV_SLOT_DEFINED) ++data->userPresetCount;
  for (int i = 0; i < data->cfgHeader.userPaperSlots; ++i)
    if (data->userPapers[i].state == KV_SLOT_DEFINED) ++data->userPaperCount;
}

INT Free_DatFileLib(tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* data) {
  if (!data) return 1;
  void** tables[] = {reinterpret_cast<void**>(&data->presets),    reinterpret_cast<void**>(&data->datHeader),
                     reinterpret_cast<void**>(&data->papers),     reinterpret_cast<void**>(&data->bins),
                     reinterpret_cast<void**>(&data->strIds),     reinterpret_cast<void**>(&data->media),
                     reinterpret_cast<void**>(&data->halftones),  reinterpret_cast<void**>(&data->medRes),
                     reinterpret_cast<void**>(&data->medResIdx),  reinterpret_cast<void**>(&data->userPapers),
                     reinterpret_cast<void**>(&data->oldUserPapers), reinterpret_cast<void**>(&data->watRecords),
                     reinterpret_cast<void**>(&data->watModelMarks)};
  // Each pointer is nulled after its block is freed, so a second call finds nothing to free and a
  // later load allocates anew.
  for (void** t : tables) {
    KVUIFree(*t);
    *t = nullptr;
  }
  data->watModelMarkCount = 0;
  KVFreeWatThumbnail(data);
  return 1;
}

// Reads just the header into the caller's record, with no tables, no version check and no message
// boxes, for callers that need a single header field such as GetWMSupport.
INT KVReadDatHeader(HANDLE printer, tagDATHEADER* header) {
  char dat[KV_PATH_MAX];
  if (!header || !Get_DATName2(printer, dat)) return 0;
  HANDLE file = CreateFileA(dat, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  const bool ok = ReadFile(file, header, sizeof *header, &got, nullptr) && got == sizeof *header;
  CloseHandle(file);
  return ok ? 1 : 0;
}
