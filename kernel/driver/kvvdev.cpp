// The ink-jet devmode: which devmode a device works from, its conversion
// into the internal devmode, and the watermark stamp settings.
#include <algorithm>
#include <cstring>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvinkdm.h"

namespace kvdrv {

using namespace kvink;

namespace {

// Bits of the internal layoutFlags. KVSetPDeviceInk tests the same positions as plain numbers, so
// a bit moved here must be moved there too.
constexpr WORD kLF_OutputPaper = 1u << 0;
constexpr WORD kLF_FixedZoom = 1u << 1;
constexpr WORD kLF_Duplex = 1u << 2;
constexpr WORD kLF_PageMerge = 1u << 3;
// Toggled with XOR by several settings in KVVDEV, so two half turns cancel out.
constexpr WORD kLF_Turn = 1u << 4;
constexpr WORD kLF_StampMark = 1u << 8;
constexpr WORD kLF_SecondSide = 1u << 13;

// A record's path starts at header + record size * index + 282, so for index 2 it is at 18 + 1620
// + 282 = 1920.
constexpr uint32_t kWatHeaderSize = 18;
constexpr uint32_t kWatRecordSize = 810;
constexpr uint32_t kWatRecordPath = 282;
constexpr uint32_t kWatRecords = 30;

// Keeps the low 16 bits without clamping: 65537 becomes 1 and -1 becomes 0xFFFF.
WORD Lo16(int32_t v) { return static_cast<WORD>(static_cast<uint32_t>(v) & 0xFFFF); }

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Values of an outside devmode are combined in 64 bits and stored clamped.
LONG Clamp32(int64_t v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
  return static_cast<LONG>(v);
}

// Maps the file that a data file key names: 1 with the module and view, 0.
int MAPFILE(LPWSTR name, HANDLE* module, PVOID* view, ULONG* size) {
  *module = EngLoadModule(name);
  if (!*module) return 0;
  ULONG bytes = 0;
  *view = EngMapModule(*module, &bytes);
  // A module that cannot be mapped is released here and its handle cleared, so on 0 the caller has
  // nothing to free.
  if (!*view) {
    EngFreeModule(*module);
    *module = nullptr;
    return 0;
  }
  if (size) *size = bytes;
  return 1;
}

// Freeing the module ends its view as well, so whatever is needed must be copied out first.
void UNMAPFILE(HANDLE module) {
  if (module) EngFreeModule(module);
}

}  // namespace

// Tells the devmode kinds apart by sizes and versions alone. Null counts as a page-printer
// devmode, so callers that mean "none" have to test for it themselves. An ink-jet devmode is
// current only if both sizes and both versions match; this is what allows SettleInkDevmode to copy
// kSize bytes from it.
DevmodeKind ClassifyDevmode(const DEVMODEW* pdm) {
  if (!pdm) return DevmodeKind::PagePrinter;
  const uint32_t total = static_cast<uint32_t>(pdm->dmSize) + pdm->dmDriverExtra;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(pdm);
  // The word right after a 220-byte public part is the page-printer
  // devmode's private size; it is read only when the devmode reaches it.
  if (total >= kPublicSize + 2 && kv::LoadLE16(b + kPublicSize) == KVPAGEDM_PRIVATE_SIZE)
    return DevmodeKind::PagePrinter;
  if (pdm->dmSize == kPublicSize && pdm->dmDriverExtra == kPrivateSize && pdm->dmSpecVersion == kSpecVersion &&
      pdm->dmDriverVersion == kDriverVersion)
    return DevmodeKind::InkCurrent;
  return DevmodeKind::InkForeign;
}

// Builds a complete devmode in out, which must hold kSize bytes. Its sizes and versions are the
// ones ClassifyDevmode accepts as InkCurrent.
void DefaultInkDevmode(BYTE* out) {
  std::memset(out, 0, kSize);
  DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(out);
  dm->dmSpecVersion = kSpecVersion;
  dm->dmDriverVersion = kDriverVersion;
  dm->dmSize = kPublicSize;
  dm->dmDriverExtra = kPrivateSize;
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_SCALE | DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY |
                 DM_COLOR | DM_DUPLEX | DM_YRESOLUTION | DM_COLLATE;
  dm->dmOrientation = 1;
  dm->dmPaperSize = 9;  // A4
  dm->dmScale = 100;
  dm->dmCopies = 1;
  dm->dmDefaultSource = 7;
  dm->dmPrintQuality = 360;
  dm->dmYResolution = 360;
  dm->dmColor = 2;
  dm->dmDuplex = 1;
  dm->dmCollate = 0;
  SetS32(out, userPaperUnit, 1);
  // A4 in 1/360 inch with 3.4 mm margins.
  const int32_t w = 2976, l = 4209, m = 48;
  for (int i = 0; i < 4; ++i) SetS32(out, physMargin + 4 * i, m);
  for (int i = 0; i < 4; ++i) SetS32(out, outputMargin + 4 * i, m);
  SetS32(out, paperWidthDots, w);
  SetS32(out, paperLengthDots, l);
  SetS32(out, resolutionX, 360);
  SetS32(out, resolutionY, 360);
  SetS32(out, marginMode, 1);
  SetU16(out, outputPaper, 9);
  // The printable size is the paper less a margin on both sides: 2880 by 4113 dots.
  SetS32(out, outputPrintWidth, w - 2 * m);
  SetS32(out, outputPrintLength, l - 2 * m);
  SetS32(out, docPrintWidth, w - 2 * m);
  SetS32(out, docPrintLength, l - 2 * m);
  SetU16(out, zoomPercent, 100);
  SetU16(out, wmDensity, 20);
  SetU16(out, wmSize, 50);
  SetU16(out, layoutMode, 1);
  // With unit 1, KVVDEV reads this as tenths of a millimetre, so 30 is 3 mm or 42 dots of 1/360
  // inch.
  SetU16(out, bindingGutter, 30);
  SetU16(out, bindingGutterUnit, 1);
}

// A current devmode from the caller is taken whole. Otherwise the stored one, if current, or else
// the default is the base, and a few public settings of the caller are laid over it. Thus out
// always ends up with the current layout.
void SettleInkDevmode(const DEVMODEW* caller, const DEVMODEW* stored, BYTE* out) {
  if (caller && ClassifyDevmode(caller) == DevmodeKind::InkCurrent) {
    std::memcpy(out, caller, kSize);
    return;
  }
  if (stored && ClassifyDevmode(stored) == DevmodeKind::InkCurrent)
    std::memcpy(out, stored, kSize);
  else
    DefaultInkDevmode(out);
  if (!caller) return;
  // The caller's public settings that stand on their own are merged, each
  // only when the caller's public part holds it, flags it and gives a
  // value in range. Paper choices are not: their geometry in dots belongs to
  // the private part, which a foreign devmode does not have.
  DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(out);
  const uint32_t have = caller->dmSize;
  // A public part too short to hold dmFields counts as flagging nothing, so no setting is merged.
  const DWORD fields = have >= offsetof(DEVMODEW, dmFields) + 4 ? caller->dmFields : 0;
  // The merged fields are 16 bits wide, hence the 2 bytes past the offset.
  auto holds = [&](size_t offset) { return have >= offset + 2; };
  if ((fields & DM_ORIENTATION) && holds(offsetof(DEVMODEW, dmOrientation)) &&
      (caller->dmOrientation == 1 || caller->dmOrientation == 2))
    dm->dmOrientation = caller->dmOrientation;
  if ((fields & DM_COPIES) && holds(offsetof(DEVMODEW, dmCopies)) && caller->dmCopies >= 1 &&
      caller->dmCopies <= 9999)
    dm->dmCopies = caller->dmCopies;
  if ((fields & DM_COLOR) && holds(offsetof(DEVMODEW, dmColor)) && (caller->dmColor == 1 || caller->dmColor == 2))
    dm->dmColor = caller->dmColor;
  if ((fields & DM_DUPLEX) && holds(offsetof(DEVMODEW, dmDuplex)) && caller->dmDuplex >= 1 && caller->dmDuplex <= 3)
    dm->dmDuplex = caller->dmDuplex;
  if ((fields & DM_COLLATE) && holds(offsetof(DEVMODEW, dmCollate)) && (caller->dmCollate == 0 || caller->dmCollate == 1))
    dm->dmCollate = caller->dmCollate;
}

// Translates positions 1 to 9 by table, so 3 becomes 5; other values give 1, the same as position
// 2.
WORD StampPosition(WORD p) {
  static const WORD kMap[10] = {1, 0, 1, 5, 2, 6, 7, 3, 8, 4};
  return p >= 1 && p <= 9 ? kMap[p] : 1;
}

// Looks up the chosen watermark's bitmap path and the record count in the watermark file. It
// returns 0 with a count of 0 when the file has no name or cannot be mapped, and then leaves the
// path as it was. A return of 1 can still mean an empty path, if the index or the file is too
// short for the record.
int KVGetWMData(tagKVPAGEDEVMODE* internal, const BYTE* ink, HDEV hdev, ULONG* builtinCount) {
  if (builtinCount) *builtinCount = 0;
  WCHAR path[260];
  if (!KVGetModuleName(hdev, KVKEY_WATFILE, path, 260)) return 0;
  // Only the file name: the engine looks it up in the driver's folder.
  ULONG length = KVWStrlen(path) / 2;
  ULONG name = 0;
  // The last separator of either kind wins; without one, name stays 0 and the whole string is
  // used.
  for (ULONG i = 0; i < length; ++i)
    if (path[i] == u'\\' || path[i] == u'/') name = i + 1;
  HANDLE module = nullptr;
  PVOID view = nullptr;
  ULONG size = 0;
  if (!MAPFILE(path + name, &module, &view, &size)) return 0;
  const BYTE* file = static_cast<const BYTE*>(view);
  // The count fills bytes 6 to 9, so a file under 10 bytes counts as having no records.
  ULONG count = size >= 10 ? kv::LoadLE32(file + 6) : 0;
  // The watermark file is written by user programs: the path is copied
  // only from inside the mapped bytes and always ends with a NUL.
  char* out = internal->stampMark.bitmapPath;
  // Clearing the buffer first, with the copy limited to one byte less than its size, is what
  // guarantees the final NUL.
  std::memset(out, 0, sizeof internal->stampMark.bitmapPath);
  const uint32_t index = U16(ink, wmIndex);
  if (index < kWatRecords) {
    const uint64_t at = kWatHeaderSize + uint64_t{kWatRecordSize} * index + kWatRecordPath;
    if (at < size) {
      uint64_t avail = size - at;
      uint64_t limit = avail < sizeof internal->stampMark.bitmapPath - 1 ? avail : sizeof internal->stampMark.bitmapPath - 1;
      for (uint64_t i = 0; i < limit && file[at + i] != 0; ++i) out[i] = static_cast<char>(file[at + i]);
    }
  }
  // The count and path have been copied by now; file must not be read after this.
  UNMAPFILE(module);
  if (builtinCount) *builtinCount = count;
  return 1;
}

int KVSetStampMarkSec(tagKVPAGEDEVMODE* internal, const BYTE* ink, HDEV hdev) {
  KVSTAMPMARK& s = internal->stampMark;
  s.flags = 0;
  ULONG builtin = 0;
  // The flag needs both a readable file and an index below its record count.
  if (KVGetWMData(internal, ink, hdev, &builtin) && U16(ink, wmIndex) < builtin) s.flags |= KVSTAMP_BUILTIN;
  s.index = U16(ink, wmIndex);
  s.fontKind = 0;
  const WORD flags = U16(ink, wmFlags);
  if (flags & 0x2) s.flags |= KVSTAMP_TEXT;
  s.fontId = 0;
  s.reserved650 = 0;
  const BYTE* c = ink + wmColor;
  // Reorders the bytes: 11 22 33 00 in hex becomes 0x00112233, with the fourth byte on top.
  s.color = (static_cast<DWORD>(c[3]) << 24) | (static_cast<DWORD>(c[0]) << 16) | (static_cast<DWORD>(c[1]) << 8) | c[2];
  s.density = U16(ink, wmDensity);
  s.angle = 0;
  s.offsetX = 0;
  s.offsetY = 0;
  const WORD p = (flags >> 8) & 0xF;
  s.position = StampPosition(p);
  // Outside 1 to 9 the position comes from the rectangle's first two values, cut to 16 bits, and
  // StampPosition has already supplied 1.
  if (p < 1 || p > 9) {
    s.offsetX = static_cast<SHORT>(Lo16(S32(ink, wmRect)));
    s.offsetY = static_cast<SHORT>(Lo16(S32(ink, wmRect + 4)));
  }
  s.size = U16(ink, wmSize);
  return 1;
}

// Builds the internal devmode from an ink-jet one in kSize layout. Flags gather in lf and ex, are
// changed by later steps and are stored near the end. The block is not read-only: step 4 writes
// the collation choice back into ink. bind receives two values, which are zero except for
// booklets.
int KVVDEV(tagKVPAGEDEVMODE* dm, BYTE* ink, HDEV hdev, LONG* bind) {
  // 1. Public part and the fixed private values.
  std::memset(dm, 0, sizeof *dm);
  std::memcpy(&dm->dmPublic, ink, kPublicSize);
  dm->privateSize = KVPAGEDM_PRIVATE_SIZE;
  dm->colorOption = 0;
  dm->resolutionClass = 1;
  dm->printMethod = 3;
  dm->printOptions = 0;
  dm->rasterCode = 20;
  const int32_t rx = S32(ink, resolutionX), ry = S32(ink, resolutionY);
  dm->resolutionX = Lo16(rx);
  dm->resolutionY = Lo16(ry);
  dm->paperType = 0;

  const WORD outFlags = U16(ink, outputFlags);
  const WORD srcFlags = U16(ink, sourceFlags);
  const WORD inkLayout = U16(ink, kvink::layoutFlags);
  const int16_t mode = S16(ink, layoutMode);
  const SHORT orientation = dm->dmPublic.dmOrientation;
  const BYTE* presetBytes = ink;  // preset fields are read by devmode offset
  WORD lf = 0;
  WORD ex = 0;

  // 2. Layout flags.
  if (outFlags & 1) lf |= kLF_OutputPaper | ((outFlags & 2) ? (1u << 12) : kLF_FixedZoom);
  // Besides the half turn, bit 2 of ex makes KVSetPDeviceInk take its margins from the opposite
  // edges.
  if (U16(ink, rotate180) == 1) {
    lf |= kLF_Turn;
    ex |= 1u << 2;
  }
  if (srcFlags & (1u << 8)) ex |= 1u << 3;
  if (mode > 1) {
    lf |= kLF_PageMerge;
    if (inkLayout & (1u << 8)) lf |= 1u << 7;
    if (mode == 2) lf ^= kLF_Turn;
  }
  // Landscape with two pages to a sheet toggles the turn twice and so leaves it as rotate180 set
  // it.
  if (orientation == 2) lf ^= kLF_Turn;
  if (U16(ink, wmFlags) & 1) lf |= kLF_StampMark;
  if (U16(ink, sourceOption) != 0) lf |= 1u << 11;
  if (presetBytes[298] & (1u << 3)) lf |= kLF_SecondSide;
  if (srcFlags & 1) lf |= 1u << 10;

  // 3. Copies and collation.
  WORD defOpts = U16(ink, defaultOptions);
  // Read from ink because the next line may set the internal copy count to 1, while collation
  // still depends on the real number.
  const SHORT inkCopies = reinterpret_cast<const DEVMODEW*>(ink)->dmCopies;
  if (defOpts & 2) dm->dmPublic.dmCopies = 1;
  if (inkCopies <= 1) dm->dmPublic.dmCollate = 0;

  // 4. Printer collation: recorded in the block's copy of the ink-jet devmode.
  if ((defOpts & (1u << 8)) && inkCopies > 1 && !(srcFlags & 1) && S32(ink, paperWidthDots) < 32599 &&
      S32(ink, paperLengthDots) < 32599) {
    lf |= 1u << 14;
    defOpts |= 1;
  } else {
    defOpts &= static_cast<WORD>(~1u);
  }
  // Bit 0 is set or cleared on each call, so a choice left by an earlier conversion does not
  // linger.
  SetU16(ink, defaultOptions, defOpts);

  // 5. Status flags.
  const WORD status = U16(ink, statusFlags);
  if (status & 1) lf |= 1u << 15;
  // This status turns a portrait page, and a second side is turned once more, so a portrait second
  // side ends where it began.
  if (status & 4) {
    lf |= 1u << 6;
    if (orientation == 1) lf ^= kLF_Turn;
    if (lf & kLF_SecondSide) lf ^= kLF_Turn;
  }

  // 6. Sizes and zoom.
  dm->destination = 0;
  dm->userSizeUnit = U32(ink, userPaperUnit) != 0 ? 1 : 0;
  dm->userWidth = Lo16(S32(ink, userPaperWidth));
  dm->userLength = Lo16(S32(ink, userPaperLength));
  dm->zoomX = dm->zoomY = U16(ink, zoomPercent);
  dm->outputPaper = 0;

  // 7. Layout kind.
  const WORD arrangementBits = inkLayout & static_cast<WORD>(~(1u << 8));
  if (mode == 1) {
    dm->layoutKind = 0;
  } else if (mode == 2) {
    dm->layoutKind = 1;
    // Arrangements 0 to 2 become 4 to 6, and anything larger falls back to 4.
    dm->arrangement = static_cast<WORD>(4 + (arrangementBits <= 2 ? arrangementBits : 0));
  } else if (mode == 3) {
    dm->layoutKind = 3;
    dm->arrangement = arrangementBits & 0xF;
  }

  // 8. Glyph cache.
  const bool poster = mode == -1 || mode == -2 || mode == -3;
  // Value 4 turns on the glyph cache option in KVSetPDeviceInk; turned pages and posters go
  // without it.
  dm->fontFlags = (U16(ink, rotate180) == 1 || poster) ? 0 : 4;

  // 9. Fixed values.
  dm->deviceOptions = 0;
  dm->overlayForm = 0;
  dm->overlayOption = 0;
  dm->legacy290 = 1;
  dm->colorPrintMode = 3;
  dm->manualResolutionX = dm->resolutionX;
  dm->manualResolutionY = dm->resolutionY;
  dm->manualColor = static_cast<WORD>(reinterpret_cast<const DEVMODEW*>(ink)->dmColor);
  dm->manualDither = 1;
  dm->manualHalftone = 3;
  dm->extraOptions = 0;
  dm->rasterOption = 1;

  // 10. Colour.
  switch (U16(ink, 260)) {
    case 1: dm->colorMatching = 1; break;
    case 2: dm->colorMatching = 2; break;
    case 3: dm->colorMatching = 0; break;
    default: dm->colorMatching = 3; break;
  }
  switch (U16(ink, 258)) {
    case 1: dm->colorManagement = 3; break;
    case 2: dm->colorManagement = 2; break;
    default: dm->colorManagement = 1; break;
  }
  if (ink[284] & 1) ex |= 1u << 9;
  // When neither condition holds, these colour fields keep the zeros of the initial memset.
  if (dm->colorManagement == 2 || (ex & (1u << 9))) {
    dm->cmValue368 = U16(ink, 262);
    dm->colorTable370 = U16(ink, 264);
    switch (S32(ink, 266)) {
      case 1: dm->cmValue362 = 1; break;
      case 2: dm->cmValue362 = 3; break;
      case 3: dm->cmValue362 = 2; break;
      case 4: dm->cmValue362 = 4; break;
      case -1: dm->cmValue362 = -1; break;
      default: dm->cmValue362 = 0; break;
    }
    const int32_t v270 = S32(ink, 270);
    dm->cmValue372 = (v270 >= 0 && v270 <= 3) ? v270 : -1;
    const int32_t v274 = S32(ink, 274);
    dm->cmValue376 = (v274 == 1 || v274 == 3) ? v274 : 2;
    WORD f = S32(ink, 278) == 1 ? 1 : 0;
    if (ink[282] & 1) f |= 1u << 4;
    if (ink[282] & 2) f |= 1u << 5;
    if (ink[282] & 4) f |= 1u << 2;
    dm->cmFlags364 = f;
  }

  // 11.
  if (srcFlags & 4) ex |= 1u << 11;

  // 13. Driver name in the multi-byte code page (bounded copy).
  WCHAR name[33];
  // The stored name may fill all 32 characters without a terminator, so one is added after the
  // copy.
  for (int i = 0; i < 32; ++i) name[i] = static_cast<WCHAR>(U16(ink, driverName + 2 * i));
  name[32] = 0;
  if (name[0]) {
    if (PCHAR mb = KVUnicodeToMultiByte(name)) {
      // The last byte stays 0 from the initial memset, so a name cut short still ends properly.
      std::strncpy(dm->driverNameA, mb, sizeof dm->driverNameA - 1);
      EngFreeMem(mb);
    }
  }

  // 14. Poster.
  if (poster) {
    ex |= 1;
    // The mode is stored as an unsigned 16-bit value, -1 as 65535; KVSetGDIINFOInk casts it back
    // to a signed one before comparing.
    dm->posterMode = static_cast<LONG>(static_cast<uint16_t>(mode));
    dm->posterTiles = U32(ink, posterSetting);
    dm->posterOverlap = U32(ink, posterFlags);
    dm->fontFlags &= static_cast<WORD>(~4u);
  }

  // 15. Geometry.
  for (int i = 0; i < 4; ++i) dm->physMargins[i] = S32(ink, physMargin + 4 * i);
  dm->paperWidthDots = S32(ink, paperWidthDots);
  dm->paperLengthDots = S32(ink, paperLengthDots);
  dm->docPrintWidth = S32(ink, docPrintWidth);
  dm->docPrintLength = S32(ink, docPrintLength);
  dm->outputPrintWidth = S32(ink, outputPrintWidth);
  dm->outputPrintLength = S32(ink, outputPrintLength);

  // 16. Spooler-side flags.
  if (status & 1) ex |= 1u << 1;
  if (status & ((1u << 5) | (1u << 6))) ex |= 1u << 8;
  if (status & (1u << 7)) ex |= 1u << 10;
  dm->paperKind = 0;
  std::memset(dm->reserved758, 0, sizeof dm->reserved758);
  bind[0] = bind[1] = 0;

  // 17. Duplex and booklet.
  const SHORT duplex = reinterpret_cast<const DEVMODEW*>(ink)->dmDuplex;
  const int32_t om[4] = {S32(ink, outputMargin), S32(ink, outputMargin + 4), S32(ink, outputMargin + 8),
                         S32(ink, outputMargin + 12)};  // left, top, right, bottom
  if (duplex == 2 || duplex == 3) {
    lf |= kLF_Duplex;
    ex |= 1u << 6;
    const uint32_t gutter = U16(ink, bindingGutter);
    // Converts the gutter to 1/360 inch, from hundredths of an inch or tenths of a millimetre: 30
    // gives 108 or 42. Step 19 turns the result into device dots, so step 18 can still compare it
    // with the margins.
    dm->bindingMargin = static_cast<WORD>((U16(ink, bindingGutterUnit) & 2) ? gutter * 360 / 100 : gutter * 360 / 254);
    const WORD edge = U16(ink, kvink::bindingEdge);
    // A booklet overrides the layout kind chosen from the mode and adds another turn.
    if (U16(ink, duplexFlags) & 1) {
      lf |= kLF_PageMerge;
      dm->layoutKind = 2;
      lf ^= kLF_Turn;
      // Passes out how uneven opposite margins are, in device dots: left 60 and right 48 at 720
      // dots an inch give 12 * 720 / 360 = 24.
      if (S32(ink, marginMode) != 2) {
        bind[0] = Clamp32(Abs64(int64_t{om[0]} - om[2]) * rx / 360);
        bind[1] = Clamp32(Abs64(int64_t{om[3]} - om[1]) * ry / 360);
      }
      if (edge == 1) {
        dm->arrangement = 4;
        dm->bookletOption = 0;
      } else if (edge == 2) {
        dm->arrangement = 6;
        dm->bookletOption = 3;
      } else {
        dm->arrangement = 4;
        dm->bookletOption = 1;
      }
    } else {
      dm->bindingEdge = edge == 1 ? 2 : edge == 2 ? 1 : 0;
    }
  }

  // 18. Binding margin against the physical margin.
  if ((lf & kLF_Duplex) && dm->layoutKind != 2) {
    // Holds the full binding margin, since dm->bindingMargin is cut to the extra part before the
    // geometry below uses m.
    const int32_t m = dm->bindingMargin;
    // True when the page lies turned on the paper, by landscape or by two pages to a sheet but not
    // by both.
    const bool f = (orientation == 2) != (dm->layoutKind == 1);
    int32_t a, b, c, d;
    if (f) {
      // a, b and c are the physical margins at binding edges 0, 1 and 2, so a turned page starts
      // from the top margin instead of the left.
      a = om[1]; b = om[2]; c = om[3]; d = om[0];
    } else {
      a = om[0]; b = om[1]; c = om[2]; d = om[3];
    }
    // In this mode opposite sides share the larger of their two margins.
    if (S32(ink, marginMode) == 2) {
      a = c = a > c ? a : c;
      b = d = b > d ? b : d;
    }
    (void)d;
    // The second side exchanges the margins of edges 0 and 2.
    if (lf & kLF_SecondSide) {
      int32_t t = a; a = c; c = t;
    }
    // Only the part beyond the physical margin remains: 108 against 48 leaves 60, while 42 against
    // 48 leaves 0.
    const int64_t sub = dm->bindingEdge == 0 ? a : dm->bindingEdge == 1 ? b : c;
    // A physical margin wider than the binding margin leaves no extra margin.
    dm->bindingMargin = static_cast<WORD>(m > sub ? std::min<int64_t>(m - sub, 0xFFFF) : 0);
    // Without a separate output paper, the margin on the binding edge becomes m and the document's
    // print size shrinks along that axis. On a turned page, edge 0 means the top margin and the
    // length.
    if (!(lf & kLF_OutputPaper)) {
      // physMargins: left, top, right, bottom.
      switch (dm->bindingEdge) {
        case 0:
          if (f) { dm->physMargins[1] = m; dm->docPrintLength = Clamp32(int64_t{dm->docPrintLength} - m); } else { dm->physMargins[0] = m; dm->docPrintWidth = Clamp32(int64_t{dm->docPrintWidth} - m); }
          break;
        case 1:
          if (f) { dm->physMargins[2] = m; dm->docPrintWidth = Clamp32(int64_t{dm->docPrintWidth} - m); } else { dm->physMargins[1] = m; dm->docPrintLength = Clamp32(int64_t{dm->docPrintLength} - m); }
          break;
        default:
          if (f) { dm->physMargins[3] = m; dm->docPrintLength = Clamp32(int64_t{dm->docPrintLength} - m); } else { dm->physMargins[2] = m; dm->docPrintWidth = Clamp32(int64_t{dm->docPrintWidth} - m); }
          break;
      }
    }
  }

  dm->layoutFlags = lf;
  dm->exFlags = ex;

  // 12. Watermark (after the layout flags are final).
  if (U16(ink, wmFlags) & 1) KVSetStampMarkSec(dm, ink, hdev);

  // 19.
  dm->bindingMargin = static_cast<WORD>(uint32_t{dm->bindingMargin} * static_cast<uint32_t>(rx > 0 ? rx : 0) / 360);
  dm->reserved768[0] = dm->reserved768[1] = dm->reserved768[2] = 0;
  return 1;
}

}  // namespace kvdrv
