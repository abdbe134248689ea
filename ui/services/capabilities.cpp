// Device capabilities of the ink-jet printer and the printer-interface
// entry points that need no property sheet: capability queries, devmode
// conversion, the print query and the library's initialisation.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"

using namespace kv::ui;

namespace {

// Answers the spooler's questions about papers, sources and extents, and converts devmodes on its
// behalf. Each model query builds a ModelData from a devmode and a printer handle, which loads the
// model tables for that one answer and releases them on return. The list queries share a two-call
// form: a null output pointer returns the count, a real one is filled in the same order.
// DrvDeviceCapabilities prepares a working devmode and hands it to these queries, while
// DrvConvertDevMode opens the printer and leaves the work to CommonDrvConvertDevmode. The module
// handle, set at process attach, is the state kept between calls.
HINSTANCE g_module = nullptr;

// The model data of one answer, freed when it goes.
struct ModelData {
  tagUIInstanceInfo data{};
  // Borrowed from the caller and kept because the destructor hands it to Free_DatFileLib, so it
  // must outlive this object.
  tagKVDEVMODE* dm;
  bool ok;
  ModelData(tagKVDEVMODE* devmode, HANDLE printer) : dm(devmode) {
    // A failed load leaves ok false but the destructor still runs, so users test ok and return
    // without cleaning up.
    ok = dm && Get_DatFileLib(dm, &data, printer, nullptr) == 1;
  }
  ~ModelData() {
    // Name queries put the resource module here through Get_ResHandle; freeing it in the
    // destructor covers their early returns as well.
    if (data.resModule) FreeLibrary(data.resModule);
    Free_DatFileLib(dm, &data);
  }
  // A copy would free the same tables and module a second time.
  ModelData(const ModelData&) = delete;
  ModelData& operator=(const ModelData&) = delete;
};

// The source mask of the papers offered for the selected source.
WORD OfferedMask(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data) {
  int k = -1;
  // An unknown source gives mask 0, which no paper matches, so the paper lists come out empty.
  return FindBin(data, dm->dm.dmDefaultSource, &k) ? MaskBits(3, k) : 0;
}

// The smaller of the loaded record count and the slot count of the CFG header, so a loop over it
// stays inside both; 0 without a user table.
int UserSlots(const tagUIInstanceInfo* data) {
  return data->userPapers ? std::min<int>(data->userPaperCount, data->cfgHeader.userPaperSlots) : 0;
}

// Calls `each` for every offered paper: a DAT paper, or a user paper.
template <typename F>
int ForOffered(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data, F each) {
  // One running index n spans both loops, DAT papers first. Ids, sizes and names all go through
  // here, so entry n means the same paper in every list.
  WORD mask = OfferedMask(dm, data);
  int n = 0;
  for (int i = 0; i < data->paperCount; ++i)
    if (data->papers[i].sourceMask & mask) each(n++, &data->papers[i], nullptr);
  // The callback gets exactly one non-null pointer; a null DAT paper is how it recognises a user
  // paper.
  for (int i = 0; i < UserSlots(data); ++i)
    if (data->userPapers[i].paper.sourceMask & mask) each(n++, nullptr, &data->userPapers[i]);
  return n;
}

// Callers size their arrays by this number, so it has to select papers by the same mask and the
// same table limits as ForOffered.
INT OfferedCount(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data) {
  return CountSupportPaperNum(data->paperCount + UserSlots(data), OfferedMask(dm, data),
                              const_cast<tagUIInstanceInfo*>(data));
}

// Bit 0 of the unit marks a value already in tenths of a millimetre. Otherwise it is in hundredths
// of an inch: 850 becomes (850 * 254 + 50) / 100 = 2159. The 50 rounds to nearest and the 64-bit
// product cannot overflow.
LONG TenthsFromUnit(LONG v, DWORD unit) {
  return (unit & 1) ? v : static_cast<LONG>((static_cast<int64_t>(v) * 254 + 50) / 100);
}

// From 360 dots per inch to tenths of a millimetre, rounded by adding half the divisor: 3060 dots
// give 2159.
LONG TenthsFromDots(LONG v) { return static_cast<LONG>((static_cast<int64_t>(v) * 254 + 180) / 360); }

// A string of the UI resource module into `size` characters, terminated.
void LoadName(HMODULE module, UINT id, WCHAR* out, int size) {
  WCHAR text[257] = {};
  // A null module or an unknown string id gives length 0 and so an empty name.
  int n = module ? LoadStringW(module, id, text, 257) : 0;
  // Holds back one character for the terminator; size must be at least 1 for the range to be
  // valid.
  n = std::clamp(n, 0, size - 1);
  std::memset(out, 0, static_cast<size_t>(size) * sizeof(WCHAR));
  std::memcpy(out, text, static_cast<size_t>(n) * sizeof(WCHAR));
}

// The selected source of a devmode, or NULL.
const tagDATBIN* SelectedBin(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data) {
  return FindBin(data, dm->dm.dmDefaultSource);
}

}  // namespace

// Loads the UI resource module into data->resModule and returns 1; the handle then belongs to data
// and must be freed with it.
INT Get_ResHandle(tagKVDEVMODE* /*devmode*/, HANDLE printer, tagUIInstanceInfo* data) {
  if (!data) return 0;
  char path[KV_PATH_MAX];
  if (!Get_UIRcName2(printer, path)) return 0;
  // Mapped as data for its strings, so none of the module's code runs.
  data->resModule = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (data->resModule) return 1;
  MessageBoxA(nullptr, path, "LoadLibrary Name ? Get_ResHandle this!", MB_OK);
  // The 32 extra bytes hold the 17-character prefix and the terminator around the longest path.
  char text[KV_PATH_MAX + 32];
  std::snprintf(text, sizeof text, "File not found : %s", path);
  Notify(text);
  return 0;
}

INT Get_PaperIndexs(tagKVDEVMODE* dm, HANDLE printer, WORD* out) {
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  // No array size is passed in, so the array must have room for the count returned here.
  if (!out) return OfferedCount(dm, &m.data);
  return ForOffered(dm, &m.data, [out](int n, const tagDATPAPER* p, const PTR_USERPAPERSTRUCT* u) {
    out[n] = p ? p->id : u->paper.id;
  });
}

INT Get_PaperSize(tagKVDEVMODE* dm, HANDLE printer, POINT* out) {
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  if (!out) return OfferedCount(dm, &m.data);
  return ForOffered(dm, &m.data, [dm, out](int n, const tagDATPAPER* p, const PTR_USERPAPERSTRUCT* u) {
    // The custom paper takes its size from the devmode, in the devmode's own unit. Other DAT
    // papers are stored in dots, and user papers in the unit given by bit 0 of their family.
    if (p && p->id == KV_PAPER_CUSTOM)
      out[n] = POINT{TenthsFromUnit(dm->userPaperWidth, dm->userPaperUnit),
                     TenthsFromUnit(dm->userPaperLength, dm->userPaperUnit)};
    else if (p)
      out[n] = POINT{TenthsFromDots(p->width), TenthsFromDots(p->length)};
    else
      out[n] = POINT{TenthsFromUnit(u->paper.width, u->paper.family), TenthsFromUnit(u->paper.length, u->paper.family)};
  });
}

INT Get_PaperNames(tagKVDEVMODE* dm, HANDLE printer, WCHAR* out) {
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  if (!out) return OfferedCount(dm, &m.data);
  // Loaded after the count query has returned, so asking for the count does not need the resource
  // module.
  if (!Get_ResHandle(dm, printer, &m.data)) return 0;
  HMODULE res = m.data.resModule;
  return ForOffered(dm, &m.data, [res, out](int n, const tagDATPAPER* p, const PTR_USERPAPERSTRUCT* u) {
    // Names lie in fixed slots of KV_PAPERNAME_CHARS characters, whatever their length.
    WCHAR* name = out + static_cast<size_t>(n) * KV_PAPERNAME_CHARS;
    if (p) {
      // The paper id doubles as the string id of its name.
      LoadName(res, p->id, name, KV_PAPERNAME_CHARS);
    } else {
      // One byte longer than the stored field, so a name that fills the field is still terminated
      // before conversion.
      char ansi[sizeof u->name + 1] = {};
      std::memcpy(ansi, u->name, sizeof u->name);
      std::memset(name, 0, KV_PAPERNAME_CHARS * sizeof(WCHAR));
      // A failed conversion may leave part of a name behind, so the slot is reset to an empty
      // string.
      if (MultiByteToWideChar(CP_ACP, 0, ansi, -1, name, KV_PAPERNAME_CHARS) <= 0) name[0] = 0;
      name[KV_PAPERNAME_CHARS - 1] = 0;
    }
  });
}

INT Get_BinIndexs(tagKVDEVMODE* dm, HANDLE printer, WORD* out) {
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  if (out)
    for (int i = 0; i < m.data.binCount; ++i) out[i] = m.data.bins[i].id;
  // Sources are not filtered, so the count is the same with and without an array.
  return m.data.binCount;
}

INT Get_BinNames(tagKVDEVMODE* dm, HANDLE printer, WCHAR* out) {
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  if (!out) return m.data.binCount;
  if (!Get_ResHandle(dm, printer, &m.data)) return 0;
  // Source names start at string 1500: a nameOffset of 3 loads string 1503.
  for (int i = 0; i < m.data.binCount; ++i)
    LoadName(m.data.resModule, static_cast<UINT>(m.data.bins[i].nameOffset + 1500),
             out + static_cast<size_t>(i) * KV_BINNAME_CHARS, KV_BINNAME_CHARS);
  return m.data.binCount;
}

DWORD Get_MaxExtent(tagKVDEVMODE* dm, HANDLE printer) {
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  const tagDATBIN* bin = SelectedBin(dm, &m.data);
  if (!bin) return 0;
  // Capped at 0x7FFF so that each half also reads as a non-negative signed 16-bit number. Length
  // goes into the high half: 2159 wide and 2794 long give 0x0AEA086F.
  DWORD w = static_cast<DWORD>(std::clamp<LONG>(LONG{bin->maxWidth}, 0, 0x7FFF));
  DWORD l = static_cast<DWORD>(std::clamp<LONG>(LONG{bin->maxLength}, 0, 0x7FFF));
  return (l << 16) | w;
}

DWORD Get_MinExtent(tagKVDEVMODE* dm, HANDLE printer) {
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  const tagDATBIN* bin = SelectedBin(dm, &m.data);
  // 0 stands both for a failed load and for a source the model does not have.
  if (!bin) return 0;
  // Each half holds 16 bits.
  return (static_cast<DWORD>(bin->minLength & 0xFFFF) << 16) | static_cast<DWORD>(bin->minWidth & 0xFFFF);
}

INT Get_MaxPrintable(tagKVDEVMODE* dm, HANDLE printer, POINT* out) {
  if (!out) return 0;
  *out = POINT{2413, 11176};
  // The fallback extent is written before loading, so the caller has values even when the result
  // is 0.
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  // An unknown source keeps the fallback and still counts as success.
  if (const tagDATBIN* bin = SelectedBin(dm, &m.data)) *out = POINT{bin->maxWidth, bin->maxLength};
  return 1;
}

INT Get_MinPrintable(tagKVDEVMODE* dm, HANDLE printer, POINT* out) {
  if (!out) return 0;
  *out = POINT{1000, 1000};
  ModelData m(dm, printer);
  if (!m.ok) return 0;
  // Same rule as in Get_MaxPrintable: the fallback stays when the source is not found.
  if (const tagDATBIN* bin = SelectedBin(dm, &m.data)) *out = POINT{bin->minWidth, bin->minLength};
  return 1;
}

// Reads just the DAT header, so the block can be sized without loading the tables. The size covers
// all DAT papers, whatever the selected source.
SIZE_T SizeofMMPS(tagKVDEVMODE* /*devmode*/, HANDLE printer) {
  char path[KV_PATH_MAX];
  if (!Get_DATName2(printer, path)) return 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    char text[KV_PATH_MAX + 32];
    std::snprintf(text, sizeof text, "File not found : %s", path);
    Notify(text);
    return 0;
  }
  tagDATHEADER header{};
  DWORD done = 0;
  // ReadFile succeeds at the end of a file with fewer bytes, so the length is checked too.
  bool ok = ReadFile(file, &header, sizeof header, &done, nullptr) && done == sizeof header;
  CloseHandle(file);
  return ok ? static_cast<SIZE_T>(header.paperCount) * sizeof(tagPAPERSMM) : 0;
}

INT BuildMMPS(tagKVDEVMODE* devmode, tagPAPERSMM* out, SIZE_T size, HANDLE printer) {
  if (!out) return 0;
  ModelData m(devmode, printer);
  if (!m.ok) return 0;
  // The size is in bytes; whole records that fit are written, and no more than the table holds.
  SIZE_T n = std::min<SIZE_T>(size / sizeof(tagPAPERSMM), static_cast<SIZE_T>(m.data.paperCount));
  for (SIZE_T i = 0; i < n; ++i) {
    const tagDATPAPER& p = m.data.papers[i];
    out[i].id = p.id;
    out[i].width = static_cast<WORD>(TenthsFromDots(p.width));
    out[i].length = static_cast<WORD>(TenthsFromDots(p.length));
  }
  return 1;
}

HGLOBAL KV_UiGetResource(DWORD /*type*/, DWORD id, tagKVDEVMODE* devmode, HANDLE printer) {
  // 513, the paper metrics table, is the one resource served here.
  if (id != 513) return nullptr;
  SIZE_T size = SizeofMMPS(devmode, printer);
  if (size == 0) return nullptr;
  // The block passes to the caller, who releases it with GlobalFree. Zeroing it keeps any record
  // BuildMMPS does not reach at zero.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
  if (!block) return nullptr;
  if (!BuildMMPS(devmode, static_cast<tagPAPERSMM*>(GlobalLock(block)), size, printer)) {
    GlobalUnlock(block);
    GlobalFree(block);
    return nullptr;
  }
  GlobalUnlock(block);
  return block;
}

HGLOBAL KVGetResource2(DWORD type, DWORD id, tagKVDEVMODE* devmode, HANDLE printer) {
  return KV_UiGetResource(type, id, devmode, printer);
}

LONG SimpleDocumentProperties(DOCUMENTPROPERTYHEADER* header) {
  if (!header) return -1;
  // Set before the mode is looked at, so a size query and a real call both report it.
  header->cbOut = KVDM_TOTALSIZE;
  if (header->fMode == 0 || !header->pdmOut) return KVDM_TOTALSIZE;
  // Any mode but 1 makes FillUiData merge the caller's devmode over the printer's own.
  tagUIDATA* ui = FillUiData(header->hPrinter, KVPrivate(header->pdmIn), 2);
  if (!ui) return -1;
  // Without driver information there is no devmode to hand out.
  LONG result = ui->devmode.dm.dmSize ? 1 : -1;
  // A copy that cannot be made (the sizes taken from the caller's devmode
  // name another driver version) is a failure, not a success.
  if (result == 1 && (header->fMode & (DM_UPDATE | DM_COPY)) &&
      !ConvertDevmodeOut(KVPublic(&ui->devmode), header->pdmIn, header->pdmOut)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    result = -1;
  }
  // The devmode lives inside this block, so it is freed after the copy out.
  FreeUiData(ui);
  return result;
}

extern "C" {

BOOL WINAPI DllInitialize(HINSTANCE module, DWORD reason, LPVOID /*context*/) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

extern "C" BOOL WINAPI DevQueryPrintEx(DEVQUERYPRINT_INFO* /*info*/) { return TRUE; }

extern "C" DWORD WINAPI DrvDeviceCapabilities(HANDLE printer, LPWSTR /*deviceName*/, WORD index, LPVOID output,
                                         DEVMODEW* in) {
  constexpr DWORD kFail = static_cast<DWORD>(-1);
  alignas(8) tagKVDEVMODE dm{};
  WCHAR driver[32];
  if (!KVGetPrinterInfo(printer, driver)) return kFail;
  std::memcpy(reinterpret_cast<BYTE*>(&dm) + offsetof(tagKVDEVMODE, driverName), driver, sizeof driver);
  // The stored devmode comes first; the defaults are built when the printer has none to give.
  if (!KVGetRegDevmode(printer, &dm) && !KVGetDefDevmode(&dm, printer)) return kFail;
  // Merged last, so the answers follow the source and paper the caller has selected.
  if (in) KVMergeDevMode(&dm, KVPrivate(in), printer);

  const DEVMODEW& p = dm.dm;
  switch (index) {
    case DC_FIELDS: return p.dmFields;
    case DC_PAPERS: return static_cast<DWORD>(Get_PaperIndexs(&dm, printer, static_cast<WORD*>(output)));
    case DC_PAPERSIZE: {
      if (!output) return static_cast<DWORD>(Get_PaperSize(&dm, printer, nullptr));
      // Built and dropped at once as a test: without the metrics table the sizes are refused.
      HGLOBAL metric = KV_UiGetResource(1, 513, &dm, printer);
      if (!metric) return kFail;
      GlobalFree(metric);
      return static_cast<DWORD>(Get_PaperSize(&dm, printer, static_cast<POINT*>(output)));
    }
    case DC_MINEXTENT: return Get_MinExtent(&dm, printer);
    case DC_MAXEXTENT: return Get_MaxExtent(&dm, printer);
    case DC_BINS: return static_cast<DWORD>(Get_BinIndexs(&dm, printer, static_cast<WORD*>(output)));
    case DC_DUPLEX: return (p.dmFields & DM_DUPLEX) ? 1 : 0;
    case DC_SIZE: return p.dmSize;
    case DC_EXTRA: return p.dmDriverExtra;
    case DC_VERSION: return p.dmSpecVersion;
    case DC_DRIVER: return p.dmDriverVersion;
    case DC_BINNAMES: return static_cast<DWORD>(Get_BinNames(&dm, printer, static_cast<WCHAR*>(output)));
    case DC_FILEDEPENDENCIES:
      // No dependent files: an empty string and a count of 0.
      if (output) static_cast<WCHAR*>(output)[0] = 0;
      return 0;
    case DC_TRUETYPE: return 0;
    case DC_PAPERNAMES: return static_cast<DWORD>(Get_PaperNames(&dm, printer, static_cast<WCHAR*>(output)));
    // Landscape is portrait turned by 270 degrees.
    case DC_ORIENTATION: return 270;
    // Matches the highest copy count SettleStoredFields accepts in a stored devmode.
    case DC_COPIES: return 9999;
    case DC_BINADJUST: return 2;
    case DC_EMF_COMPLIANT: return 1;
    case DC_COLLATE: return (p.dmFields & DM_COLLATE) ? 1 : 0;
    default: return kFail;
  }
}

extern "C" BOOL WINAPI DrvConvertDevMode(LPWSTR printerName, DEVMODEW* in, DEVMODEW* out, LONG* needed, DWORD mode) {
  // The printer's name ends at its first comma.
  char name[256] = {};
  HANDLE printer = nullptr;
  if (printerName) {
    WCHAR cut[256] = {};
    size_t n = 0;
    // Stops at 255 characters to keep the terminator: "Office,x" opens the printer "Office".
    while (n < 255 && printerName[n] && printerName[n] != u',') {
      cut[n] = printerName[n];
      ++n;
    }
    if (WideCharToMultiByte(CP_ACP, 0, cut, -1, name, sizeof name, nullptr, nullptr) > 0 && name[0])
      OpenPrinterA(name, &printer, nullptr);
  }
  static const DRIVER_VERSION_INFO versions{KVDM_DRIVERVERSION, KVDM_DRIVEREXTRA, KVDM351_DRIVERVERSION,
                                            KVDM351_DRIVEREXTRA};
  INT r = CommonDrvConvertDevmode(printerName, in, out, needed, mode, &versions, printer);
  // For the driver default, 2 means the buffer is large enough but not yet filled. The defaults
  // are written here, through the handle opened above; a 2 from any other mode ends as FALSE.
  if (r == 2 && mode == CDM_DRIVER_DEFAULT && printer && KVGetDefDevmode(KVPrivate(out), printer)) r = 1;
  if (printer) ClosePrinter(printer);
  return r == 1 ? TRUE : FALSE;
}

}  // extern "C"

// Null until the process attach call has run.
HINSTANCE KVGetModuleInstance() { return g_module; }
