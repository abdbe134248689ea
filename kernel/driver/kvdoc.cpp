// The start-of-document record and the escapes.
#include <cstring>

#include "common/journal/jnlwriter.h"
#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvinkdm.h"

namespace kvdrv {
namespace {

// Builds the record that starts or resets a document and answers the driver escapes, sending
// everything through the output module's entries held in the KVPDEV block. SendStartDocRecord
// collects sizes, names and settings from that block into a zeroed header, and the journal writer
// emits it through ChannelSink, which adapts the module's write function to the writer's callback.
// DrvEscape sends raw data with the same write and flush entries. Both paths therefore need a
// loaded output module and an open channel, and both let the closing flush take part in the
// result.
struct ChannelSink {
  PFN_KVOUTWriteBYTE write;
  KVOUTCHNL* channel;
  static bool Write(void* context, const void* data, uint32_t size) {
    auto* s = static_cast<ChannelSink*>(context);
    // The results are not what decides: a failed write leaves the channel
    // unhealthy, so the closing flush fails.
    s->write(s->channel, data, size);
    return true;
  }
};

// Copies a string into a zero-filled field, leaving room for its NUL.
template <size_t N>
void PutString(char (&field)[N], const char* s) {
  // The last byte of the field is not written: a 40-character string in a 32-byte field leaves 31
  // characters and the zero that was already there.
  std::memcpy(field, s, strnlen(s, N - 1));
}

// The size of the private part is the whole test, so a change of kvink::kPrivateSize also changes
// which devmodes count as ink.
bool InkFamily(const KVPDEV* p) {
  return kv::LoadLE16(p->inkDevmode + kvink::dmDriverExtra) == kvink::kPrivateSize;
}

}  // namespace

ULONG SendStartDocRecord(KVPDEV* p, int first) {
  auto write = reinterpret_cast<PFN_KVOUTWriteBYTE>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_WRITEBYTE]);
  auto flush = reinterpret_cast<PFN_KVOUTFlushPrinter>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_FLUSH]);
  if (!write || !flush || !p->channel) return 0;
  const bool ink = InkFamily(p);
  using kv::jnl::JnlDocHeader;
  // PutString relies on the zero fill for its terminators, and a reset record relies on it for an
  // empty documentName.
  auto* h = static_cast<JnlDocHeader*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(JnlDocHeader), KV_POOL_TAG));
  if (!h) return 0;
  const tagKVPAGEDEVMODE& dm = p->devmode;

  // Sheet size.
  LONG sheetW, sheetH;
  if (ink) {
    // Scales from the base resolution to the job's: 2100 units at base 300 become 4200 at 600. The
    // 64-bit product keeps the multiplication from overflowing, and a zero base gives 0 instead of
    // a division by zero.
    LONG a = p->baseResolutionX ? static_cast<LONG>(int64_t{p->resolutionX} * dm.outputPrintWidth / p->baseResolutionX) : 0;
    LONG b = p->baseResolutionY ? static_cast<LONG>(int64_t{p->resolutionY} * dm.outputPrintLength / p->baseResolutionY) : 0;
    // The extents are taken off before the swap below, so they apply to the unrotated axes.
    if (dm.layoutKind == 2) {
      a -= p->paperExtentX;
      b -= p->paperExtentY;
    }
    if (p->orientation == 2) {
      sheetW = b;
      sheetH = a;
    } else {
      sheetW = a;
      sheetH = b;
    }
    p->headerPaperWidth = sheetW;
    p->headerPaperHeight = sheetH;
  } else if (p->optionWord & KVOPT_OUTPUTPAPER) {
    sheetW = p->headerPaperWidth;
    sheetH = p->headerPaperHeight;
  } else {
    // The margin counts on both sides: a width of 5000 with a margin of 100 gives 4800.
    sheetW = p->pageWidth - 2 * p->marginX;
    sheetH = p->pageHeight - 2 * p->marginY;
  }

  h->printerId = static_cast<WORD>(p->printerId);
  // The ink family sends 0 for paper code and installed memory and fills mediaId instead; other
  // models do the reverse.
  h->paperCode = ink ? 0 : static_cast<WORD>(p->printerPaperCode);
  h->printableWidth = static_cast<DWORD>(p->printableWidth);
  h->printableHeight = static_cast<DWORD>(p->printableHeight);
  h->sheetWidth = static_cast<DWORD>(sheetW);
  h->sheetHeight = static_cast<DWORD>(sheetH);
  h->glyphCacheCapacity = static_cast<DWORD>(p->glyphCacheCapacity);
  h->dmOrientation = static_cast<WORD>(dm.dmPublic.dmOrientation);
  h->dmPaperSize = static_cast<WORD>(dm.dmPublic.dmPaperSize);
  h->dmCopies = static_cast<WORD>(dm.dmPublic.dmCopies);
  h->dmDefaultSource = static_cast<WORD>(dm.dmPublic.dmDefaultSource);
  h->dmColor = static_cast<WORD>(dm.dmPublic.dmColor);
  h->dmCollate = static_cast<WORD>(dm.dmPublic.dmCollate);
  h->mediaId = ink ? static_cast<WORD>(kv::LoadLE32(p->inkDevmode + kvink::mediaId)) : 0;
  h->glyphCacheRestart = (p->modeWord & KVMODE_GLYPHRESTART) ? 1 : 0;
  h->installedMemory = ink ? 0 : static_cast<DWORD>(p->installedMemory);
  PutString(h->dataFileName, p->dataFileName);
  if (first) PutString(h->documentName, p->documentName);
  PutString(h->printerName, p->printerName);
  // The private part, from its size word on.
  tagKVPAGEDEVMODE copy = dm;
  // The changes go into a copy, so the block's own devmode keeps its values for the next record.
  if ((p->modeWord & KVMODE_MASK) == 1) {
    copy.printMethod = 3;
    if (p->optionWord & KVOPT_NORASTEROPT) copy.rasterOption = 0;
  }
  std::memcpy(h->devmodePrivate, reinterpret_cast<const BYTE*>(&copy) + KVPAGEDM_PUBLIC_SIZE, KVPAGEDM_PRIVATE_SIZE);

  ChannelSink context{write, p->channel};
  kv::jnl::JnlSink sink{&context, &ChannelSink::Write};
  kv::jnl::WriteDocRecord(sink, first ? kv::jnl::JNL_STARTDOC : kv::jnl::JNL_RESETDOC, h, ink ? p->inkDevmode : nullptr,
                          ink ? kvink::kSize : 0);
  ULONG result = flush(p->channel);
  EngFreeMem(h);
  return result;
}

ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  auto bad = []() -> ULONG {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  };
  switch (iEsc) {
    case QUERYESCSUPPORT: {
      if (!pvIn || cjIn < sizeof(ULONG)) return bad();
      const ULONG code = kv::LoadLE32(pvIn);
      // This list has to match the cases of the switch; a new escape must be added in both places.
      return (code == QUERYESCSUPPORT || code == GETPHYSPAGESIZE || code == GETPRINTINGOFFSET || code == PASSTHROUGH ||
              code == GETTECHNOLOGY)
                 ? 1
                 : 0;
    }
    case GETPHYSPAGESIZE:
    case GETPRINTINGOFFSET: {
      KVPDEV* p = SurfaceBlock(pso);
      if (!p || !pvOut || cjOut < 2 * sizeof(ULONG)) return bad();
      const int64_t w = iEsc == GETPHYSPAGESIZE ? p->pageWidth : p->marginX;
      const int64_t hgt = iEsc == GETPHYSPAGESIZE ? p->pageHeight : p->marginY;
      // The scale is a percentage, and the result is a further tenth: 5000 at scale 50 gives 2500,
      // then 250. The 64-bit operands hold the product before it is divided.
      kv::StoreLE32(pvOut, static_cast<uint32_t>(w * p->scaleX / 100 / 10));
      kv::StoreLE32(static_cast<BYTE*>(pvOut) + 4, static_cast<uint32_t>(hgt * p->scaleY / 100 / 10));
      return 1;
    }
    case PASSTHROUGH: {
      KVPDEV* p = SurfaceBlock(pso);
      if (!p) return bad();
      if (!pvIn) return 0;
      // This test must come before the count check, whose unsigned subtraction would wrap for
      // fewer than two bytes.
      if (cjIn < sizeof(WORD)) return bad();
      const ULONG n = kv::LoadLE16(pvIn);
      if (n > cjIn - sizeof(WORD)) return bad();  // the count claims more than was given
      auto write = reinterpret_cast<PFN_KVOUTWriteBYTE>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_WRITEBYTE]);
      auto flush = reinterpret_cast<PFN_KVOUTFlushPrinter>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_FLUSH]);
      if (!write || !flush || !p->channel) return bad();
      flush(p->channel);
      // Type byte at 0, byte count at 4, tag from 8; bytes not set here go out as zero.
      BYTE head[kv::jnl::kPassThroughHeaderSize] = {};
      head[0] = kv::jnl::JNL_PASSTHROUGH;
      kv::StoreLE32(head + 4, n);
      std::memcpy(head + 8, kv::jnl::kPassThroughTag, sizeof kv::jnl::kPassThroughTag);
      write(p->channel, head, sizeof head);
      flush(p->channel);
      DWORD ok = write(p->channel, static_cast<const BYTE*>(pvIn) + sizeof(WORD), n);
      // The flush stands on the left of && so that it runs even after a failed write.
      ok = flush(p->channel) && ok;
      return ok ? n : 0;
    }
    case GETTECHNOLOGY:
      if (pvOut) {
        // Eight characters and two NULs make the 10 bytes. Without an output buffer the escape
        // still returns 1.
        if (cjOut < 10) return bad();
        std::memcpy(pvOut, "KVL/Page\0\0", 10);
      }
      return 1;
    default:
      return 0;
  }
}

}  // namespace kvdrv
