// Job data for the renderers: margins, edge and trimming offsets in device
// pixels, and the records that the page module hands to the band output.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"

using namespace kv::ui;

namespace {

// Dots to device pixels at a resolution (a zero resolution gives 0).
LONG Px(LONG dots, LONG resolution) { return static_cast<LONG>(static_cast<int64_t>(dots) * resolution / 360); }

// Gives null when the preset's index lies outside the table or the model data is missing. The
// callers handle that null, so a devmode naming an unknown record falls back to their defaults.
const tagDATMEDRES* MedResOf(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data) {
  WORD i = dm->preset.MedResIndex;
  return (data && data->medRes && i < data->medResCount) ? &data->medRes[i] : nullptr;
}

// A null record passes straight through, so this can wrap MedResOf without a test in between; data
// is read only once a record proves it is there.
const tagDATREC10* MediaOfMedRes(const tagDATMEDRES* mr, const tagUIInstanceInfo* data) {
  return (mr && data->media && mr->mediaIndex < data->mediaCount) ? &data->media[mr->mediaIndex] : nullptr;
}

// The head-ID record of the job's printer; false without a printer name.
bool HeadIdOf(const tagKVDEVMODE* dm, LPCSTR printerName, printinf00* record) {
  // The tests run in order: without a printer name neither lookup is made and the record keeps
  // what the caller put in it, which is why the callers zero it first.
  char driver[256];
  return printerName && KVDevmodeDriverName(dm, driver) && KVReadHeadId(driver, printerName, record);
}

// Widens left and right to the larger of the two. For type 3 the bottom is measured against c, the
// first paper's margin1[1]: with c = 100, a bottom of 80 becomes 100, while a bottom of 140 stays
// and adds its excess of 40 to the top. Other types get the larger value at both ends.
void Symmetric(RECT* r, WORD type, const tagUIInstanceInfo* data, bool topBottom) {
  LONG lr = std::max(r->left, r->right);
  r->left = r->right = lr;
  if (!topBottom) return;
  if (type == 3) {
    LONG c = data->paperCount > 0 ? data->papers[0].margin1[1] : 0;
    if (r->bottom < c) r->bottom = c;
    else r->top += r->bottom - c;
  } else {
    LONG tb = std::max(r->top, r->bottom);
    r->top = r->bottom = tb;
  }
}

// Each side takes the value of the next one: left 1, top 2, right 3, bottom 4 become left 2, top
// 3, right 4, bottom 1. The new RECT is complete before it is assigned, so no side is read after
// being overwritten.
void Turn90(RECT* m) { *m = RECT{m->top, m->right, m->bottom, m->left}; }

// A devmode from the spool stream whose resolutions and sizes the job data
// can be computed from: resolutions up to 65536 dpi and sizes within 2^20
// dots, so that no sum of them overflows.
bool JobDevmodeOk(const tagKVDEVMODE* dm) {
  auto res = [](LONG v) { return v >= 0 && v <= 0x10000; };
  // With both limits reached, Px gives 2^20 * 65536 / 360, about 191 million, which leaves a
  // 32-bit LONG room for adding several such values.
  auto size = [](LONG v) { return v >= -(1 << 20) && v <= (1 << 20); };
  return res(dm->resolutionX) && res(dm->resolutionY) && size(dm->paperWidthDots) && size(dm->paperLengthDots) &&
         size(dm->outputPrintWidth) && size(dm->outputPrintLength) && size(dm->docPrintWidth) &&
         size(dm->docPrintLength);
}

}  // namespace

// Fills both margin sets in dots and returns how far the left margin in use moved when the margins
// were evened out. Callers that ignore the return value still depend on the two rectangles, which
// are left unset if a pointer is null.
LONG Get_HTLeftMargin(tagKVDEVMODE* dm, RECT* first, RECT* second, tagUIInstanceInfo* data) {
  if (!dm || !first || !second || !data) return 0;
  SHORT paper = static_cast<SHORT>((dm->outputFlags & 1) ? dm->outputPaper : dm->dm.dmPaperSize);
  WORD type = 0;
  *first = RECT{};
  *second = RECT{};
  Get_PaperMarginSub2(KVPublic(dm), data, first, second, paper, &type);
  bool useSecond = (dm->sourceFlags & 0x10) != 0;
  // Must be taken before Symmetric changes the rectangles. With left 12 and right 20 the left
  // margin becomes 20 and the function returns 8.
  SHORT before = static_cast<SHORT>(useSecond ? second->left : first->left);
  if (dm->marginMode == 2 || ((dm->dm.dmDuplex == 2 || dm->dm.dmDuplex == 3) && (dm->duplexFlags & 1))) {
    // The first set keeps its own top and bottom while the second set is in use; the second set is
    // evened out on all sides in either case.
    Symmetric(first, type, data, !useSecond);
    Symmetric(second, type, data, true);
  }
  // This suppresses the reported shift alone; the rectangles keep their evened margins.
  if (dm->statusFlags & 4) return 0;
  return static_cast<SHORT>((useSecond ? second->left : first->left) - before);
}

extern "C" BOOL WINAPI DRVUIGetJobData(tagKVDEVMODE* dm, tagDRVUIDATA* job) {
  if (!dm || !job || !JobDevmodeOk(dm)) return FALSE;
  tagUIInstanceInfo data{};
  // The array belongs to the caller, so it is terminated here before it is used as a string.
  job->dataFile[sizeof job->dataFile - 1] = '\0';
  BOOL ok = FALSE;
  if (Get_DatFileLib(dm, &data, nullptr, job->dataFile)) {
    RECT first, second;
    Get_HTLeftMargin(dm, &first, &second, &data);
    RECT m = (dm->sourceFlags & 0x10) ? second : first;
    bool landscape = dm->dm.dmOrientation == DMORIENT_LANDSCAPE;
    // Turns when exactly one of landscape and layoutMode 2 holds; when both hold they cancel out
    // and the margins stay as they are.
    if ((landscape && dm->layoutMode != 2) || (!landscape && dm->layoutMode == 2)) Turn90(&m);
    if (dm->rotate180) {
      std::swap(m.left, m.right);
      std::swap(m.top, m.bottom);
    }
    // Conversion has to follow the turning and swapping, because the two resolutions may differ:
    // at 720 by 360, a margin of 36 dots is 72 pixels at the left but 36 at the top.
    job->left = Px(m.left, dm->resolutionX);
    job->right = Px(m.right, dm->resolutionX);
    job->top = Px(m.top, dm->resolutionY);
    job->bottom = Px(m.bottom, dm->resolutionY);
    ok = TRUE;
  }
  Free_DatFileLib(dm, &data);
  return ok;
}

// Extends the margins of DRVUIGetJobData with edge and trimming offsets. The caller must set
// version to 1 beforehand, and every failure returns before the output fields other than dataFile
// are written.
extern "C" BOOL WINAPI DRVUIGetJobDataEx(tagKVDEVMODE* dm, tagDRVUIDATAEX* job) {
  if (!dm || !job || job->version != 1 || !JobDevmodeOk(dm)) return FALSE;
  tagUIInstanceInfo data{};
  job->dataFile[sizeof job->dataFile - 1] = '\0';
  if (!Get_DatFileLib(dm, &data, nullptr, job->dataFile)) {
    Free_DatFileLib(dm, &data);
    return FALSE;
  }
  const LONG rx = dm->resolutionX, ry = dm->resolutionY;
  const tagDATBIN* bin = FindBin(&data, dm->dm.dmDefaultSource);
  // bin is null when the default source is not in the model's table. r is then false, which keeps
  // the later branch from reading bin->maxWidth.
  const bool r = bin && (bin->flags & KVBIN_SECOND_MARGINS);
  const bool landscape = dm->dm.dmOrientation == DMORIENT_LANDSCAPE;
  const bool portrait = dm->dm.dmOrientation == DMORIENT_PORTRAIT;
  const WORD sf = dm->sourceFlags;
  const bool swapBit = (dm->preset.OptionBits & 8) != 0;

  RECT first, second;
  Get_HTLeftMargin(dm, &first, &second, &data);
  RECT m = (sf & 0x10) ? second : first;
  bool booklet = (dm->duplexFlags & 1) != 0;
  // Unlike DRVUIGetJobData, bit 0 of duplexFlags counts here just as layoutMode 2 does: either
  // one, or both together, turns a portrait page and keeps any other page unturned.
  if (portrait ? (dm->layoutMode == 2 || booklet) : (dm->layoutMode != 2 && !booklet)) Turn90(&m);
  if (dm->rotate180) {
    std::swap(m.left, m.right);
    std::swap(m.top, m.bottom);
  }
  // Comes on top of the half turn: with rotate180 also set, left and right return to their places
  // and just top and bottom remain exchanged.
  if (swapBit) std::swap(m.left, m.right);
  const LONG L = Px(m.left, rx), T = Px(m.top, ry), Rt = Px(m.right, rx), B = Px(m.bottom, ry);
  job->left = L;
  job->top = T;
  job->right = Rt;
  job->bottom = B;
  job->edgeOffset = 0;
  std::memset(job->trim, 0, sizeof job->trim);

  // The page extent in pixels along the edge: its length in landscape, its width otherwise. With
  // bit 1 or 3 of outputFlags it is rebuilt from the printed area plus the margins already
  // converted above.
  auto edge = [&]() -> LONG {
    if (dm->outputFlags & 0xA)
      return landscape ? Px(dm->outputPrintLength, ry) + B + T : Px(dm->outputPrintWidth, rx) + L + Rt;
    return landscape ? Px(dm->paperLengthDots, ry) : Px(dm->paperWidthDots, rx);
  };
  // The trim constants below are dots and go through rx whichever entry receives them; at 720,
  // d(-71) is -142 and d(42) is 84.
  auto d = [rx](LONG n) -> LONG { return static_cast<LONG>(static_cast<int64_t>(n) * rx / 360); };

  // The first matching case wins: source bits 1 or 2, then bit 0, then a bin with second margins.
  // If none matches, edgeOffset and the trims keep the zeros set above.
  if (sf & 0x6) {
    job->edgeOffset = edge();
    POINT size{};
    Get_CurPaperSizeSub(KVPublic(dm), dm->outputPaper, &size, &data);
    int s = 1;
    int id = dm->outputPaper;
    // Only custom and user papers are compared with the model's papers. Others keep s = 1 and so
    // get the same trim as a custom size that matches one.
    if (id == KV_PAPER_CUSTOM ||
        (id >= KV_PAPER_USER_FIRST && id < KV_PAPER_USER_FIRST + data.cfgHeader.userPaperSlots))
      s = AdjustTrimingPos(dm, &size, &data);
    if (portrait) {
      job->edgeOffset += d(-71);
      job->trim[2] = s ? d(-35) : d(42);
      if (sf & 0x4) {
        job->trim[1] = d(-42);
        job->trim[3] = d(-71);
      }
      job->trim[0] = d(-35);
    } else {
      // In landscape edgeOffset is shortened for source bit 2 alone, by 113 dots, whereas portrait
      // takes off 71 dots for bit 1 as well.
      if (sf & 0x4) {
        job->edgeOffset += d(-113);
        job->trim[2] = d(-42);
        job->trim[0] = d(-71);
      }
      job->trim[1] = s ? d(-35) : d(42);
      job->trim[3] = d(-35);
    }
  } else if (sf & 0x1) {
    job->edgeOffset = edge();
  } else if (r) {
    // Tenths of a millimetre to pixels, rounded to nearest by adding half of 254: a maxWidth of
    // 2159 at 360 gives 3060.
    LONG W = static_cast<LONG>((static_cast<int64_t>(bin->maxWidth) * rx + 127) / 254);
    LONG w, h;
    if (dm->outputFlags & 0xA) {
      w = Px(dm->outputPrintWidth, rx) + L + Rt;
      h = Px(dm->outputPrintLength, ry) + B + T;
    } else {
      w = Px(dm->paperWidthDots, rx);
      h = Px(dm->paperLengthDots, ry);
    }
    // The trim is the part of the bin's width W that the page leaves free, measured against the
    // page's length if this flag is set and against its width if not. With W = 3000 and w = 2880,
    // an unflagged portrait page gets 120 in trim[2], or in trim[0] after a half turn.
    if (dm->statusFlags & 4) {
      if (landscape) {
        job->edgeOffset = W;
        job->trim[0] = W - h;
        if (dm->rotate180) {
          job->trim[2] = W - h;
          job->trim[0] = 0;
        }
        if (swapBit) std::swap(job->trim[0], job->trim[2]);
      } else {
        job->edgeOffset = w;
        job->trim[1] = W - h;
        if (dm->rotate180) {
          job->trim[3] = W - h;
          job->trim[1] = 0;
        }
      }
    } else {
      if (landscape) {
        job->edgeOffset = h;
        job->trim[1] = W - w;
        if (dm->rotate180) {
          job->trim[3] = W - w;
          job->trim[1] = 0;
        }
        // Applied after the half turn, so rotate180 and swapBit together put the gap back into
        // trim[1].
        if (swapBit) std::swap(job->trim[1], job->trim[3]);
      } else {
        job->edgeOffset = W;
        job->trim[2] = W - w;
        if (dm->rotate180) {
          job->trim[0] = W - w;
          job->trim[2] = 0;
        }
      }
    }
  }
  // The result is 0, 2 or 3. The bin's second margins add bit 1 whichever branch above ran, so
  // they raise 0 to 2 and leave 2 and 3 unchanged.
  LONG mode = 0;
  if (sf & 0x1) mode = (sf & 0x80) ? 3 : 2;
  if (r) mode |= 2;
  job->edgeMode = mode;
  job->watermarkFlag = ((data.datHeader->capabilities & 0x200) || (sf & 0x7)) ? 1 : 0;
  job->outputPaper = dm->outputPaper;
  // bin and datHeader point into data, so nothing below this call may read them.
  Free_DatFileLib(dm, &data);
  return TRUE;
}

// Looks for a paper of the current source whose width is within 42 dots of size->x - 71. For x =
// 3047 the target is 2976, so widths from 2934 to 3018 match and return 1 with size unchanged.
INT AdjustTrimingPos(tagKVDEVMODE* dm, POINT* size, tagUIInstanceInfo* data) {
  if (!dm || !size || !data) return 0;
  WORD mask = MaskBits(1, dm->binIndex);
  for (int i = 0; i < data->paperCount; ++i) {
    const tagDATPAPER& p = data->papers[i];
    if (p.id == KV_PAPER_CUSTOM || !(p.sourceMask & mask)) continue;
    LONG diff = p.width - (size->x - 71);
    if (diff <= 42 && diff >= -42) return 1;
  }
  // Without a match the caller's width itself shrinks. SetPrtStruct3 goes on calculating with it,
  // while DRVUIGetJobDataEx uses the return value alone.
  size->x -= 77;
  return 0;
}

LONG Get_PRT_FORMAT(tagKVDEVMODE* dm) {
  switch (dm->preset.InkSet) {
    case 1: return 0;
    case 3: return 2;
    case 6: return 3;
    case 7: return 4;
    default: return 1;
  }
}

// Code 1 answers every unlisted mode, so modes 1 and 2 map to 2 and 3 and not to themselves.
LONG Get_DitherFlag(tagKVDEVMODE* dm) {
  switch (dm->preset.HalftoneMode) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 3;
    default: return 1;
  }
}

LONG Get_HT_Bit(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  const tagDATMEDRES* mr = MedResOf(dm, data);
  return (mr && (mr->flags & KVMR_TWO_BITS)) ? 2 : 1;
}

LONG Get_ColorCorrection(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  const tagDATMEDRES* mr = MedResOf(dm, data);
  bool black = dm->dm.dmColor == 1;
  // Stays 0 when the record or its index is missing; the flag tests then yield 0 for black and for
  // ColorManagement 1 and 3, and 10 for ColorManagement 2.
  WORD f = 0;
  if (mr) {
    WORD idx = black ? mr->blackIdx : mr->colorIdx;
    if (data->medResIdx && idx < data->medResIdxCount) f = data->medResIdx[idx].correctionFlags;
  }
  // Black printing is settled by the model's flag before the preset's colour settings are looked
  // at.
  if (black) return (f & 0x10) ? 5 : 0;
  switch (dm->preset.ColorManagement) {
    case 0:
      switch (dm->preset.ColorMatching) {
        case 0: return 10;
        case 2: return 2;
        case 3: return 4;
        case 4: return 5;
        case 5: return 11;
        default: return 0;
      }
    case 1:
    case 3: return (f & 0x10) ? 5 : 0;
    case 2: return (f & 0x20) ? 11 : 10;
    default: return 0;
  }
}

LONG Get_MediaType(tagKVDEVMODE* dm, tagUIInstanceInfo* data, INT which) {
  const tagDATREC10* media = MediaOfMedRes(MedResOf(dm, data), data);
  if (!media) return 0;
  LONG code = which ? media->code2 : media->code;
  // The cases run in rising priority: this replaces the table's code, and the large-size test
  // below can replace it again with 9.
  if ((media->flags & 2) && (dm->outputPaper == 263 || dm->outputPaper == 264)) code = 15;
  if (media->flags & 1) {
    LONG w = static_cast<LONG>((static_cast<int64_t>(dm->outputPrintWidth) * 254 + 180) / 360);
    LONG l = static_cast<LONG>((static_cast<int64_t>(dm->outputPrintLength) * 254 + 180) / 360);
    // Sizes are in tenths of a millimetre. A printed area of 2970 by 4200 is narrower than 4100
    // but sums to 7170, so it takes code 9; 2100 by 2970 sums to 5070 and does not.
    if (w >= 4100 || w + l > 6200 || (dm->sourceFlags & 1)) code = 9;
  }
  return code;
}

// Starts from the preset's low three option bits and lets the record's flags adjust bit 1. The
// steps override one another, so their order decides: the last one can set the bit again after an
// earlier one cleared it.
DWORD Get_QWOption(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  DWORD q = dm->preset.OptionBits & 7u;
  const tagDATMEDRES* mr = MedResOf(dm, data);
  DWORD f = mr ? mr->flags : 0;
  if (f & KVMR_WEAVE_SET) q |= 2;
  if (f & KVMR_WEAVE_CLEAR) q &= ~2u;
  // Bit 1 becomes the opposite of bit 2, whatever it was: 0 gives 2, and both 4 and 6 give 4.
  if (f & KVMR_WEAVE_INVERSE) q = (q & ~2u) | ((q & 4) ? 0 : 2);
  if ((dm->sourceFlags & 4) && (f & KVMR_BORDERLESS_WEAVE)) q &= ~2u;
  if ((dm->sourceFlags & 6) && (f & KVMR_SIDE720)) q |= 2;
  return q;
}

DWORD Get_ExOption(tagKVDEVMODE* dm, tagUIInstanceInfo* data, DWORD flags) {
  DWORD x = 0;
  WORD sf = dm->sourceFlags;
  if (sf & 0x10) x |= 0x10;
  if (sf & 0x1) {
    x |= 0x1;
    if (sf & 0x200) x |= 0x800;
  }
  if (sf & 0x2) x |= 0x400;
  if (sf & 0x4) x |= 0x10010;
  if (sf & 0x20) {
    const tagDATREC10* media = MediaOfMedRes(MedResOf(dm, data), data);
    // Only a media record with flag 4 holds this bit back; when no record is found the bit is set.
    if (!(media && (media->flags & 4))) x |= 0x20;
  }
  if (sf & 0x40) x |= 0x40;
  if (dm->defaultOptions & 1) x |= 0x2;
  if (dm->defaultOptions & 2) x |= 0x4;
  if (dm->preset.OptionBits & 8) x |= 0x80;
  if (dm->layoutMode < 0) x |= 0x200;
  if (dm->dm.dmDuplex == 2 || dm->dm.dmDuplex == 3) {
    x |= 0x1000;
    x |= (flags & 1) ? 0x2000 : 0x4000;
    if (flags & 4) x |= 0x8000;
    // Shares 0x200 with the negative layoutMode above, so either can set it. A duplex job with
    // flags 0 gets 0x1000, 0x4000 and 0x200 from this block.
    if (!(flags & 8)) x |= 0x200;
  }
  return x;
}

WORD Get_SelectQWID(tagKVDEVMODE* dm, LPCSTR printerName) {
  printinf00 record{};
  if (HeadIdOf(dm, printerName, &record) && record.weavePresent == 1) return static_cast<WORD>(record.weaveId);
  // Stands for no stored id, which includes a job without a printer name.
  return 0xFFFF;
}

// The record's idTable must be null or a KVUIAlloc block on entry, because it is either freed or
// written over here. A model without the capability ends with a null table and still counts as
// success.
INT Fill_lpIDTbl(tagKVDEVMODE* dm, tagHTSTRUCT3* record, tagUIInstanceInfo* data, LPCSTR printerName) {
  if (!record || !data || !data->datHeader) return 0;
  if (!(data->datHeader->capabilities2 & 1)) {
    KVUIFree(record->idTable);
    record->idTable = nullptr;
    return 1;
  }
  BYTE table[32] = {'C', 'W', ':'};
  int count = data->datHeader->headIdCount;
  // Taken from the model's own count, before the limit below is applied to it.
  table[3] = count == 4 ? 2 : count == 6 ? 3 : count == 7 ? 4 : 1;
  // The table holds at most ten values with its two end bytes.
  count = std::min(count, 10);
  // 50 is the default for each value, kept unless a valid stored record replaces them all.
  for (int k = 0; k < count; ++k) table[4 + k] = 50;
  printinf00 stored{};
  if (HeadIdOf(dm, printerName, &stored) && stored.valid == 1)
    for (int k = 0; k < count; ++k) table[4 + k] = static_cast<BYTE>(stored.values[k]);
  // The end bytes follow the last value: with six values in entries 4 to 9 they land in 10 and 11,
  // and with ten in 14 and 15, inside the 32 bytes.
  table[4 + count] = 0xFE;
  table[5 + count] = 0xFF;
  if (!record->idTable) record->idTable = static_cast<BYTE*>(KVUIAlloc(32));
  if (!record->idTable) return 0;
  std::memcpy(record->idTable, table, sizeof table);
  return 1;
}

INT SetHTStruct3(tagKVDEVMODE* dm, tagHTSTRUCT3* record, tagUIInstanceInfo* data, LPCSTR printerName) {
  record->version = 1;
  record->colorCorrection = Get_ColorCorrection(dm, data);
  record->dither = Get_DitherFlag(dm);
  std::memset(record->adjust, 0, sizeof record->adjust);
  record->inkLimit = (data->datHeader->capabilities & 0x100) ? 180 : 150;
  const PTR_PRESETSTRUCT& p = dm->preset;
  // The ink limit is settled in steps: 150 or 180 by model, 220 for ColorManagement 3, and the
  // preset's own non-zero limit for ColorManagement 0 unless ColorMatching is 3.
  if (p.ColorManagement == 3) record->inkLimit = 220;
  if (p.ColorManagement == 0) {
    if (p.ColorMatching != 3) {
      // A colour job takes six adjustments and any other job two; the rest keep the zeros from the
      // memset.
      int n = dm->dm.dmColor == 2 ? 6 : 2;
      for (int i = 0; i < n; ++i) record->adjust[i] = p.Adjust[i];
      if (p.InkLimit != 0) record->inkLimit = p.InkLimit;
    }
  }
  INT ok = Fill_lpIDTbl(dm, record, data, printerName);
  record->reserved52 = 0;
  return ok;
}

INT SetPrtStruct3(tagKVDEVMODE* dm, tagPRTSTRUCT3* rec, tagUIInstanceInfo* data, LPCSTR /*dataFile*/,
                  LPCSTR printerName, DWORD flags) {
  const LONG rx = dm->resolutionX, ry = dm->resolutionY;
  const WORD sf = dm->sourceFlags;
  rec->version = 1;
  rec->seven = 7;
  rec->printFormat = Get_PRT_FORMAT(dm);
  rec->resolutionX = rx;
  rec->resolutionY = ry;
  // The output resolution is a multiple of the job's: QualityCode 4 at 360 by 360 gives 1440 by
  // 720, and an unlisted code keeps it unchanged.
  LONG ox = rx, oy = ry;
  switch (dm->preset.QualityCode) {
    case 1: ox = rx * 2; break;
    case 2: oy = ry * 2; break;
    case 3: ox = rx * 2; oy = ry * 2; break;
    case 4: ox = rx * 4; oy = ry * 2; break;
    case 5: ox = rx / 2; break;
    case 6: ox = rx * 3; break;
    case 7: ox = rx * 4; break;
    case 8: ox = rx * 8; oy = ry * 2; break;
    default: break;
  }
  const tagDATMEDRES* mr = MedResOf(dm, data);
  // Replaces the QualityCode result on both axes, so it has to come after the switch.
  if ((sf & 6) && mr && (mr->flags & KVMR_SIDE720)) ox = oy = 720;
  rec->outResolutionX = ox;
  rec->outResolutionY = oy;

  // The same choice as in Get_HTLeftMargin; the two must agree, or the margins would belong to a
  // different paper than the size.
  int paper = (dm->outputFlags & 1) ? dm->outputPaper : dm->dm.dmPaperSize;
  POINT P{};
  Get_CurPaperSizeSub(KVPublic(dm), paper, &P, data);
  if ((sf & 2) && (paper == KV_PAPER_CUSTOM || paper >= KV_PAPER_USER_FIRST)) AdjustTrimingPos(dm, &P, data);
  // Enlarges the area for source bit 2. The paper size below takes the same amounts off again, so
  // 2976 by 4209 is reported unchanged while the print width keeps the extra 71 dots.
  if (sf & 4) {
    P.x += 71;
    P.y += 113;
  }
  LONG width = (sf & 6) ? P.x - 71 : P.x;
  LONG length = (sf & 4) ? P.y - 113 : P.y;
  bool swap = (dm->statusFlags & 4) != 0;
  // With the swap flag the width field receives the length and the other way round, but each value
  // is still scaled by the resolution of its own axis.
  auto put = [&](LONG* a, LONG* b, LONG w, LONG l) {
    if (swap) {
      *b = Px(w, rx);
      *a = Px(l, ry);
    } else {
      *a = Px(w, rx);
      *b = Px(l, ry);
    }
  };
  put(&rec->paperWidth, &rec->paperLength, width, length);

  RECT f, s;
  LONG shift = Get_HTLeftMargin(dm, &f, &s, data);
  LONG cut = (sf & 4) ? 113 : 0;
  LONG w1 = P.x - f.left - f.right, l1 = P.y - f.top - f.bottom - cut;
  // Without second margins this length keeps the 113 dots that l1 gives up through cut.
  LONG w2 = w1, l2 = P.y - f.top - f.bottom;
  if (sf & 0x10) {
    w2 = P.x - s.left - s.right;
    l2 = P.y - s.top - s.bottom - cut;
  }
  put(&rec->printWidth1, &rec->printLength1, w1, l1);
  put(&rec->printWidth2, &rec->printLength2, w2, l2);
  // Must follow the print lengths above, which use the real top margins; from here on the value
  // affects topMargin alone.
  if (sf & 4) f.top = s.top = 42;
  rec->leftShift = static_cast<SHORT>(Px(shift, rx));
  rec->topMargin = static_cast<SHORT>(Px((sf & 0x10) ? s.top : f.top, ry));
  rec->mediaCode = Get_MediaType(dm, data, 0);
  rec->htBits = Get_HT_Bit(dm, data);
  rec->copies = dm->dm.dmCopies;
  rec->weaveOption = Get_QWOption(dm, data);
  rec->exOption = Get_ExOption(dm, data, flags);
  rec->reserved80 = 0;
  rec->sourceId = dm->dm.dmDefaultSource;
  int id = paper >= KV_PAPER_USER_FIRST ? KV_PAPER_CUSTOM : paper;
  // User papers count as custom, and a custom paper of at most 2126 dots in length gets the first
  // user id instead. At 720, a paperLength of 4252 is exactly 2126. The resolution test prevents a
  // division by zero.
  if (id == KV_PAPER_CUSTOM && rec->resolutionY > 0 &&
      static_cast<int64_t>(rec->paperLength) * 360 / rec->resolutionY <= 2126)
    id = KV_PAPER_USER_FIRST;
  rec->paperId = id;
  rec->weaveId = Get_SelectQWID(dm, printerName);
  return 1;
}

INT SetFileNameForRondo(LPCSTR dataFile, tagOPTION* option, tagUIInstanceInfo* /*data*/) {
  option->halftoneModule = static_cast<char*>(KVUIAlloc(KV_PATH_MAX));
  option->weaveModule = static_cast<char*>(KVUIAlloc(KV_PATH_MAX));
  if (option->halftoneModule) Get_HTNameSP(dataFile, option->halftoneModule);
  if (option->weaveModule) Get_QWModuleNameSP(dataFile, option->weaveModule);
  INT n = 0;
  char first[KV_PATH_MAX];
  // A count without a first name, or a name without a count, is treated as no files at all.
  if (!Get_RondoRC_NumSP(dataFile, &n) || !Get_RondoRCNameSP(dataFile, first)) n = 0;
  // A count beyond what a file name can number is not a list of files.
  n = std::clamp(n, 0, 64);
  option->resourceCount = n;
  option->resourceNames = nullptr;
  if (n == 0) return 1;
  // One block holds the n pointers followed by n path buffers, so a single free releases the names
  // and their strings together.
  SIZE_T bytes = static_cast<SIZE_T>(n) * (sizeof(char*) + KV_PATH_MAX);
  auto** names = static_cast<char**>(KVUIAlloc(bytes));
  if (!names) {
    // Keeps the count in step with the null list, so a reader looping over the count does not
    // touch it.
    option->resourceCount = 0;
    return 1;
  }
  char* strings = reinterpret_cast<char*>(names + n);
  const char* base = first;
  for (const char* p = first; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  size_t nameOffset = static_cast<size_t>(base - first);
  // Counts up to the first dot, so the extension cannot supply the sixth character that the
  // numbering changes.
  size_t nameLength = 0;
  while (base[nameLength] && base[nameLength] != '.') ++nameLength;
  for (int i = 0; i < n; ++i) {
    names[i] = strings + static_cast<size_t>(i) * KV_PATH_MAX;
    std::memcpy(names[i], first, KV_PATH_MAX);
    // The i-th file differs from the first in the sixth character of its
    // name; a shorter name has no such character and stays as it is.
    if (i > 0 && nameLength >= 6) names[i][nameOffset + 5] = static_cast<char>(names[i][nameOffset + 5] + i);
  }
  option->resourceNames = names;
  return 1;
}

// Builds the record that kind names; the caller owns it and hands it to DestroyStruct with the
// same kind. A non-null pair must have two entries: the first goes into kind 2, the low four bits
// of the second into kind 1.
extern "C" LPVOID WINAPI CreateStruct(DWORD kind, tagKVDEVMODE* dm, LPCSTR dataFile, LPCSTR printerName,
                                 ULONG_PTR value, ULONG_PTR* pair) {
  if (!dm || !dataFile || !JobDevmodeOk(dm)) return nullptr;
  if (kind != 0 && kind != 1 && kind != 2 && kind != 10) return nullptr;
  auto* data = static_cast<tagUIInstanceInfo*>(KVUIAlloc(sizeof(tagUIInstanceInfo)));
  if (!data) return nullptr;
  LPVOID result = nullptr;
  if (Get_DatFileLib(dm, data, nullptr, dataFile)) {
    switch (kind) {
      case 0:
        if (auto* ht = static_cast<tagHTSTRUCT3*>(KVUIAlloc(sizeof(tagHTSTRUCT3)))) {
          SetHTStruct3(dm, ht, data, printerName);
          result = ht;
        }
        break;
      case 1:
        if (auto* prt = static_cast<tagPRTSTRUCT3*>(KVUIAlloc(sizeof(tagPRTSTRUCT3)))) {
          SetPrtStruct3(dm, prt, data, dataFile, printerName, pair ? static_cast<DWORD>(pair[1] & 0xF) : 0);
          result = prt;
        }
        break;
      case 2:
        if (auto* option = static_cast<tagOPTION*>(KVUIAlloc(sizeof(tagOPTION)))) {
          SetFileNameForRondo(dataFile, option, data);
          option->value = value;
          option->value2 = pair ? pair[0] : 0;
          result = option;
        }
        break;
      case 10:
        // The model number itself travels in the pointer. It is no allocation: it must not be
        // dereferenced, and DestroyStruct returns FALSE for this kind.
        result = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(data->datHeader->modelId));
        break;
      default:
        break;
    }
  }
  // Runs after a failed load as well. The results hold copied values and their own allocations, so
  // they outlive the model data released here.
  Free_DatFileLib(dm, data);
  KVUIFree(data);
  return result;
}

// The record does not say what it is, so kind must be the one it was created with. Members are
// freed before the record that holds their pointers.
extern "C" BOOL WINAPI DestroyStruct(DWORD kind, LPVOID record) {
  if (!record) return FALSE;
  switch (kind) {
    case 0:
      KVUIFree(static_cast<tagHTSTRUCT3*>(record)->idTable);
      KVUIFree(record);
      return TRUE;
    case 1:
      KVUIFree(record);
      return TRUE;
    case 2: {
      auto* option = static_cast<tagOPTION*>(record);
      KVUIFree(option->halftoneModule);
      KVUIFree(option->weaveModule);
      KVUIFree(option->resourceNames);
      KVUIFree(record);
      return TRUE;
    }
    default:
      return FALSE;
  }
}
