// The start-of-document record and the escapes.
#include <cstring>

#include "common/journal/jnlwriter.h"
#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvinkdm.h"

namespace kvdrv {
namespace {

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

void Put16(BYTE* h, uint32_t at, uint32_t v) { kv::StoreLE16(h + at, static_cast<uint16_t>(v)); }
void Put32(BYTE* h, uint32_t at, uint32_t v) { kv::StoreLE32(h + at, v); }

void PutString(BYTE* h, uint32_t at, uint32_t size, const char* s) {
  size_t n = strnlen(s, size - 1);
  std::memcpy(h + at, s, n);
}

bool InkFamily(const KVPDEV* p) {
  return kv::LoadLE16(p->inkDevmode + kvink::dmDriverExtra) == kvink::kPrivateSize;
}

}  // namespace

ULONG SendStartDocRecord(KVPDEV* p, int first) {
  auto write = reinterpret_cast<PFN_KVOUTWriteBYTE>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_WRITEBYTE]);
  auto flush = reinterpret_cast<PFN_KVOUTFlushPrinter>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_FLUSH]);
  if (!write || !flush || !p->channel) return 0;
  const bool ink = InkFamily(p);
  BYTE* h = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, kv::jnl::kDocHeaderSize, KV_POOL_TAG));
  if (!h) return 0;
  const tagKVPAGEDEVMODE& dm = p->devmode;

  // Sheet size.
  LONG sheetW, sheetH;
  if (ink) {
    LONG a = p->baseResolutionX ? static_cast<LONG>(int64_t{p->resolutionX} * dm.outputPrintWidth / p->baseResolutionX) : 0;
    LONG b = p->baseResolutionY ? static_cast<LONG>(int64_t{p->resolutionY} * dm.outputPrintLength / p->baseResolutionY) : 0;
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
    sheetW = p->pageWidth - 2 * p->marginX;
    sheetH = p->pageHeight - 2 * p->marginY;
  }

  Put16(h, 0, static_cast<uint32_t>(p->printerId));
  Put16(h, 2, ink ? 0 : static_cast<uint32_t>(p->printerPaperCode));
  Put32(h, 4, static_cast<uint32_t>(p->printableWidth));
  Put32(h, 8, static_cast<uint32_t>(p->printableHeight));
  Put32(h, 12, static_cast<uint32_t>(sheetW));
  Put32(h, 16, static_cast<uint32_t>(sheetH));
  Put32(h, 28, static_cast<uint32_t>(p->glyphCacheCapacity));
  Put16(h, 36, static_cast<uint16_t>(dm.dmPublic.dmOrientation));
  Put16(h, 38, static_cast<uint16_t>(dm.dmPublic.dmPaperSize));
  Put16(h, 40, static_cast<uint16_t>(dm.dmPublic.dmCopies));
  Put16(h, 42, static_cast<uint16_t>(dm.dmPublic.dmDefaultSource));
  Put16(h, 44, static_cast<uint16_t>(dm.dmPublic.dmColor));
  Put16(h, 46, static_cast<uint16_t>(dm.dmPublic.dmCollate));
  Put16(h, 48, ink ? kv::LoadLE32(p->inkDevmode + kvink::mediaId) & 0xFFFF : 0);
  Put16(h, 50, (p->modeWord & KVMODE_GLYPHRESTART) ? 1 : 0);
  Put32(h, 52, ink ? 0 : static_cast<uint32_t>(p->installedMemory));
  PutString(h, 56, 260, p->dataFileName);
  if (first) PutString(h, 316, 64, p->documentName);
  PutString(h, 380, 260, p->printerName);
  // The private part, from its size word on.
  tagKVPAGEDEVMODE copy = dm;
  if ((p->modeWord & KVMODE_MASK) == 1) {
    copy.printMethod = 3;
    if (p->optionWord & KVOPT_NORASTEROPT) copy.rasterOption = 0;
  }
  std::memcpy(h + 640, reinterpret_cast<const BYTE*>(&copy) + KVPAGEDM_PUBLIC_SIZE, KVPAGEDM_PRIVATE_SIZE);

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
      kv::StoreLE32(pvOut, static_cast<uint32_t>(w * p->scaleX / 100 / 10));
      kv::StoreLE32(static_cast<BYTE*>(pvOut) + 4, static_cast<uint32_t>(hgt * p->scaleY / 100 / 10));
      return 1;
    }
    case PASSTHROUGH: {
      KVPDEV* p = SurfaceBlock(pso);
      if (!p) return bad();
      if (!pvIn) return 0;
      if (cjIn < sizeof(WORD)) return bad();
      const ULONG n = kv::LoadLE16(pvIn);
      if (n > cjIn - sizeof(WORD)) return bad();  // the count claims more than was given
      auto write = reinterpret_cast<PFN_KVOUTWriteBYTE>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_WRITEBYTE]);
      auto flush = reinterpret_cast<PFN_KVOUTFlushPrinter>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_FLUSH]);
      if (!write || !flush || !p->channel) return bad();
      flush(p->channel);
      BYTE head[kv::jnl::kPassThroughHeaderSize] = {};
      head[0] = kv::jnl::JNL_PASSTHROUGH;
      kv::StoreLE32(head + 4, n);
      std::memcpy(head + 8, kv::jnl::kPassThroughTag, sizeof kv::jnl::kPassThroughTag);
      write(p->channel, head, sizeof head);
      flush(p->channel);
      DWORD ok = write(p->channel, static_cast<const BYTE*>(pvIn) + sizeof(WORD), n);
      ok = flush(p->channel) && ok;
      return ok ? n : 0;
    }
    case GETTECHNOLOGY:
      if (pvOut) {
        if (cjOut < 10) return bad();
        std::memcpy(pvOut, "KVL/Page\0\0", 10);
      }
      return 1;
    default:
      return 0;
  }
}

}  // namespace kvdrv
