// Validation and merge of devmodes that come from outside (applications,
// the printer's stored copy of another version, an upgrade) into a valid
// ink-jet devmode, and the rule sets that keep a devmode consistent with its
// paper source, its colour mode and its watermark. The property pages call
// the rule sets too.
#include <algorithm>
#include <cstring>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuievents.h"
#include "ui/services/kvuisvc.h"

using namespace kv::ui;

namespace {

// Any one of these bits in the accepted fields makes the merge test the paper against the source
// again. kSizeBits is the pair that must be set together before a custom size is clamped.
constexpr DWORD kPaperBits = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
constexpr DWORD kSizeBits = DM_PAPERLENGTH | DM_PAPERWIDTH;

// Size of the public fields a devmode must hold for its dmFields bit to
// count: the end of the field in the public part.
struct FieldEnd {
  // A row means that when the source's public part ends before `end`, ReadSource drops `bit`, so
  // the merge leaves the destination's own value alone.
  DWORD bit;
  size_t end;
};
constexpr FieldEnd kFieldEnds[] = {
    {DM_ORIENTATION, offsetof(DEVMODEW, dmOrientation) + 2},
    {DM_PAPERSIZE, offsetof(DEVMODEW, dmPaperSize) + 2},
    {DM_PAPERLENGTH, offsetof(DEVMODEW, dmPaperLength) + 2},
    {DM_PAPERWIDTH, offsetof(DEVMODEW, dmPaperWidth) + 2},
    {DM_COPIES, offsetof(DEVMODEW, dmCopies) + 2},
    {DM_DEFAULTSOURCE, offsetof(DEVMODEW, dmDefaultSource) + 2},
    {DM_COLOR, offsetof(DEVMODEW, dmColor) + 2},
    {DM_DUPLEX, offsetof(DEVMODEW, dmDuplex) + 2},
    {DM_COLLATE, offsetof(DEVMODEW, dmCollate) + 2},
};

// All four values must match before the private part may be copied byte for byte, because its
// offsets are only known for this exact form.
bool IsCurrentForm(const DEVMODEW* dm) {
  return dm->dmSpecVersion == KVDM_SPECVERSION && dm->dmDriverVersion == KVDM_DRIVERVERSION &&
         dm->dmSize == KVDM_PUBLICSIZE && dm->dmDriverExtra == KVDM_DRIVEREXTRA;
}

// Compares up to 32 UTF-16 units, read bytewise. It stops at a shared terminator, so leftover
// characters behind the name do not matter, and two names that fill all 32 units without a
// terminator can still be equal.
bool SameDriverName(const tagKVDEVMODE* a, const tagKVDEVMODE* b) {
  const BYTE* pa = reinterpret_cast<const BYTE*>(a) + offsetof(tagKVDEVMODE, driverName);
  const BYTE* pb = reinterpret_cast<const BYTE*>(b) + offsetof(tagKVDEVMODE, driverName);
  for (int i = 0; i < 32; ++i) {
    WORD ca = kv::LoadLE16(pa + 2 * i), cb = kv::LoadLE16(pb + 2 * i);
    if (ca != cb) return false;
    if (ca == 0) break;
  }
  return true;
}

// The number of bytes a devmode says it has (public part plus private
// part), as far as a 578-byte record can use them.
size_t UsableSize(const DEVMODEW* dm) {
  // The sum is made in size_t, so two large 16-bit sizes cannot wrap to a small one before the cap
  // is applied.
  return std::min<size_t>(static_cast<size_t>(dm->dmSize) + dm->dmDriverExtra, KVDM_TOTALSIZE);
}

// A full-size working copy of a source devmode: the bytes it has, zeros
// behind them and in the public fields beyond its own public part. The
// returned fields are those its public part really holds.
DWORD ReadSource(const tagKVDEVMODE* src, tagKVDEVMODE* copy) {
  std::memset(copy, 0, sizeof *copy);
  const DEVMODEW* p = KVPublic(src);
  size_t n = UsableSize(p);
  // The header up to dmFields is always there (the caller's record starts
  // with it); fields past the size the record gives are not read.
  std::memcpy(copy, src, std::max<size_t>(n, offsetof(DEVMODEW, dmFields)));
  // With a short public part, the source's private bytes follow directly and land on public fields
  // of the copy. They are zeroed here so that they are not read as paper sizes or flags.
  size_t publicBytes = std::min<size_t>(p->dmSize, n);
  if (publicBytes < KVDM_PUBLICSIZE)
    std::memset(reinterpret_cast<BYTE*>(copy) + publicBytes, 0, KVDM_PUBLICSIZE - publicBytes);
  // If dmFields itself is cut off, no field counts as set and the merge takes no public field on
  // the strength of its bit.
  if (publicBytes < offsetof(DEVMODEW, dmFields) + 4) return 0;
  DWORD fields = copy->dm.dmFields;
  // A public part that ends just before dmCollate loses DM_COLLATE but keeps DM_DUPLEX. Only the
  // returned mask is trimmed; dmFields in the copy stays as read.
  for (const FieldEnd& f : kFieldEnds)
    if (f.end > publicBytes) fields &= ~f.bit;
  return fields;
}

// The lower limit is tested last and so wins if the limits ever cross. For copies, 0 becomes 1 and
// 20000 becomes 9999.
LONG ClampRange(LONG v, LONG lo, LONG hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}

// The custom size from the public size in 0.1 mm, in the devmode's unit.
void SetCustomFromPublic(tagKVDEVMODE* dm) {
  LONG w = dm->dm.dmPaperWidth, l = dm->dm.dmPaperLength;
  // Bit 2 selects hundredths of an inch, rounded to the nearest: 2100 (210 mm) gives (210000 +
  // 127) / 254 = 827, or 8.27 inch. Without the bit the tenths of a millimetre are stored
  // unchanged. The product is formed in 64 bits.
  if (dm->userPaperUnit & 2) {
    w = static_cast<LONG>((static_cast<int64_t>(w) * 100 + 127) / 254);
    l = static_cast<LONG>((static_cast<int64_t>(l) * 100 + 127) / 254);
  }
  dm->userPaperWidth = w;
  dm->userPaperLength = l;
}

// Doubles as the bounds check for MedResIndex: null means that the table is absent or the index
// lies outside it, and callers must test for that before using a record.
const tagDATMEDRES* MedRes(const tagUIInstanceInfo* data, int index) {
  return (data->medRes && index >= 0 && index < data->medResCount) ? &data->medRes[index] : nullptr;
}

// Writes the private resolution and the public dmPrintQuality and dmYResolution together, so the
// two parts of the devmode cannot disagree.
void TakeResolution(tagKVDEVMODE* dm, const tagDATMEDRES& mr) {
  dm->preset.QualityCode = mr.qualityCode;
  dm->resolutionX = mr.resolutionX;
  dm->resolutionY = mr.resolutionY;
  dm->dm.dmPrintQuality = static_cast<SHORT>(mr.resolutionX);
  dm->dm.dmYResolution = static_cast<SHORT>(mr.resolutionY);
}

// The answer of the status monitor to the probe (request 5): duplex stays
// only when a monitor serves the printer in the mode that answers 4.
INT DuplexMonitorAnswer(HANDLE printer) {
  char text[KV_PATH_MAX];
  return MakeSTMParameter(text, printer, KV_STM_PROBE, nullptr);
}

// The model's own papers are searched first. If the id is found there, its mask decides and a user
// paper with the same id is not consulted. An unknown id gives false.
bool HasMaskBit(const tagUIInstanceInfo* data, int id, WORD bits) {
  if (const tagDATPAPER* p = FindPaper(data, id)) return (p->sourceMask & bits) != 0;
  if (const PTR_USERPAPERSTRUCT* u = FindUserPaper(data, id)) return (u->paper.sourceMask & bits) != 0;
  return false;
}

}  // namespace

// Private fields that the rules use as indexes into the model tables: a
// devmode taken over whole, or a stored copy, may hold any value in them.
// Values outside the tables fall back to what the destination had, or to
// the first record.
void kv::ui::CheckIndexes(tagKVDEVMODE* dm, const tagKVDEVMODE& before, tagUIInstanceInfo* data) {
  const PTR_PRESETSTRUCT& p = dm->preset;
  // The preset, its group and the media id describe one choice, so they are put back as a set even
  // if only one index is bad.
  if (!MedRes(data, p.MedResIndex) || p.MediaIndex >= data->mediaCount) {
    dm->preset = before.preset;
    dm->presetGroup = before.presetGroup;
    dm->mediaId = before.mediaId;
    // The earlier preset can be out of range for this model too, so its index is tested again
    // before slot 0 is used. Slot 0 belongs to group 1 only if that group has entries; otherwise
    // the group becomes 0.
    if (!MedRes(data, dm->preset.MedResIndex) && data->presetSlotCount > 0) {
      dm->preset = data->presets[0];
      dm->presetGroup = data->groupCount[0] > 0 ? 1 : 0;
    }
  }
  if (dm->presetGroup < 0 || dm->presetGroup > 3) dm->presetGroup = 0;
  if (dm->binIndex < 0 || dm->binIndex >= data->binCount) {
    int k = 0;
    dm->binIndex = FindBin(data, dm->dm.dmDefaultSource, &k) ? k : 0;
  }
  // paperIndex runs through the model's papers and then the user slots. With 20 papers and 5
  // slots, 0 to 24 are valid and user slot 2 is index 22. Without a user table there are no extra
  // slots.
  int slots = data->userPapers ? data->cfgHeader.userPaperSlots : 0;
  if (dm->paperIndex < 0 || dm->paperIndex >= data->paperCount + slots) {
    int i = 0;
    if (FindPaper(data, dm->dm.dmPaperSize, &i)) dm->paperIndex = i;
    else if (FindUserPaper(data, dm->dm.dmPaperSize, &i)) dm->paperIndex = data->paperCount + i;
    else dm->paperIndex = 0;
  }
  // The watermark is switched off along with the index reset; otherwise record 0 would be printed
  // although nobody chose it.
  if (dm->wmIndex >= KV_WATERMARK_RECORDS) {
    dm->wmIndex = 0;
    dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  }
  // Valid modes are -3 to -1 and 1 to 3. Zero and everything else become 1, the value that the
  // other rules also use to turn layout off.
  SHORT lm = dm->layoutMode;
  if (!(lm >= -3 && lm <= 3 && lm != 0)) dm->layoutMode = 1;
}

// Forces settings that the source at dm->binIndex dictates. The index must therefore be set before
// the call; if it is out of range, nothing changes.
void ModifyCheckBin(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data || !data->bins || dm->binIndex < 0 || dm->binIndex >= data->binCount) return;
  const tagDATBIN& bin = data->bins[dm->binIndex];
  DWORD flags = bin.flags;
  // Each masked part of the flags can force one setting on or off. Any other value in that part
  // leaves the user's choice as it is.
  switch (flags & KVBIN_MARGIN_MASK) {
    case 0x300: dm->marginMode = 2; break;
    case 0x400: dm->marginMode = 1; break;
    default: break;
  }
  switch (flags & KVBIN_COLLATE_MASK) {
    case 3: dm->dm.dmCollate = 1; break;
    case 4: dm->dm.dmCollate = 0; break;
    default: break;
  }
  switch (flags & KVBIN_ORDER_MASK) {
    case 0x30: dm->sourceOption = 1; break;
    case 0x40: dm->sourceOption = 0; break;
    default: break;
  }
  if (flags & (KVBIN_NO_TOP_BOTTOM | KVBIN_NO_ROTATE)) dm->rotate180 = 0;
  if (flags & KVBIN_FIRST_MARGINS) dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x10u);
  if (flags & KVBIN_NO_LAYOUT) dm->layoutMode = 1;
  if (flags & KVBIN_NO_OUTPUT_PAPER) dm->outputFlags = static_cast<WORD>(dm->outputFlags & ~0xFu);
  if (flags & KVBIN_NO_WATERMARK) dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  // The low three bits are rebuilt from nothing, so a limit of the previously chosen source does
  // not survive. A source with no side margins and borderless printing gives 2 + 4 = 6.
  WORD sf = static_cast<WORD>(dm->sourceFlags & ~0x7u);
  if (flags & KVBIN_NO_TOP_BOTTOM) sf |= 1;
  if (flags & KVBIN_NO_SIDE_MARGINS) sf |= 2;
  if (flags & KVBIN_BORDERLESS) sf |= 4;
  dm->sourceFlags = sf;
  if (bin.id == 4) {
    dm->statusFlags = static_cast<WORD>(dm->statusFlags & ~0x6u);
    dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x60u);
  } else if (bin.id == 256) {
    dm->statusFlags = static_cast<WORD>(dm->statusFlags & ~0x6u);
  }
}

// Makes paper, output paper, margins and printable areas fit source k. ModifyCheckBin reads
// dm->binIndex rather than k, so the caller sets both to the same source first, as the merge does.
void ModifySource(tagKVDEVMODE* dm, INT k, tagUIInstanceInfo* data) {
  if (!dm || !data || !data->bins || !data->papers || k < 0 || k >= data->binCount) return;
  ModifyCheckBin(dm, data);
  DEVMODEW* pub = KVPublic(dm);
  // When bit 1 of outputFlags is set, the document paper may differ from the sheet that is fed, so
  // it is tested with another mask. The output paper is tested further down with MaskBits(1, k) in
  // both cases.
  WORD mask = (dm->outputFlags & 1) ? MaskBits(3, k) : MaskBits(1, k);

  // These two checks come before the lookup below, which has to see the paper id that they leave
  // in the devmode.
  if (!CheckPapSize_BinLim(k, data, pub)) SelectDefPaper(nullptr, data, pub, 0, nullptr, k);
  if (!CheckPapConform(k, data, pub)) SelectDefPaper(nullptr, data, pub, 1, nullptr, k);

  int index = -1;
  const tagDATPAPER* paper = FindPaper(data, dm->dm.dmPaperSize, &index);
  if (paper && (paper->sourceMask & mask)) {
    dm->paperIndex = index;
  } else if (const PTR_USERPAPERSTRUCT* u = FindUserPaper(data, dm->dm.dmPaperSize, &index);
             u && (u->paper.sourceMask & mask)) {
    dm->paperIndex = data->paperCount + index;
  } else {
    // Neither table has the paper with a fitting mask, so the first model paper this source
    // accepts replaces it. The reset to -1 discards any index from the failed lookups and marks
    // the case where no paper fits.
    index = -1;
    for (int i = 0; i < data->paperCount; ++i)
      if (data->papers[i].sourceMask & mask) {
        index = i;
        break;
      }
    if (index >= 0) {
      dm->dm.dmPaperSize = static_cast<SHORT>(data->papers[index].id);
      Get_NewPaper(dm, dm->dm.dmPaperSize, data);
      dm->paperIndex = index;
    }
  }
  if (index >= 0) BinChg_PapSizeSet(pub, data, dm->paperIndex);

  // Without a separate output paper, the output follows the document paper, including a
  // replacement made above.
  if (!(dm->outputFlags & 1)) dm->outputPaper = static_cast<WORD>(dm->dm.dmPaperSize);
  WORD fed = MaskBits(1, k);
  // The output paper must be one the source can feed. If it is not, the first model paper with the
  // bit is taken; if there is none, the old id stays.
  if (!HasMaskBit(data, dm->outputPaper, fed)) {
    for (int i = 0; i < data->paperCount; ++i)
      if (data->papers[i].sourceMask & fed) {
        dm->outputPaper = data->papers[i].id;
        break;
      }
  }
  SetPhysicalMargin(dm, data);
  // Both areas are computed last, from the final paper ids: argument 0 for the document paper, 1
  // for the output paper.
  POINT doc = PrnPrintable(pub, data, dm->dm.dmPaperSize, 0);
  dm->docPrintWidth = doc.x;
  dm->docPrintLength = doc.y;
  POINT out = PrnPrintable(pub, data, static_cast<SHORT>(dm->outputPaper), 1);
  dm->outputPrintWidth = out.x;
  dm->outputPrintLength = out.y;
}

// Moves the preset to colour (c = 1) or black (c = 0). It first looks for a stored preset with the
// same media and key, then builds a custom one. dmColor is left to the caller.
void ModifyColor(tagKVDEVMODE* dm, INT c, tagUIInstanceInfo* data) {
  if (!dm || !data || !data->presets) return;
  PTR_PRESETSTRUCT& cur = dm->preset;
  // The groups lie one after another in the preset table, and g1, g2 and g3 are their end
  // positions. Counts of 4, 3 and 2 give 4, 7 and 9: group 1 searches slots 0 to 3, group 2
  // searches 4 to 8, and other groups search 7 to 8.
  const int g1 = data->groupCount[0], g2 = g1 + data->groupCount[1], g3 = g2 + data->groupCount[2];
  const int end = std::min(g3, data->presetSlotCount);
  int from = 0, to = 0;
  bool autoKey = false;
  if (dm->presetGroup == 1) {
    from = 0;
    to = g1;
    autoKey = true;
  } else if (dm->presetGroup == 2) {
    // A group 2 setting whose PresetNo is not below g2 leaves the range empty, so it goes straight
    // to the custom path.
    if (cur.PresetNo < g2) {
      from = g1;
      to = g3;
    }
  } else if (cur.PresetNo < g3) {
    from = g2;
    to = g3;
  }
  // The group counts may promise more slots than the table holds, so the search also ends at
  // presetSlotCount.
  to = std::min(to, end);
  for (int i = from; i < to; ++i) {
    const PTR_PRESETSTRUCT& p = data->presets[i];
    WORD key = autoKey ? p.AutoKey : p.GroupKey;
    WORD want = autoKey ? cur.AutoKey : cur.GroupKey;
    if (p.Color != c || p.MediaIndex != cur.MediaIndex || key != want) continue;
    data->curPresetIndex = i;
    cur = p;
    if (const tagDATMEDRES* mr = MedRes(data, cur.MedResIndex)) TakeResolution(dm, *mr);
    return;
  }

  // No stored preset: a custom setting on the record for the other mode.
  const tagDATMEDRES* now = MedRes(data, cur.MedResIndex);
  if (!now) return;
  WORD next = c ? now->colorAlt : now->blackAlt;
  WORD idx = c ? now->colorIdx : now->blackIdx;
  const tagDATMEDRES* mr = MedRes(data, next);
  // Every index is checked before the first write, so a model record without a usable counterpart
  // leaves the preset unchanged rather than half converted.
  if (!mr || !data->medResIdx || idx >= data->medResIdxCount) return;
  const tagDATMEDRESIDX& entry = data->medResIdx[idx];
  dm->presetGroup = 0;
  cur.PresetNo = KV_PRESET_CUSTOM;
  cur.MedResIndex = next;
  cur.Color = static_cast<WORD>(c ? 1 : 0);
  cur.MediaIndex = mr->mediaIndex;
  cur.InkSet = entry.inkSet;
  cur.ColorChannel = c ? 6 : 3;
  TakeResolution(dm, *mr);
  // The halftone mode must be one that the entry allows.
  static constexpr WORD kModeBit[4] = {0x8, 0x2, 0x4, 0x1};
  WORD allowed = entry.halftoneModes;
  if (cur.HalftoneMode > 3 || !(allowed & kModeBit[cur.HalftoneMode])) {
    if (allowed & 0x1) cur.HalftoneMode = 3;
    else if (allowed & 0x4) cur.HalftoneMode = 2;
    else if (allowed & 0x2) cur.HalftoneMode = 1;
    else if (allowed & 0x8) cur.HalftoneMode = 0;
  }
  cur.ColorManagement = 0;
  cur.ColorMatching = 0;
  WORD bits = cur.OptionBits;
  // Control 1 sets the option bit and 2 clears it. With fourSets, 4 also sets it and 3 and 5 clear
  // it. Any other control keeps the current bit.
  auto apply = [&bits](WORD control, WORD bit, bool fourSets) {
    if (control == 1 || (fourSets && control == 4)) bits = static_cast<WORD>(bits | bit);
    else if (control == 2 || (fourSets && (control == 3 || control == 5))) bits = static_cast<WORD>(bits & ~bit);
  };
  apply(entry.optionControl[1], 0x1, false);  // word 8
  apply(entry.optionControl[2], 0x2, true);   // word 10
  apply(entry.optionControl[0], 0x4, false);  // word 6
  apply(entry.optionControl[3], 0x8, false);  // word 12
  cur.OptionBits = bits;
  // OptionBits2 repeats the two lowest option bits and must be derived after all four controls
  // have been applied.
  cur.OptionBits2 = static_cast<WORD>(bits & 3);
}

// dst must already be a valid devmode, because each rejected source field falls back to what it
// holds. The steps build on each other: private part, model tables, paper, source, custom size
// limits, layout, duplex, colour, resolution, watermark, enlargement. Returns 0 for a null record
// or when the model cannot be loaded.
INT KVMergeDevMode(tagKVDEVMODE* dst, tagKVDEVMODE* srcRecord, HANDLE printer) {
  if (!dst || !srcRecord) return 0;
  // Work on a full-size copy: an application's devmode may be shorter
  // than ours, and the caller's record is never written.
  alignas(8) tagKVDEVMODE src;
  DWORD F = ReadSource(srcRecord, &src);
  // Colour is taken from the source further down only if both records have the same public and
  // private sizes.
  const bool sameForm = src.dm.dmSize == dst->dm.dmSize && src.dm.dmDriverExtra == dst->dm.dmDriverExtra;
  // Must be taken before the private part is overwritten, since CheckIndexes restores the old
  // preset from it.
  alignas(8) const tagKVDEVMODE before = *dst;

  if (IsCurrentForm(KVPublic(srcRecord)) && SameDriverName(&src, dst)) {
    // Only the private part is taken over whole. The public fields are still merged one by one
    // below, apart from the two resolution fields, which must follow the new private values.
    std::memcpy(reinterpret_cast<BYTE*>(dst) + KVDM_PUBLICSIZE, reinterpret_cast<const BYTE*>(&src) + KVDM_PUBLICSIZE,
                KVDM_DRIVEREXTRA);
    dst->dm.dmPrintQuality = static_cast<SHORT>(dst->resolutionX);
    dst->dm.dmYResolution = static_cast<SHORT>(dst->resolutionY);
  }

  tagUIInstanceInfo data{};
  if (!Get_DatFileLib(dst, &data, printer, nullptr)) {
    Free_DatFileLib(dst, &data);
    // Without the model the source stands as it is, as far as it goes.
    std::memmove(dst, srcRecord, UsableSize(KVPublic(srcRecord)));
    return 0;
  }
  // The indexes are checked whether they came with the source or were in
  // the destination already (a stored copy is taken over unchecked).
  CheckIndexes(dst, before, &data);
  DEVMODEW* pub = KVPublic(dst);
  DEVMODEW& d = *pub;

  if ((F & DM_ORIENTATION) && (src.dm.dmOrientation == 1 || src.dm.dmOrientation == 2))
    d.dmOrientation = src.dm.dmOrientation;
  if (F & DM_COPIES) d.dmCopies = static_cast<SHORT>(ClampRange(src.dm.dmCopies, 1, 9999));
  if ((F & DM_COLLATE) && (src.dm.dmCollate == 0 || src.dm.dmCollate == 1)) d.dmCollate = src.dm.dmCollate;

  // Set once Get_NewPaper or ModifySource has run. The enlargement step at the end reads it to
  // decide whether the output area must be computed afresh.
  bool geometryDone = false;
  if (F & DM_PAPERSIZE) {
    WORD srcOutput = src.outputFlags;
    // Bit 1 without 0x2 or 0x8 does not count as an output choice by the source. So 0x1 is reduced
    // to 0 and the output paper follows the document, while 0x3 stays and keeps the output paper.
    if ((srcOutput & 1) && !(srcOutput & 0xA)) srcOutput = static_cast<WORD>(srcOutput & ~0xFu);
    if (FindPaper(&data, src.dm.dmPaperSize) || FindUserPaper(&data, src.dm.dmPaperSize))
      d.dmPaperSize = src.dm.dmPaperSize;
    if (!(srcOutput & 1)) dst->outputPaper = static_cast<WORD>(d.dmPaperSize);
    POINT size{0, 0};
    bool known = Get_CurPaperSizeSub(pub, d.dmPaperSize, &size, &data) != 0;
    if (dst->sourceFlags & 2) size.x -= 71;
    // Converts units of 1/360 inch to tenths of a millimetre, rounding down: 3600 units give 2540.
    int64_t w = static_cast<int64_t>(size.x) * 254 / 360, l = static_cast<int64_t>(size.y) * 254 / 360;
    // The public size fields are 16-bit signed, so a larger size cannot be stored. It is then
    // zeroed, and its bits are cleared in dmFields and in F so that later steps do not rely on it.
    if (known && w >= 0 && l >= 0 && w <= 0x7FFF && l <= 0x7FFF) {
      d.dmPaperWidth = static_cast<SHORT>(w);
      d.dmPaperLength = static_cast<SHORT>(l);
      d.dmFields |= kSizeBits;
      F |= kSizeBits;
    } else {
      d.dmPaperWidth = d.dmPaperLength = 0;
      d.dmFields &= ~kSizeBits;
      F &= ~kSizeBits;
    }
    Get_NewPaper(dst, d.dmPaperSize, &data);
    geometryDone = true;
  }

  if (d.dmPaperSize == KV_PAPER_CUSTOM) {
    // Both dimensions must be positive. This also runs when the destination already had the custom
    // paper and the source named none, and it replaces the size derived above.
    if (src.dm.dmPaperWidth > 0 && src.dm.dmPaperLength > 0) {
      d.dmPaperWidth = src.dm.dmPaperWidth;
      d.dmPaperLength = src.dm.dmPaperLength;
      d.dmFields |= kSizeBits;
      F |= kSizeBits;
      SetCustomFromPublic(dst);
      Get_NewPaper(dst, KV_PAPER_CUSTOM, &data);
      geometryDone = true;
    } else {
      d.dmFields &= ~kSizeBits;
      F &= ~kSizeBits;
    }
  }

  if ((F & kPaperBits) && !(dst->outputFlags & 0xA)) {
    // A result of 0 means the size is accepted. Mode 0 is tried first and needs no separate output
    // paper; mode 1 is tried next and sends the output to the custom paper. If both refuse, the
    // output settings stay.
    if (CheckPaperSize(dst, &data, 0) == 0) {
      dst->outputFlags = static_cast<WORD>(dst->outputFlags & ~0xFu);
      dst->zoomPercent = 100;
      dst->outputPaper = static_cast<WORD>(d.dmPaperSize);
    } else if (CheckPaperSize(dst, &data, 1) == 0) {
      dst->outputFlags = static_cast<WORD>(dst->outputFlags | 1);
      dst->zoomPercent = 100;
      dst->outputPaper = KV_PAPER_CUSTOM;
    }
  }

  if (F & DM_DEFAULTSOURCE) {
    bool taken = false;
    // Several records may share one id, so the search goes on after a refusal and takes the first
    // that passes the trimming check. The check receives data, hence the current preset is stored
    // there first.
    for (int i = 0; i < data.binCount && !taken; ++i) {
      if (data.bins[i].id != static_cast<WORD>(src.dm.dmDefaultSource)) continue;
      data.curPreset = dst->preset;
      if (Check_Enable4SideTriming(&data, pub, i) == 0) {
        d.dmDefaultSource = static_cast<SHORT>(data.bins[i].id);
        dst->binIndex = i;
        if (data.bins[i].id == 7) dst->sourceFlags = static_cast<WORD>(dst->sourceFlags & ~0x380u);
        taken = true;
      }
    }
    if (!taken) {
      // Kept in a variable because the loop below can overwrite dmDefaultSource while it is still
      // comparing ids.
      const WORD own = static_cast<WORD>(d.dmDefaultSource);
      bool found = false;
      for (int i = 0; i < data.binCount; ++i) {
        if (data.bins[i].id != own) continue;
        found = true;
        data.curPreset = dst->preset;
        if (Check_Enable4SideTriming(&data, pub, i) == 0) {
          dst->binIndex = i;
          break;
        }
        dst->binIndex = 0;
        d.dmDefaultSource = static_cast<SHORT>(data.bins[0].id);
      }
      // A source the model does not have: its first source.
      if (!found && data.binCount > 0) {
        dst->binIndex = 0;
        d.dmDefaultSource = static_cast<SHORT>(data.bins[0].id);
      }
    }
    // Runs even when the requested source was refused, because the paper may have changed and must
    // fit the source that remains.
    ModifySource(dst, dst->binIndex, &data);
    geometryDone = true;
  }

  // Has to follow the choice of source, whose record supplies the limits. With a width range of
  // 550 to 3290, a width of 4000 becomes 3290. The private custom size and the geometry are then
  // derived again from the clamped values.
  if ((F & kSizeBits) == kSizeBits && d.dmPaperSize == KV_PAPER_CUSTOM && dst->binIndex >= 0 &&
      dst->binIndex < data.binCount) {
    const tagDATBIN& bin = data.bins[dst->binIndex];
    auto clampSize = [](LONG v, LONG lo, LONG hi) {
      return static_cast<SHORT>(std::min<LONG>(std::max(std::min(v, hi), lo), 0x7FFF));
    };
    d.dmPaperWidth = clampSize(d.dmPaperWidth, bin.minWidth, bin.maxWidth);
    d.dmPaperLength = clampSize(d.dmPaperLength, bin.minLength, bin.maxLength);
    SetCustomFromPublic(dst);
    Get_NewPaper(dst, KV_PAPER_CUSTOM, &data);
  }

  if (F & kPaperBits) {
    // With a separate output and neither 0x2 nor 0x8 set, the output is as long as the document
    // and as wide as the source can print.
    if ((dst->outputFlags & 1) && !(dst->outputFlags & 0xA)) {
      dst->outputPrintLength = dst->docPrintLength;
      if (const tagDATBIN* bin = FindBin(&data, d.dmDefaultSource))
        dst->outputPrintWidth = bin->maxPrintWidth + ((dst->sourceFlags & 2) ? 71 : 0);
    }
    if (dst->outputFlags & 2) CalZoomExtRate2(dst);
  }

  // Must come before the layoutMode 2 step, which is skipped once the mode is back to 1.
  if (F & DM_PAPERSIZE) {
    WORD type = GetPaperType(pub, &data);
    if (type == 2 || type == 3) {
      dst->layoutFlags = static_cast<WORD>(dst->layoutFlags & ~0x100u);
      dst->layoutMode = 1;
    }
  }

  if (dst->layoutMode == 2) {
    POINT p = PrnPrintable(pub, &data, static_cast<SHORT>(dst->outputPaper), 1);
    // True when the sheet's longer side runs against the chosen orientation; a square sheet counts
    // only for landscape. The low four bits then become 2. Otherwise 2 goes back to 0 and 3 to 1,
    // so 0x103 becomes 0x101.
    bool across = (d.dmOrientation == DMORIENT_PORTRAIT && p.x > p.y) ||
                  (d.dmOrientation == DMORIENT_LANDSCAPE && p.x <= p.y);
    WORD nibble = dst->layoutFlags & 0xF;
    if (across) nibble = 2;
    else if (nibble == 2) nibble = 0;
    else if (nibble == 3) nibble = 1;
    dst->layoutFlags = static_cast<WORD>((dst->layoutFlags & ~0xFu) | nibble);
  }

  if (F & DM_DUPLEX) {
    if (src.dm.dmDuplex == 1) {
      d.dmDuplex = 1;
      dst->duplexFlags = static_cast<WORD>(dst->duplexFlags & ~1u);
    } else if (src.dm.dmDuplex == 2 || src.dm.dmDuplex == 3) {
      d.dmDuplex = src.dm.dmDuplex;
    }
    const tagDATBIN* bin = FindBin(&data, d.dmDefaultSource);
    // The source can veto duplex only if the caller asked for a source. The monitor is probed last
    // and only if neither other test has refused already.
    bool sourceRefuses = (F & DM_DEFAULTSOURCE) && !(bin && (bin->flags & KVBIN_DUPLEX));
    bool noUnit = !(data.datHeader->capabilities & 0x1000);
    if (sourceRefuses || noUnit || DuplexMonitorAnswer(printer) != 4) {
      d.dmDuplex = 1;
      dst->duplexFlags = static_cast<WORD>(dst->duplexFlags & ~1u);
    }
    // The binding edge must suit the duplex direction: duplex 3 turns edge 2 into 0, and duplex 2
    // turns edges 0 and 1 into 2. Other edges stay. Check_BindingPos runs after this, on the
    // corrected edge.
    if (d.dmDuplex == 3 && dst->bindingEdge == 2) dst->bindingEdge = 0;
    else if (d.dmDuplex == 2 && (dst->bindingEdge == 0 || dst->bindingEdge == 1)) dst->bindingEdge = 2;
    if (dst->duplexFlags & 1) Check_BindingPos(pub, &data);
    if (d.dmDuplex == 2 || d.dmDuplex == 3) {
      if (dst->layoutMode < 0) dst->layoutMode = 1;
      // Overrides the collate value taken from the source earlier, so this has to stay behind that
      // step.
      d.dmCollate = 1;
    }
    if (dst->duplexFlags & 1) {
      dst->layoutFlags = static_cast<WORD>(dst->layoutFlags & ~0x100u);
      dst->layoutMode = 1;
    }
  }

  if ((F & DM_COLOR) && sameForm) {
    if (src.dm.dmColor == 1) {
      d.dmColor = 1;
      // The preset is converted only if it is in the other mode; otherwise a matching preset would
      // be searched for again and might be replaced.
      if (dst->preset.Color != 0) ModifyColor(dst, 0, &data);
    } else if (src.dm.dmColor == 2) {
      d.dmColor = 2;
      if (dst->preset.Color != 1) ModifyColor(dst, 1, &data);
    }
  }

  if (const tagDATMEDRES* mr = MedRes(&data, dst->preset.MedResIndex)) {
    // Reads the quality code afresh from the table, so a code lowered by an earlier merge is not
    // mapped a second time.
    TakeResolution(dst, *mr);
    // Negative layout modes are held to 360 dpi, and the quality code is switched with the
    // resolution. This follows the duplex step, which may have reset the mode to 1.
    if (dst->layoutMode < 0 && dst->resolutionX > 360) {
      dst->resolutionX = dst->resolutionY = 360;
      d.dmPrintQuality = d.dmYResolution = 360;
      WORD q = dst->preset.QualityCode;
      switch (q) {
        case 0: q = 3; break;
        case 1: q = 4; break;
        case 5: q = 2; break;
        case 7: q = 8; break;
        default: break;
      }
      dst->preset.QualityCode = q;
    }
  }

  if (dst->wmFlags & 1) ModifyWaterMark(dst, printer);

  if (dst->sourceFlags & 4) {
    // A devmode taken over whole already carries the enlargement; start
    // from the output paper's printable area so that it is added once.
    if (!geometryDone) {
      POINT out = PrnPrintable(pub, &data, static_cast<SHORT>(dst->outputPaper), 1);
      dst->outputPrintWidth = out.x;
      dst->outputPrintLength = out.y;
    }
    dst->outputPrintWidth += 71;
    dst->outputPrintLength += 113;
    dst->outputFlags = static_cast<WORD>(dst->outputFlags | 1);
    if (dst->docPrintWidth > 0 && dst->docPrintLength > 0) {
      // Each ratio is a rounded percentage, and the larger one is used so that the image covers
      // the sheet both ways. A document of 2900 x 4100 with an output of 2971 x 4213 gives 102 and
      // 103, so the zoom is 103.
      int64_t x = (static_cast<int64_t>(dst->outputPrintWidth) * 100 + dst->docPrintWidth / 2) / dst->docPrintWidth;
      int64_t y =
          (static_cast<int64_t>(dst->outputPrintLength) * 100 + dst->docPrintLength / 2) / dst->docPrintLength;
      dst->zoomPercent = static_cast<WORD>(std::clamp<int64_t>(std::max(x, y), 0, 0xFFFF));
    }
  }

  Free_DatFileLib(dst, &data);
  return 1;
}
