// Internals of the KVDD item interface shared by its sources.
#pragma once

#include <cstdint>
#include <cstring>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvitems.h"

namespace kv::ui::items {

// One item call: the caller's devmode, the open printer and the model data,
// loaded when an item first needs them.
struct Call {
  tagKVDEVMODE* dm;
  HANDLE printer;
  tagUIInstanceInfo data{};
  int loaded = 0;  // 1 loaded, -1 could not be loaded
  Call(tagKVDEVMODE* devmode, HANDLE p) : dm(devmode), printer(p) {}
  ~Call() {
    if (loaded) Free_DatFileLib(dm, &data);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  bool Data() {
    if (!loaded) loaded = Get_DatFileLib(dm, &data, printer, nullptr) == 1 ? 1 : -1;
    return loaded == 1;
  }
  // The flags of the source record at binIndex (0 without one).
  DWORD SourceFlags() const {
    return dm->binIndex >= 0 && dm->binIndex < data.binCount ? data.bins[dm->binIndex].flags : 0;
  }
  // Bit 2k of the source that dmDefaultSource names (0 without one).
  WORD SourceBit() const {
    int k = -1;
    return FindBin(&data, dm->dm.dmDefaultSource, &k) ? MaskBits(1, k) : 0;
  }
  const tagDATMEDRES* MedRes(int index) const {
    return index >= 0 && index < data.medResCount ? &data.medRes[index] : nullptr;
  }
  const tagDATREC10* Media(int index) const {
    return index >= 0 && index < data.mediaCount ? &data.media[index] : nullptr;
  }
  // The seventh-table entry of the current media/resolution record for the
  // devmode's colour.
  const tagDATMEDRESIDX* ColorEntry() const {
    const tagDATMEDRES* mr = MedRes(dm->preset.MedResIndex);
    if (!mr) return nullptr;
    int i = dm->dm.dmColor == 2 ? mr->colorIdx : mr->blackIdx;
    return i >= 0 && i < data.medResIdxCount ? &data.medResIdx[i] : nullptr;
  }
  // The media id of the preset's media/resolution record (0 without one).
  WORD PresetMediaId() const {
    const tagDATMEDRES* mr = MedRes(dm->preset.MedResIndex);
    const tagDATREC10* m = mr ? Media(mr->mediaIndex) : nullptr;
    return m ? m->mediaId : 0;
  }
  int Group1End() const { return data.groupCount[0]; }
  int Group3Begin() const { return data.groupCount[0] + data.groupCount[1]; }
  int Group3End() const { return Group3Begin() + data.groupCount[2]; }
};

// Dots and tenths of a millimetre, as the interface converts them.
inline LONG Tenths(int64_t dots) { return static_cast<LONG>((dots * 254 + 180) / 360); }
inline LONG DotsOf(int64_t tenths) { return static_cast<LONG>(tenths * 360 / 254); }
inline WORD Cap16(LONG v) { return v > 0x7FFF ? 0x7FFF : static_cast<WORD>(v); }

// Unaligned fields of the caller's records.
template <typename T>
T Load(const void* record, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const BYTE*>(record) + offset, sizeof v);
  return v;
}
template <typename T>
void Store(void* record, size_t offset, T v) {
  std::memcpy(static_cast<BYTE*>(record) + offset, &v, sizeof v);
}
inline void StoreWord(void* record, size_t offset, LONG v) { Store<WORD>(record, offset, static_cast<WORD>(v)); }

// The value an item of value form carries in its third argument.
inline LONG ValueOf(LPVOID data) { return static_cast<LONG>(reinterpret_cast<intptr_t>(data)); }

// The preset's resolutions from its media/resolution record; false when the
// record is not in the table.
bool TakeResolutions(Call& c);
// A set that changes the preset makes it a custom one.
void MarkCustom(tagKVDEVMODE* dm);

// The items of the presets, media and colour (items 60, 70, 200, 201, 206,
// 211, 212, 214, 215): -1 for any other item.
LONG PresetGet(Call& c, DWORD item, LPVOID data);
LONG PresetRange(Call& c, DWORD item, LPVOID data);
LONG PresetSet(Call& c, DWORD item, LPVOID data);

}  // namespace kv::ui::items
