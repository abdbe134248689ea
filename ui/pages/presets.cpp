// The model data files of a property sheet: loading the DAT, CFG and UCF
// files into the sheet's instance record, the searches over presets and
// media/resolution records, the current settings in the devmode, and the
// writer of the UCF file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/pages/kvpages.h"

namespace {

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

void ZeroDatCounts(tagUIInstanceInfo* data) {
  data->paperCount = data->binCount = data->strIdCount = data->mediaCount = 0;
  data->halftoneCount = data->medResCount = data->medResIdxCount = 0;
}

void ZeroCfgCounts(tagUIInstanceInfo* data) {
  for (int g = 0; g < 3; ++g) data->groupCount[g] = 0;
  data->presetSlotCount = data->userPresetCount = data->userPaperCount = 0;
  std::memset(&data->cfgHeader, 0, sizeof data->cfgHeader);
}

// One model file: false (after the message) when it is of another version
// or does not hold what its header says; every table of the file is empty
// then. A missing file shows `missing` (none: quietly without tables).
// Either way the sheet goes on with what the other files hold.
struct ModelFile {
  INT (*read)(HANDLE, tagUIInstanceInfo*);
  void (*empty)(tagUIInstanceInfo*);
  const char* missing;
  const char* damaged;
};
const ModelFile kDat{KVReadDatFile, ZeroDatCounts, "Open data file error!",
                     "Version Error of dat file. Please install again."};
const ModelFile kCfg{KVReadCfgFile, ZeroCfgCounts, nullptr, "Version Error of cfg file. Please install again."};

bool LoadModelFile(const char* path, tagUIInstanceInfo* data, const ModelFile& kind) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) {
    if (kind.missing) Notify(kind.missing);
    else kind.empty(data);
    return true;
  }
  INT r = kind.read(file, data);
  CloseHandle(file);
  if (r == KVMODEL_OK) return true;
  kind.empty(data);
  Notify(kind.damaged);
  return false;
}

// The built-in watermark records: names and bitmap files of the resource
// module, in the folder of the printer data file.
void LoadBuiltInWatermarks(const _CBSTRUC* cb, tagUIInstanceInfo* data) {
  char text[8];
  KVLoadString(cb->hResModule, 1830, text, 5);
  int count = std::atoi(text);
  if (count < 0) count = 0;
  if (count > KV_WATERMARK_RECORDS) count = KV_WATERMARK_RECORDS;
  data->watModelMarkCount = 0;
  if (!KVUIEnsureTable(reinterpret_cast<void**>(&data->watModelMarks),
                       static_cast<SIZE_T>(count ? count : 1) * sizeof(tagWATERSET)))
    return;
  data->watModelMarkCount = count;
  data->watBuiltInCount = count;
  char folder[KV_PATH_MAX] = {};
  GetDriverDirectoryPath(cb->hPrinter, folder);
  for (int i = 0; i < count; ++i) {
    tagWATERSET& r = data->watModelMarks[i];
    char name[33], file[256];
    KVLoadString(cb->hResModule, static_cast<UINT>(1840 + i), name, sizeof name);
    KVLoadString(cb->hResModule, static_cast<UINT>(1860 + i), file, sizeof file);
    KVSetWatName(r, name);
    std::snprintf(r.Source, sizeof r.Source, "%s%s%s", folder, "\\", file);
  }
}

// The watermark of the working devmode must name a record that exists.
void CheckWatermark(HWND page, const _CBSTRUC* cb, tagUIInstanceInfo* data) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  if (!dm) return;
  if (!ChkSysDirAtt(dm)) dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  // No records known yet: the watermark file is made (or brought up to date).
  if ((dm->wmFlags & 1) && (data->watBuiltInCount == 0 || data->watTotalCount == 0))
    InitWatData(page, dm, data);
  if (!(dm->wmFlags & 1) || data->watName[0]) return;
  char path[KV_PATH_MAX];
  if (LoadWatMark(static_cast<SHORT>(dm->wmIndex), data->watName, path, dm, data, cb->hPrinter)) return;
  dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  dm->wmIndex = 0;
  if (LoadWatMark(0, data->watName, path, dm, data, cb->hPrinter)) return;
  KVLoadString(cb->hResModule, 1880, data->watName, 32);
}

}  // namespace

INT LoadCfgDat(HWND page) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb || !cb->lpInstance) return -1;
  tagUIInstanceInfo* data = cb->lpInstance;
  data->printer = cb->hPrinter;
  char dat[KV_PATH_MAX] = {}, cfg[KV_PATH_MAX] = {}, ucf[KV_PATH_MAX] = {};
  Get_DATName2(cb->hPrinter, dat);
  Get_CFGName2(cb->hPrinter, cfg);
  Get_UCFName2(cb->hPrinter, ucf);

  // A DAT file of another version leaves its tables empty; the presets,
  // user papers and watermarks are read all the same.
  LoadModelFile(dat, data, kDat);
  LoadBuiltInWatermarks(cb, data);
  // A CFG file of another version, or a short one, leaves no presets and
  // no user slots; the user file, the counts and the watermark are seen to
  // all the same.
  LoadModelFile(cfg, data, kCfg);
  INT result = GetFileAttributesA(ucf) == INVALID_FILE_ATTRIBUTES ? 1 : 0;
  if (data->presets && data->userPapers && data->oldUserPapers) result = KVLoadUcfFile(ucf, data) ? 0 : 1;
  KVCountUserSlots(data);
  CheckWatermark(page, cb, data);
  return result;
}

void FreeCfgDat(tagUIInstanceInfo* data) { Free_DatFileLib(nullptr, data); }

INT SearchPreset(tagUIInstanceInfo* data, INT start, INT type, INT color, INT media, INT_PTR kind, INT slider) {
  if (!data || !data->presets) return -1;
  const INT a = data->groupCount[0], k = data->groupCount[1], q = data->groupCount[2];
  const INT b = a + k + q;
  INT first = 0, last = -1;
  switch (type) {
    case 0: first = 0; last = b + data->userPresetCount - 1; break;
    case 1: first = 0; last = a - 1; break;
    case 2: first = a; last = a + k - 1; break;
    case 3: first = b; last = b + data->userPresetCount - 1; break;
    case 4: first = a + k; last = b - 1; break;
    default: return -1;
  }
  if (last >= data->presetSlotCount) last = data->presetSlotCount - 1;
  // The search begins at `start` when it lies inside the range.
  if (start > first) first = start;
  const char* name = type == 3 ? reinterpret_cast<const char*>(kind) : nullptr;
  for (INT n = first; n <= last; ++n) {
    const PTR_PRESETSTRUCT& p = data->presets[n];
    if (color != -1 && p.Color != static_cast<WORD>(color)) continue;
    if (media != -1 && p.MediaIndex != static_cast<WORD>(media)) continue;
    if (type == 3) {
      if (!name || std::strncmp(p.Name, name, sizeof p.Name) != 0) continue;
      return n;
    }
    const bool kindCompared = type == 2 || type == 4 || (type == 0 && n >= a);
    if (kindCompared && kind != -1 && p.GroupKey != static_cast<WORD>(kind)) continue;
    if (slider != -1 && p.AutoKey != 0 && p.AutoKey != static_cast<WORD>(slider)) continue;
    return static_cast<SHORT>(p.PresetNo);
  }
  return -1;
}

INT SearchMedRes(tagUIInstanceInfo* data, INT start, INT color, INT media, INT resolution, INT fd, INT flags) {
  if (!data || !data->medResIdx || !data->medRes) return -1;
  if (start < 0) start = 0;
  const bool useFlags = flags != -1 && (flags & 0xF3);
  for (INT i = 0; i < data->medResIdxCount; ++i) {
    const tagDATMEDRESIDX& x = data->medResIdx[i];
    const INT m = x.medResIndex;
    if (m < start || m >= data->medResCount) continue;
    if (color != -1 && x.key != static_cast<WORD>(color)) continue;
    const tagDATMEDRES& r = data->medRes[m];
    if (media != -1 && r.mediaIndex != static_cast<WORD>(media)) continue;
    if (resolution != -1 && r.resNameIndex != static_cast<WORD>(resolution)) continue;
    if (fd != -1 && r.fdKey != static_cast<WORD>(fd)) continue;
    if (useFlags) {
      bool agree = true;
      for (DWORD group : {0xC0u, 0x30u, 0x03u})
        if ((static_cast<DWORD>(flags) & group) && (r.flags & group) != (static_cast<DWORD>(flags) & group))
          agree = false;
      if (!agree) continue;
    }
    return m;
  }
  return -1;
}

void GetDevmodePreset(const tagKVDEVMODE* devmode, PTR_PRESETSTRUCT* record) {
  if (devmode && record) std::memcpy(record, &devmode->preset, sizeof *record);
}

void SetDevmodePreset(tagKVDEVMODE* devmode, const PTR_PRESETSTRUCT* record) {
  if (devmode && record) std::memcpy(&devmode->preset, record, sizeof *record);
}

void WriteUcfFile(tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* data, HANDLE printer) {
  if (!data || !data->presets || !data->userPapers) return;
  char path[KV_PATH_MAX];
  if (!Get_UCFName2(printer, path)) return;
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) KVInitFile(path);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const WORD version = KV_MODELFILE_VERSION;
  const INT b = KVFirstUserSlot(data);
  const DWORD presets = static_cast<DWORD>(sizeof(PTR_PRESETSTRUCT)) * data->cfgHeader.userPresetSlots;
  const DWORD papers = static_cast<DWORD>(sizeof(PTR_USERPAPERSTRUCT)) * data->cfgHeader.userPaperSlots;
  DWORD done = 0;
  // Written from the start; a longer file of an older form keeps its tail.
  if (WriteFile(file, &version, sizeof version, &done, nullptr) && presets)
    WriteFile(file, &data->presets[b], presets, &done, nullptr);
  if (papers) WriteFile(file, data->userPapers, papers, &done, nullptr);
  CloseHandle(file);
}
