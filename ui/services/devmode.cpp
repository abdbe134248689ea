// The ink-jet devmode: defaults from the model data files, the stored copy,
// conversions between sizes and to the NT 3.51 form, the property record and
// the per-sheet record.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"

using namespace kv::ui;

namespace {

// Builds, checks, converts and stores the printer's devmode. KVGetRegDevmode takes over a stored
// copy of the current form and driver and puts its fields back in range, or merges any other form
// into defaults from KVGetDefDevmode, which has InitKRCQDM derive them from the model files.
// CommonDrvConvertDevmode changes sizes and produces the NT 3.51 form. FillUiData collects the
// property record and the devmode in a heap of its own, which FreeUiData destroys whole. Functions
// that load model tables release them through Free_DatFileLib whether the load worked or not.
constexpr size_t kPrinterNameMax = 64;

// A read that stops short at the end of the file counts as failure, although ReadFile reports
// success. Size 0 succeeds without a read, so an empty table is no error.
bool ReadExact(HANDLE file, void* out, DWORD size) {
  DWORD done = 0;
  return size == 0 || (ReadFile(file, out, size, &done, nullptr) && done == size);
}

// Moves relative to the current position. Moving past the end is no error to SetFilePointer, so a
// truncated file shows up at the next ReadExact.
bool Skip(HANDLE file, LONG bytes) {
  return SetFilePointer(file, bytes, nullptr, FILE_CURRENT) != INVALID_SET_FILE_POINTER;
}

// The pointer is stored in the caller's structure before the read, so a table whose read fails is
// still found by the later Free_DatFileLib.
template <typename T>
bool ReadTable(HANDLE file, T** table, int count) {
  *table = static_cast<T*>(KVUIAlloc(sizeof(T) * static_cast<SIZE_T>(count)));
  return *table && ReadExact(file, *table, static_cast<DWORD>(sizeof(T) * static_cast<SIZE_T>(count)));
}

// For files the driver cannot do without; the optional UCF file is opened directly, without a
// message.
HANDLE OpenOrNotify(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    char text[KV_PATH_MAX + 32];
    std::snprintf(text, sizeof text, "File not found : %s", path);
    Notify(text);
  }
  return file;
}

// The tables the default builder reads: the DAT file with its default
// record, the built-in presets (behind the extra header words of other CFG
// versions) and the user presets of a current UCF file.
bool LoadDefaultTables(const char* dat, const char* cfg, const char* ucf, tagUIInstanceInfo* data,
                       tagDATDEFAULT* defaults) {
  HANDLE file = OpenOrNotify(dat);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = ReadTable(file, &data->datHeader, 1);
  // Checked before the counts are taken over, because they set the size of every read that
  // follows.
  if (ok && data->datHeader->version != KV_MODELFILE_VERSION) {
    Notify("Version Error of dat file. Please Install again.");
    ok = false;
  }
  if (ok) {
    const tagDATHEADER& h = *data->datHeader;
    data->paperCount = h.paperCount;
    data->binCount = h.binCount;
    data->mediaCount = h.mediaCount;
    data->halftoneCount = h.halftoneCount;
    data->medResCount = h.medResCount;
    // The order is the file's layout: each read starts where the last one ended, so tables not
    // needed here must still be skipped by their exact size. The geometry check comes last because
    // it looks at the loaded tables.
    ok = ReadTable(file, &data->papers, data->paperCount) && ReadTable(file, &data->bins, data->binCount) &&
         Skip(file, static_cast<LONG>(h.strIdCount) * sizeof(tagDATSTRID)) &&
         ReadTable(file, &data->media, data->mediaCount) &&
         ReadTable(file, &data->halftones, data->halftoneCount) &&
         ReadTable(file, &data->medRes, data->medResCount) &&
         Skip(file, static_cast<LONG>(h.medResIdxCount) * sizeof(tagDATMEDRESIDX)) &&
         ReadExact(file, defaults, sizeof *defaults) && DatGeometryOk(data);
  }
  CloseHandle(file);
  // Tables loaded so far stay in data for the caller to free.
  if (!ok) return false;

  file = OpenOrNotify(cfg);
  if (file == INVALID_HANDLE_VALUE) return false;
  ok = ReadExact(file, &data->cfgHeader, sizeof data->cfgHeader);
  int builtIn = 0;
  if (ok) {
    const tagCFGHEADER& c = data->cfgHeader;
    // Other versions put extra 16-bit words between header and presets: 3 and 5 words skip 16
    // bytes.
    if (c.version != KV_MODELFILE_VERSION)
      ok = Skip(file, (static_cast<LONG>(c.extraWords1) + c.extraWords2) * 2);
    for (int g = 0; g < 3; ++g) data->groupCount[g] = c.groupCount[g];
    // Built-in presets fill the front of the table and user slots follow. Groups of 10, 5 and 3
    // with 4 user slots give 18 built-in presets and 22 slots.
    builtIn = data->groupCount[0] + data->groupCount[1] + data->groupCount[2];
    data->presetSlotCount = builtIn + c.userPresetSlots;
    data->presets = static_cast<PTR_PRESETSTRUCT*>(
        KVUIAlloc(sizeof(PTR_PRESETSTRUCT) * static_cast<SIZE_T>(data->presetSlotCount)));
    // Reads the built-in part; the user slots behind it are set up below.
    ok = ok && data->presets && ReadExact(file, data->presets, static_cast<DWORD>(sizeof(PTR_PRESETSTRUCT) * builtIn));
  }
  CloseHandle(file);
  if (!ok) return false;

  // Every user slot is marked empty first, so those the UCF file does not reach are still valid
  // entries.
  for (int i = builtIn; i < data->presetSlotCount; ++i) {
    data->presets[i].PresetNo = static_cast<WORD>(i);
    data->presets[i].EmptyMark = 0xFFFF;
    data->presets[i].State = KV_SLOT_EMPTY;
  }
  // A missing UCF file just means no user presets, so it is neither reported nor a failure.
  file = CreateFileA(ucf, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    WORD version = 0;
    // A file of another version is ignored and its slots stay empty.
    if (ReadExact(file, &version, sizeof version) && version == KV_MODELFILE_VERSION) {
      for (int i = builtIn; i < data->presetSlotCount; ++i) {
        // Read into a local record first, so a truncated last record cannot half overwrite a slot.
        PTR_PRESETSTRUCT p;
        if (!ReadExact(file, &p, sizeof p)) break;
        data->presets[i] = p;
      }
    }
    CloseHandle(file);
  }
  return true;
}

// Colour of a watermark letter of UI string 1831: blue, green, red.
void LetterColor(char letter, BYTE color[3]) {
  bool b = false, g = false, r = false;
  // 'Y' sets green and red, giving the bytes 0, 255, 255; an unknown letter gives black.
  switch (letter) {
    case 'A': g = b = true; break;
    case 'B': b = true; break;
    case 'F': b = r = true; break;
    case 'L': g = true; break;
    case 'R': r = true; break;
    case 'Y': g = r = true; break;
    default: break;
  }
  color[0] = b ? 255 : 0;
  color[1] = g ? 255 : 0;
  color[2] = r ? 255 : 0;
}

// Version and both sizes must match. Callers rely on this before copying a full tagKVDEVMODE out
// of someone else's buffer.
bool IsCurrent(const DEVMODEW* dm) {
  return dm && dm->dmSpecVersion == KVDM_SPECVERSION && dm->dmDriverVersion == KVDM_DRIVERVERSION &&
         dm->dmSize == KVDM_PUBLICSIZE && dm->dmDriverExtra == KVDM_DRIVEREXTRA;
}

}  // namespace

void KVSetModuleMarker(char* marker, LPCSTR modulePath) {
  const char* name = modulePath;
  for (const char* p = modulePath; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  // Clears the whole field, so a shorter name leaves no old bytes behind it. The marker must have
  // room for 32 bytes.
  std::memset(marker, 0, 32);
  // 32 bytes with the terminator: a longer name keeps its first 21 characters.
  std::snprintf(marker, 32, "DLLName32=%.21s", name);
}

// Returns a printer information block that the caller releases with GlobalFree. The strings and
// the devmode it points to lie in the same block, so they must be used or copied before that.
HGLOBAL MyGetPrinter(HANDLE printer, DWORD level) {
  if (!printer) return nullptr;
  DWORD needed = 0;
  // Expected to fail: the call with no buffer is there to learn the size.
  GetPrinterW(printer, level, nullptr, 0, &needed);
  if (needed == 0) return nullptr;
  HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed);
  if (!h) return nullptr;
  if (!GetPrinterW(printer, level, static_cast<LPBYTE>(GlobalLock(h)), needed, &needed)) {
    GlobalUnlock(h);
    GlobalFree(h);
    return nullptr;
  }
  GlobalUnlock(h);
  return h;
}

// The buffer needs 64 characters, since names of up to 63 are copied whole with their terminator.
INT KVGetPrinterName(HANDLE printer, WCHAR* name) {
  if (!name) return 0;
  HGLOBAL h = MyGetPrinter(printer, 2);
  if (!h) return 0;
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalLock(h));
  INT ok = 0;
  if (info->pPrinterName) {
    size_t n = 0;
    while (info->pPrinterName[n]) ++n;
    // Names of 64 characters and more keep their first 32, terminated.
    if (n >= kPrinterNameMax) n = 32;
    std::memcpy(name, info->pPrinterName, n * sizeof(WCHAR));
    name[n] = 0;
    ok = 1;
  }
  GlobalUnlock(h);
  GlobalFree(h);
  return ok;
}

// Fills all 32 characters of driverName on success and leaves the buffer untouched on failure.
INT KVGetPrinterInfo(HANDLE printer, WCHAR* driverName) {
  if (!driverName || !printer) return 0;
  DWORD needed = 0;
  // Asks for the size first, as MyGetPrinter does.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed == 0) return 0;
  HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed);
  if (!h) return 0;
  auto* info = static_cast<DRIVER_INFO_2W*>(GlobalLock(h));
  INT ok = 0;
  if (GetPrinterDriverW(printer, nullptr, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) && info->pName) {
    // The devmode keeps 32 characters with the terminator; the rest of
    // the 32 is zero.
    size_t n = 0;
    while (info->pName[n] && n < 31) ++n;
    std::memset(driverName, 0, 32 * sizeof(WCHAR));
    std::memcpy(driverName, info->pName, n * sizeof(WCHAR));
    ok = 1;
  }
  GlobalUnlock(h);
  GlobalFree(h);
  return ok;
}

// Fills a devmode from the model files. The result is 1 when the tables load, there is at least
// one paper and the default preset lies inside the table; on 0 the devmode may be partly filled.
INT InitKRCQDM(DEVMODEW* devmode, HANDLE printer) {
  tagKVDEVMODE* dm = KVPrivate(devmode);
  if (!dm) return 0;
  char dat[KV_PATH_MAX], cfg[KV_PATH_MAX], ucf[KV_PATH_MAX], ui[KV_PATH_MAX];
  if (!Get_DATName2(printer, dat) || !Get_CFGName2(printer, cfg) || !Get_UCFName2(printer, ucf) ||
      !Get_UIName2(printer, ui))
    return 0;
  tagUIInstanceInfo data{};
  tagDATDEFAULT def{};
  INT result = 0;
  if (LoadDefaultTables(dat, cfg, ucf, &data, &def) && data.paperCount > 0) {
    DEVMODEW& p = *KVPublic(dm);
    p.dmSpecVersion = KVDM_SPECVERSION;
    p.dmDriverVersion = KVDM_DRIVERVERSION;
    p.dmSize = KVDM_PUBLICSIZE;
    p.dmDriverExtra = KVDM_DRIVEREXTRA;
    // Taken from the model's default record; its DM_PAPERLENGTH bit decides below whether the
    // public paper size is filled in.
    p.dmFields = def.fields;
    p.dmOrientation = DMORIENT_PORTRAIT;
    p.dmCopies = 1;
    p.dmDefaultSource = static_cast<SHORT>(def.sourceId);
    p.dmDuplex = 1;
    p.dmCollate = 0;
    p.dmScale = 100;
    p.dmBitsPerPel = p.dmPelsWidth = p.dmPelsHeight = p.dmDisplayFlags = p.dmDisplayFrequency = 0;
    p.dmTTOption = 0;
    dm->langId = GetUserDefaultLangID();
    dm->reserved378 = 0;

    // Some sources use a second set of margins; the flag is remembered here because the paper that
    // holds them is chosen later.
    bool secondSet = false;
    if (const tagDATBIN* bin = FindBin(&data, p.dmDefaultSource)) {
      secondSet = (bin->flags & KVBIN_SECOND_MARGINS) != 0;
      // Adds a bit to the existing flags, so the record must have been cleared beforehand, as
      // KVGetDefDevmode does.
      if (bin->flags & KVBIN_DUPLEX_FLAG) dm->duplexFlags |= 2;
    }

    // Preset to metric in case the query fails; the locale answers "1" for US measures.
    char measure[8] = "0";
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, sizeof measure);
    bool us = measure[0] == '1';
    int index = 0;  // without a default paper for the user, the first one
    // The first paper of the user's measurement family wins: bit 1 for US, bit 0 for metric.
    for (int i = 0; i < data.paperCount; ++i)
      if (data.papers[i].family & (us ? 2 : 1)) {
        index = i;
        break;
      }
    const tagDATPAPER& paper = data.papers[index];
    p.dmPaperSize = static_cast<SHORT>(paper.id);
    if (p.dmFields & DM_PAPERLENGTH) {
      // From 360 dots per inch to tenths of a millimetre, rounded: 4209 dots give 2970.
      p.dmPaperLength = static_cast<SHORT>((static_cast<int64_t>(paper.length) * 254 + 180) / 360);
      p.dmPaperWidth = static_cast<SHORT>((static_cast<int64_t>(paper.width) * 254 + 180) / 360);
    } else {
      p.dmPaperLength = p.dmPaperWidth = 0;
    }
    dm->paperIndex = index;
    for (int i = 0; i < 4; ++i) dm->physMargin[i] = secondSet ? paper.margin2[i] : paper.margin1[i];
    dm->paperWidthDots = paper.width;
    dm->paperLengthDots = paper.length;
    // Units per inch for the user paper: 3960 dots become 1100 hundredths of an inch or 2794
    // tenths of a millimetre. The unit codes 2 and 1 below record which was used.
    int c = us ? 100 : 254;
    dm->userPaperLength = static_cast<LONG>((static_cast<int64_t>(paper.length) * c + 180) / 360);
    dm->userPaperWidth = static_cast<LONG>((static_cast<int64_t>(paper.width) * c + 180) / 360);
    dm->userPaperUnit = us ? 2 : 1;
    dm->bindingGutterUnit = us ? 2 : 1;
    // Given in the unit just set: 0.12 inch or 3 millimetres.
    dm->bindingGutter = us ? 12 : 30;

    POINT doc = PrnPrintable(KVPublic(dm), &data, p.dmPaperSize, 0);
    dm->docPrintWidth = doc.x;
    dm->docPrintLength = doc.y;
    KVSetModuleMarker(dm->moduleMarker, ui);

    // Takes the first source whose mask bits the paper carries in full; without a match the index
    // keeps its earlier value.
    for (int k = 0; k < 8; ++k)
      if ((paper.sourceMask & MaskBits(3, k)) == MaskBits(3, k)) {
        dm->binIndex = k;
        break;
      }

    // Two bits of one field: a feed value of 3 gives margin mode 2 and a rotated page.
    dm->marginMode = (def.feed & 2) ? 2 : 1;
    dm->rotate180 = def.feed & 1;
    dm->defaultOptions = def.options;
    dm->statusFlags = 0;
    if (secondSet || (dm->sourceFlags & 2)) dm->sourceFlags |= 0x20;
    dm->reserved336 = 0;
    dm->layoutMode = 1;
    dm->layoutFlags = 0;
    dm->outputFlags = 0;
    dm->outputPaper = static_cast<WORD>(p.dmPaperSize);
    POINT out = PrnPrintable(KVPublic(dm), &data, p.dmPaperSize, 1);
    dm->outputPrintWidth = out.x;
    dm->outputPrintLength = out.y;
    dm->zoomPercent = 100;
    dm->wmFlags = 0;
    dm->wmIndex = 0;
    dm->wmDensity = 20;
    for (int i = 0; i < 4; ++i) dm->wmRect[i] = 0;
    dm->wmSize = 50;
    dm->wmRatio = 0;

    // Black is the starting value and stays when the resource module or its string cannot be
    // loaded.
    std::memset(dm->wmColor, 0, sizeof dm->wmColor);
    char res[KV_PATH_MAX];
    if (Get_UIRcName2(printer, res)) {
      if (HMODULE module = LoadLibraryExA(res, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        char letters[33] = {};
        int n = LoadStringA(module, 1831, letters, sizeof letters);
        // The length test keeps the index inside the loaded string.
        if (n > dm->wmIndex) LetterColor(letters[dm->wmIndex], dm->wmColor);
        FreeLibrary(module);
      }
    }

    int pi = def.presetIndex;
    // Running ends of the three built-in groups. Sizes 10, 5 and 3 give 10, 15 and 18, so preset
    // 12 falls in group 2, and 18 or above gives group 0.
    int g1 = data.groupCount[0], g2 = g1 + data.groupCount[1], g3 = g2 + data.groupCount[2];
    dm->presetGroup = pi < g1 ? 1 : pi < g2 ? 2 : pi < g3 ? 3 : 0;
    // An index beyond the table skips the preset and leaves the result at 0.
    if (pi < data.presetSlotCount) {
      dm->preset = data.presets[pi];
      const PTR_PRESETSTRUCT& pr = dm->preset;
      // Null when the preset names no known entry; the resolution fields are then left alone.
      const tagDATMEDRES* mr = pr.MedResIndex < data.medResCount ? &data.medRes[pr.MedResIndex] : nullptr;
      if (mr) {
        p.dmPrintQuality = static_cast<SHORT>(mr->resolutionX);
        dm->resolutionX = mr->resolutionX;
        p.dmYResolution = static_cast<SHORT>(mr->resolutionY);
        dm->resolutionY = mr->resolutionY;
      }
      if (pr.MediaIndex < data.mediaCount) dm->mediaId = data.media[pr.MediaIndex].mediaId;
      if (pr.ColorManagement == 1) {
        p.dmICMMethod = 2;
        p.dmICMIntent = 2;
        int h = -1;
        // The halftone entry is matched by its key; failing that, the entry at the preset's own
        // index is used if there is one.
        for (int i = 0; i < data.halftoneCount; ++i)
          if (data.halftones[i].modeKey == pr.HalftoneMode) {
            h = i;
            break;
          }
        if (h < 0 && pi < data.halftoneCount) h = pi;
        // Without a matching entry the dither type is the quality code alone.
        DWORD base = h >= 0 ? data.halftones[h].ditherBase : 0;
        // The entry's base selects the halftone and the quality code is added to it: base 100 and
        // code 2 give 102.
        p.dmDitherType = base + (mr ? mr->qualityCode : 0);
        if (mr && mr->mediaIndex < data.mediaCount) p.dmMediaType = data.media[mr->mediaIndex].mediaId;
      } else {
        p.dmICMMethod = 1;
      }
      // In the public devmode 2 stands for colour and 1 for monochrome.
      p.dmColor = pr.Color == 1 ? 2 : 1;
      result = 1;
    }
  }
  // Reached by the failure path too, so partly loaded tables are released here.
  Free_DatFileLib(dm, &data);
  return result;
}

INT KVGetDefDevmode(tagKVDEVMODE* dm, HANDLE printer) {
  if (!dm) return 0;
  // Cleared first because InitKRCQDM leaves some fields unset and adds bits to others.
  std::memset(dm, 0, sizeof *dm);
  WCHAR driver[32];
  if (!KVGetPrinterInfo(printer, driver)) return 0;
  // KVGetRegDevmode later compares this name to tell whether a stored devmode belongs to the same
  // driver.
  std::memcpy(reinterpret_cast<BYTE*>(dm) + offsetof(tagKVDEVMODE, driverName), driver, sizeof driver);
  INT result = InitKRCQDM(KVPublic(dm), printer);
  WCHAR name[kPrinterNameMax];
  // A printer without a readable name makes the whole call fail, even when the defaults were
  // built.
  if (!KVGetPrinterName(printer, name)) return 0;
  size_t n = 0;
  while (n < 32 && name[n]) ++n;
  std::memset(dm->dm.dmDeviceName, 0, sizeof dm->dm.dmDeviceName);
  std::memcpy(dm->dm.dmDeviceName, name, n * sizeof(WCHAR));
  return result;
}

namespace {

// A stored copy of the current form is taken over whole, but its bytes are
// outside input all the same (anyone who may write the printer's key may
// change them): every field the rest of the system divides by, indexes
// with or takes as a choice is put back in range, from the defaults.
void SettleStoredFields(tagKVDEVMODE* dm, HANDLE printer) {
  // Without the model files the copy stands as it is: the caller's own
  // look-up of them says what is missing, once.
  char dat[KV_PATH_MAX], cfg[KV_PATH_MAX];
  if (!Get_DATName2(printer, dat) || !Get_CFGName2(printer, cfg) ||
      GetFileAttributesA(dat) == INVALID_FILE_ATTRIBUTES || GetFileAttributesA(cfg) == INVALID_FILE_ATTRIBUTES)
    return;
  alignas(8) tagKVDEVMODE def;
  // With no defaults to fall back on, the copy is left unchanged.
  if (!KVGetDefDevmode(&def, printer)) return;
  DEVMODEW* p = KVPublic(dm);
  const DEVMODEW* d = KVPublic(&def);
  if (p->dmOrientation != DMORIENT_PORTRAIT && p->dmOrientation != DMORIENT_LANDSCAPE)
    p->dmOrientation = d->dmOrientation;
  if (p->dmCopies < 1 || p->dmCopies > 9999) p->dmCopies = d->dmCopies;
  if (p->dmScale < 10 || p->dmScale > 400) p->dmScale = d->dmScale;
  if (p->dmColor != 1 && p->dmColor != 2) p->dmColor = d->dmColor;
  if (p->dmDuplex < 1 || p->dmDuplex > 3) p->dmDuplex = d->dmDuplex;
  if (p->dmCollate != 0 && p->dmCollate != 1) p->dmCollate = d->dmCollate;
  // Replaced as a pair, so X and Y come from the same mode. The upper limit is what the SHORT
  // fields written next can hold.
  if (dm->resolutionX <= 0 || dm->resolutionY <= 0 || dm->resolutionX > 0x7FFF || dm->resolutionY > 0x7FFF) {
    dm->resolutionX = def.resolutionX;
    dm->resolutionY = def.resolutionY;
  }
  // The public fields repeat the private resolution, which is the one that was checked.
  p->dmPrintQuality = static_cast<SHORT>(dm->resolutionX);
  p->dmYResolution = static_cast<SHORT>(dm->resolutionY);
  if (dm->zoomPercent == 0) dm->zoomPercent = def.zoomPercent;
  tagUIInstanceInfo data{};
  // The index fields can be judged only against the model's tables, so they are checked once those
  // are loaded.
  if (Get_DatFileLib(dm, &data, printer, nullptr)) CheckIndexes(dm, def, &data);
  Free_DatFileLib(dm, &data);
}

}  // namespace

// Returns 0 when the printer has no stored devmode, and dm is then untouched; callers fall back to
// KVGetDefDevmode.
INT KVGetRegDevmode(HANDLE printer, tagKVDEVMODE* dm) {
  if (!dm) return 0;
  HGLOBAL h = MyGetPrinter(printer, 2);
  if (!h) return 0;
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalLock(h));
  INT result = 0;
  const DEVMODEW* stored = info->pDevMode;
  if (stored) {
    WCHAR driver[32] = {};
    bool same = false;
    if (IsCurrent(stored) && KVGetPrinterInfo(printer, driver)) {
      // One character more than the 32 copied, so the stored name ends in zero even when it fills
      // its field.
      WCHAR storedName[33] = {};
      std::memcpy(storedName, reinterpret_cast<const BYTE*>(stored) + offsetof(tagKVDEVMODE, driverName), 64);
      same = true;
      // Compares up to and including the driver name's terminator, so a stored name that merely
      // begins with the driver's name does not match.
      for (int i = 0; i < 32 && same; ++i) {
        same = storedName[i] == driver[i];
        if (!driver[i]) break;
      }
    }
    if (same) {
      // A full-size copy is possible because IsCurrent has confirmed both sizes.
      std::memcpy(dm, stored, sizeof *dm);
      SettleStoredFields(dm, printer);
      result = 1;
    } else if (KVGetDefDevmode(dm, printer)) {
      // Another form or another driver: merged into the defaults.
      KVMergeDevMode(dm, const_cast<tagKVDEVMODE*>(reinterpret_cast<const tagKVDEVMODE*>(stored)), printer);
      result = 1;
    }
  }
  // The stored devmode lies inside this block, so it is released after the copy or merge.
  GlobalUnlock(h);
  GlobalFree(h);
  return result;
}

// The public size decides before the version field does; the field counts only for a size that
// matches neither known form.
WORD CheckDevmodeVersion(const DEVMODEW* dm) {
  if (!dm) return 0;
  if (dm->dmSize == KVDM351_PUBLICSIZE) return KVDM351_SPECVERSION;
  if (dm->dmSize == KVDM_PUBLICSIZE) return KVDM_SPECVERSION;
  return dm->dmSpecVersion;
}

// Copies between devmodes of different sizes. The target must already carry its own sizes and
// driver version, and both driver versions must agree. Returns the bytes copied, or -1.
LONG ConvertDevmode(DEVMODEW* src, DEVMODEW* dst) {
  if (!src || !dst || src->dmDriverVersion != dst->dmDriverVersion) return -1;
  // Saved because the public copy below overwrites the target's header with the source's.
  WORD size = dst->dmSize, extra = dst->dmDriverExtra, version = dst->dmDriverVersion;
  WORD dmVersion = CheckDevmodeVersion(dst);
  WORD publicBytes = std::min(src->dmSize, dst->dmSize);
  WORD privateBytes = std::min(src->dmDriverExtra, dst->dmDriverExtra);
  BYTE* s = reinterpret_cast<BYTE*>(src);
  BYTE* d = reinterpret_cast<BYTE*>(dst);
  std::memmove(d, s, publicBytes);
  dst->dmSize = size;
  dst->dmDriverExtra = extra;
  dst->dmDriverVersion = version;
  dst->dmSpecVersion = dmVersion;
  // The private part starts behind each side's own public size. From 200 + 500 bytes to 220 + 600,
  // 200 public bytes are copied, 500 private bytes go from offset 200 to offset 220, and the
  // result is 700.
  std::memmove(d + size, s + src->dmSize, privateBytes);
  return publicBytes + privateBytes;
}

INT ConvertDevmodeOut(DEVMODEW* src, DEVMODEW* limit, DEVMODEW* dst) {
  if (!src || !dst) return 0;
  // Without a limiting devmode the source goes out in full size, so dst must have room for all of
  // it.
  if (!limit) {
    std::memmove(dst, src, static_cast<size_t>(src->dmSize) + src->dmDriverExtra);
    return 1;
  }
  // Each part takes the smaller of the two sizes, so neither the source nor the caller's form is
  // exceeded; on a tie the source is chosen.
  const DEVMODEW* smallPublic = src->dmSize <= limit->dmSize ? src : limit;
  const DEVMODEW* smallPrivate = src->dmDriverExtra <= limit->dmDriverExtra ? src : limit;
  // The target's header is filled first because ConvertDevmode takes sizes and version from it. A
  // driver version that came from the limit and differs from the source's makes the conversion
  // fail.
  dst->dmSpecVersion = smallPublic->dmSpecVersion;
  dst->dmSize = smallPublic->dmSize;
  dst->dmDriverVersion = smallPrivate->dmDriverVersion;
  dst->dmDriverExtra = smallPrivate->dmDriverExtra;
  return ConvertDevmode(src, dst) > 0 ? 1 : 0;
}

// Returns 1 when done, 0 on failure with the last error set, and 2 when nothing was written and
// the caller decides what to do.
INT CommonDrvConvertDevmode(LPCWSTR /*name*/, DEVMODEW* in, DEVMODEW* out, LONG* needed, DWORD mode,
                            const DRIVER_VERSION_INFO* /*versions*/, HANDLE printer) {
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (mode) {
    case 1: {  // convert between sizes
      // The output must arrive with its sizes filled in; the buffer is measured against them
      // before a byte is written.
      if (!in || !out || *needed < static_cast<LONG>(out->dmSize) + out->dmDriverExtra ||
          ConvertDevmode(in, out) <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      // The marker and the language live in the current private part only.
      if (static_cast<size_t>(out->dmSize) + out->dmDriverExtra >= KVDM_TOTALSIZE &&
          out->dmSize == KVDM_PUBLICSIZE) {
        tagKVDEVMODE* o = KVPrivate(out);
        char ui[KV_PATH_MAX];
        if (Get_UIName2(printer, ui)) KVSetModuleMarker(o->moduleMarker, ui);
        o->langId = GetUserDefaultLangID();
      }
      *needed = static_cast<LONG>(out->dmSize) + out->dmDriverExtra;
      return 1;
    }
    case 2: {  // to the NT 3.51 form
      // Too small a buffer is answered with the size required, so the caller can try again.
      if (*needed < KVDM351_TOTALSIZE || !out) {
        *needed = KVDM351_TOTALSIZE;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      // The copy below takes a full current devmode, so any other form is refused.
      if (!IsCurrent(in)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      // The changes are made on a copy, which leaves the caller's input as it was for
      // ModifyToKR351dev below.
      alignas(8) tagKVDEVMODE working;
      std::memcpy(&working, in, sizeof working);
      DisableDriver98(&working, printer);
      // The 3.51 form takes the first 188 public and 356 private bytes
      // across the two driver versions.
      BYTE* o = reinterpret_cast<BYTE*>(out);
      std::memcpy(o, &working, KVDM351_PUBLICSIZE);
      std::memcpy(o + KVDM351_PUBLICSIZE, reinterpret_cast<BYTE*>(&working) + KVDM_PUBLICSIZE,
                  KVDM351_DRIVEREXTRA);
      // Written after the copy, which brought along the header values of the current form.
      out->dmSpecVersion = KVDM351_SPECVERSION;
      out->dmSize = KVDM351_PUBLICSIZE;
      out->dmDriverVersion = KVDM351_DRIVERVERSION;
      out->dmDriverExtra = KVDM351_DRIVEREXTRA;
      *needed = KVDM351_TOTALSIZE;
      ModifyToKR351dev(reinterpret_cast<tagKVDEVMODE351*>(out), KVPrivate(in), printer);
      return 1;
    }
    case 4:  // driver default
      // Reports the size and returns 2 without filling the buffer; DrvConvertDevMode then writes
      // the defaults.
      if (*needed >= KVDM_TOTALSIZE && out) {
        *needed = KVDM_TOTALSIZE;
        return 2;
      }
      *needed = KVDM_TOTALSIZE;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    default:
      return 2;
  }
}

// Resets zoom, watermark, layout and output settings to neutral values, then settles on a paper
// the selected source offers. Without the model tables the resets alone are made.
void DisableDriver98(tagKVDEVMODE* dm, HANDLE printer) {
  if (!dm) return;
  dm->outputFlags = 0;
  dm->zoomPercent = 100;
  dm->wmFlags = 0;
  dm->layoutMode = 1;
  dm->layoutFlags = 0;
  dm->sourceOption = 0;
  tagUIInstanceInfo data{};
  if (Get_DatFileLib(dm, &data, printer, nullptr)) {
    WORD mask = MaskBits(1, dm->binIndex);
    const tagDATPAPER* paper = FindPaper(&data, dm->dm.dmPaperSize);
    // A DAT paper that the source accepts is kept as it is.
    if (!(paper && (paper->sourceMask & mask))) {
      const PTR_USERPAPERSTRUCT* user = FindUserPaper(&data, dm->dm.dmPaperSize);
      if (user && (user->paper.sourceMask & mask)) {
        // A user paper turns into the custom paper with its size written into the devmode, so it
        // no longer depends on the user paper table.
        dm->dm.dmPaperSize = KV_PAPER_CUSTOM;
        dm->userPaperWidth = user->paper.width;
        dm->userPaperLength = user->paper.length;
        dm->userPaperUnit = (user->paper.family & 1) ? 1 : 2;
      } else {
        // Neither kind fits: the first DAT paper of this source replaces the selection. If there
        // is none, the paper stays.
        for (int i = 0; i < data.paperCount; ++i) {
          const tagDATPAPER& p = data.papers[i];
          if (!(p.sourceMask & mask)) continue;
          dm->paperIndex = i;
          dm->dm.dmPaperSize = static_cast<SHORT>(p.id);
          if (dm->dm.dmFields & DM_PAPERLENGTH) {
            dm->dm.dmPaperWidth = static_cast<SHORT>(static_cast<int64_t>(p.width) * 254 / 360);
            dm->dm.dmPaperLength = static_cast<SHORT>(static_cast<int64_t>(p.length) * 254 / 360);
          }
          dm->paperWidthDots = p.width;
          dm->paperLengthDots = p.length;
          break;
        }
      }
    }
    dm->outputPaper = static_cast<WORD>(dm->dm.dmPaperSize);
    // Margins follow the paper settled above and are set before the printable area is worked out.
    SetPhysicalMargin(dm, &data);
    POINT doc = PrnPrintable(KVPublic(dm), &data, dm->dm.dmPaperSize, 0);
    // At 100 percent with the output paper equal to the document's, both areas are the same.
    dm->docPrintWidth = dm->outputPrintWidth = doc.x;
    dm->docPrintLength = dm->outputPrintLength = doc.y;
  }
  Free_DatFileLib(dm, &data);
}

// Fills the head id and feature fields of the 3.51 form, from the printer's stored record if there
// is one and otherwise from the model's DAT header.
void ModifyToKR351dev(tagKVDEVMODE351* out, tagKVDEVMODE* in, HANDLE printer) {
  if (!out || !in) return;
  out->headIdPresent = 0;
  out->headIdValuesPresent = 0;
  LONG values[6] = {};
  LONG count = 0;
  tagUIInstanceInfo data{};
  BYTE datCount = 0;
  WORD caps = 0;
  if (Get_DatFileLib(in, &data, printer, nullptr) && data.datHeader) {
    // Copied out now because the header is released with the tables just below.
    datCount = data.datHeader->headIdCount;
    caps = data.datHeader->capabilities;
  }
  Free_DatFileLib(in, &data);

  char driver[256], name[256];
  printinf00 record{};
  // All three steps must succeed, since the record is looked up by driver name and printer name.
  bool stored =
      KVDevmodeDriverName(in, driver) && GetFriendlyName(printer, name) && KVReadHeadId(driver, name, &record);
  if (!stored) {
    // Without a record each head id starts at 50. The form holds six, so a model count of 8 is cut
    // to 6; with a count of 0 the two flags stay 0.
    count = std::min<LONG>(datCount, 6);
    if (count >= 1) {
      out->headIdPresent = 1;
      out->headIdValuesPresent = 1;
      for (LONG k = 0; k < count; ++k) values[k] = 50;
    }
  } else {
    // Limited while still unsigned, so a huge stored count cannot turn negative in the conversion.
    count = std::min<LONG>(static_cast<LONG>(std::min<DWORD>(record.count, 6)), 6);
    for (LONG k = 0; k < count; ++k) values[k] = record.values[k];
    if (count) {
      out->headIdPresent = 1;
      out->headIdValuesPresent = 1;
    }
  }
  // Bit 0 of the model's capabilities stands for feature A and bit 1 for feature B. Either one
  // also sets headIdPresent, even with no head ids; without a stored record the feature's value is
  // 0.
  if (caps & 1) {
    out->featureAPresent = 1;
    out->headIdPresent = 1;
    out->featureAValue = stored ? record.featureAValue : 0;
  } else {
    out->featureAPresent = 0;
    out->featureAValue = 0;
  }
  if (caps & 2) {
    out->featureBPresent = 1;
    out->headIdPresent = 1;
    out->featureBValue = stored ? record.featureBValue : 0;
  } else {
    out->featureBPresent = 0;
    out->featureBValue = 0;
  }
  out->headIdCount = count;
  // All six values are copied; those beyond the count are zero.
  std::memcpy(out->headIdValues, values, sizeof values);
}

void KVCopyPropDevmode(const DEVMODEW* src, DEVMODEW* dst) {
  if (!src || !dst) return;
  // A source without a size is copied at the full current size, so both buffers must be that
  // large.
  if (src->dmSize == 0) {
    std::memmove(dst, src, KVDM_TOTALSIZE);
    return;
  }
  const BYTE* s = reinterpret_cast<const BYTE*>(src);
  BYTE* d = reinterpret_cast<BYTE*>(dst);
  std::memmove(d, s, src->dmSize);
  // The private part follows the public part at the source's own size, so dst keeps the source's
  // layout.
  std::memmove(d + src->dmSize, s + src->dmSize, src->dmDriverExtra);
}

// Returns 1 with the record filled in, or 0 with property untouched when the value is absent, too
// short or of another version.
INT KVGetPropertyData(HANDLE printer, tagKVPROP40* property) {
  if (!printer || !property) return 0;
  WCHAR value[] = u"KVProperty";
  DWORD type = 0, needed = 0;
  GetPrinterDataW(printer, value, &type, nullptr, 0, &needed);
  // Two bytes are the least that can hold the version word tested below.
  if (needed < 2) return 0;
  // At least one whole record is allocated, so the fixed-size copy stays inside the block even
  // when the stored value is shorter.
  HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, std::max<DWORD>(needed, sizeof(tagKVPROP40)));
  if (!h) return 0;
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(h));
  INT ok = 0;
  // A short record keeps zeros in its missing bytes.
  if (GetPrinterDataW(printer, value, &type, bytes, needed, &needed) == ERROR_SUCCESS &&
      kv::LoadLE16(bytes) == KVPROP_VERSION) {
    // Bytes of a longer record beyond the structure are ignored.
    std::memcpy(property, bytes, sizeof *property);
    ok = 1;
  }
  GlobalUnlock(h);
  GlobalFree(h);
  return ok;
}

INT KVSetPropertyData(HANDLE printer, tagKVPROP40* property) {
  if (!printer || !property) return 0;
  WCHAR value[] = u"KVProperty";
  return SetPrinterDataW(printer, value, REG_BINARY, reinterpret_cast<LPBYTE>(property), sizeof *property) ==
                 ERROR_SUCCESS
             ? 1
             : 0;
}

INT KVGetDefProperty(tagKVPROP40* property, DEVMODEW* devmode, HANDLE printer) {
  if (!property) return 0;
  std::memset(property, 0, sizeof *property);
  property->version = KVPROP_VERSION;
  tagUIInstanceInfo data{};
  tagKVDEVMODE* dm = KVPrivate(devmode);
  // A failed load leaves the source count at 0 and the call still succeeds.
  if (Get_DatFileLib(dm, &data, printer, nullptr)) property->sourceCount = static_cast<DWORD>(data.binCount);
  Free_DatFileLib(dm, &data);
  return 1;
}

// Tests the right to change the printer by really writing a value; the spooler refuses this on a
// handle without that access.
INT KVCheckPermission(HANDLE printer) {
  if (!printer) return 0;
  WCHAR value[] = u"KVPermission";
  DWORD one = 1;
  return SetPrinterDataW(printer, value, REG_DWORD, reinterpret_cast<LPBYTE>(&one), sizeof one) == ERROR_SUCCESS
             ? 1
             : 0;
}

tagUIDATA* FillUiData(HANDLE printer, tagKVDEVMODE* callerDevmode, WORD mode) {
  // Created without serialisation, so a single thread at a time may use the heap. The maximum of 0
  // lets it grow.
  HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
  if (!heap) return nullptr;
  // Zeroed, so if no devmode can be read dmSize stays 0, which SimpleDocumentProperties takes as
  // failure.
  auto* ui = static_cast<tagUIDATA*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(tagUIDATA)));
  if (!ui) {
    HeapDestroy(heap);
    return nullptr;
  }
  ui->heap = heap;
  ui->printer = printer;
  WCHAR driver[32];
  char ansi[256];
  if (KVGetPrinterInfo(printer, driver) &&
      WideCharToMultiByte(CP_ACP, 0, driver, -1, ansi, sizeof ansi, nullptr, nullptr) > 0) {
    if (!KVGetPropertyData(printer, &ui->property)) {
      // An otherwise empty devmode carrying the driver name is enough to ask for the default
      // property record.
      alignas(8) tagKVDEVMODE zero{};
      std::memcpy(reinterpret_cast<BYTE*>(&zero) + offsetof(tagKVDEVMODE, driverName), driver, sizeof driver);
      KVGetDefProperty(&ui->property, KVPublic(&zero), printer);
    }
    if (!KVGetRegDevmode(printer, &ui->devmode)) {
      KVGetDefDevmode(&ui->devmode, printer);
      // Tried only when the printer has no stored devmode; otherwise permission stays 0.
      ui->permission = static_cast<DWORD>(KVCheckPermission(printer));
    }
    // Mode 1 ignores the caller's devmode; in other modes it is merged over the printer's
    // settings.
    if (mode != 1 && callerDevmode) KVMergeDevMode(&ui->devmode, callerDevmode, printer);
  }
  return ui;
}

void FreeUiData(tagUIDATA* ui) {
  // The record itself lies in this heap, so the pointer and everything allocated with it are
  // invalid afterwards.
  if (ui && ui->heap) HeapDestroy(ui->heap);
}

INT UpgradeKVDevmode(HANDLE printer) {
  HGLOBAL h = MyGetPrinter(printer, 2);
  if (!h) return 0;
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalLock(h));
  alignas(8) tagKVDEVMODE defaults;
  INT result = KVGetDefDevmode(&defaults, printer);
  // Without a stored devmode nothing is written back, and the result just says whether the
  // defaults could be built.
  if (result && info->pDevMode) {
    KVMergeDevMode(&defaults, reinterpret_cast<tagKVDEVMODE*>(info->pDevMode), printer);
    // Points the block at the local merged devmode, which must stay alive until SetPrinterW has
    // returned.
    info->pDevMode = KVPublic(&defaults);
    SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), 0);
  }
  GlobalUnlock(h);
  GlobalFree(h);
  return result;
}
