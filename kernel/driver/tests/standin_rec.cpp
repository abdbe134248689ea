// kvtrec: a recording stand-in of the journal module. It asks for 180 bytes
// behind the driver block, writes the page records through the driver's
// output channel and logs the calls it receives; the tests can make its
// device or surface fail.
#include <cstring>
#include <string>

#include "common/journal/jnlwriter.h"
#include "kernel/driver/kvdrv.h"
#include "platform/modules/kvmodules.h"

namespace {

// Builds a loadable journal module whose KvEnable hands the driver a table of hooks. Each hook
// appends its own name and a semicolon to one global string, so a test can check the order of
// calls with a single comparison. StartPage and SendPage also go from the surface's dhpdev to the
// device block and write through the output module's entry found there. The log and the two fail
// switches last until StandinRecReset sets them again.
std::string gLog;
int gFailEnable = 0;
int gFailSurface = 0;

// Laid over the module's bytes behind the device block. With 8-byte handles the marker sits at
// byte 8, which test_device.cpp reads as modulePrivate[2], so the field order matters.
struct Private {
  HSURF surface;
  ULONG marker;
};

// The context is the device block that SinkOf stored. A missing output entry counts as a failed
// write.
bool Write(void* context, const void* data, uint32_t size) {
  auto* p = static_cast<KVPDEV*>(context);
  auto write = reinterpret_cast<PFN_KVOUTWriteBYTE>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_WRITEBYTE]);
  return write && write(p->channel, data, size) != 0;
}

kv::jnl::JnlSink SinkOf(KVPDEV* p) { return kv::jnl::JnlSink{p, &Write}; }

BOOL EnablePDEV(KVPDEV* p, tagKVPAGEDEVMODE* dm, GDIINFO* gdi, DEVINFO*) {
  gLog += "enablepdev;";
  // The call is logged before this check, so a refused enable still leaves "enablepdev;" in the
  // log.
  if (gFailEnable || !dm || !gdi) return FALSE;
  gdi->cBitsPixel = 24;
  gdi->cPlanes = 1;
  auto* priv = reinterpret_cast<Private*>(p->modulePrivate);
  priv->marker = 0x52454331;
  return TRUE;
}

void DisablePDEV(KVPDEV*) { gLog += "disablepdev;"; }

HSURF EnableSurface(KVPDEV* p) {
  gLog += "enablesurface;";
  if (gFailSurface) return nullptr;
  SIZEL size{p->printableWidth, p->printableHeight};
  HSURF s = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), size, BMF_24BPP);
  reinterpret_cast<Private*>(p->modulePrivate)->surface = s;
  return s;
}

void DisableSurface(KVPDEV* p) {
  gLog += "disablesurface;";
  auto* priv = reinterpret_cast<Private*>(p->modulePrivate);
  // A surface that was never created is skipped, and clearing the handle afterwards keeps a second
  // call from deleting it twice.
  if (priv->surface) EngDeleteSurface(priv->surface);
  priv->surface = nullptr;
}

BOOL StartDoc(SURFOBJ*, LPWSTR, DWORD) {
  gLog += "startdoc;";
  return TRUE;
}
BOOL EndDoc(SURFOBJ*, FLONG) {
  gLog += "enddoc;";
  return TRUE;
}
BOOL StartPage(SURFOBJ* pso) {
  gLog += "startpage;";
  return kv::jnl::WriteStartPage(SinkOf(reinterpret_cast<KVPDEV*>(pso->dhpdev)));
}
BOOL SendPage(SURFOBJ* pso) {
  gLog += "sendpage;";
  return kv::jnl::WriteEndPage(SinkOf(reinterpret_cast<KVPDEV*>(pso->dhpdev)), 0, 0);
}
BOOL BitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*, ROP4) {
  gLog += "bitblt;";
  return TRUE;
}
BOOL CopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) {
  gLog += "copybits;";
  return TRUE;
}
BOOL TextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  gLog += "textout;";
  return TRUE;
}

const KvIndexAddress kList[] = {
    {KVMOD_ENABLEPDEV, reinterpret_cast<KvModuleFn>(&EnablePDEV)},
    {KVMOD_DISABLEPDEV, reinterpret_cast<KvModuleFn>(&DisablePDEV)},
    {KVMOD_ENABLESURFACE, reinterpret_cast<KvModuleFn>(&EnableSurface)},
    {KVMOD_DISABLESURFACE, reinterpret_cast<KvModuleFn>(&DisableSurface)},
    {KVMOD_STARTDOC, reinterpret_cast<KvModuleFn>(&StartDoc)},
    {KVMOD_ENDDOC, reinterpret_cast<KvModuleFn>(&EndDoc)},
    {KVMOD_STARTPAGE, reinterpret_cast<KvModuleFn>(&StartPage)},
    {KVMOD_SENDPAGE, reinterpret_cast<KvModuleFn>(&SendPage)},
    {KVMOD_BITBLT, reinterpret_cast<KvModuleFn>(&BitBlt)},
    {KVMOD_COPYBITS, reinterpret_cast<KvModuleFn>(&CopyBits)},
    {KVMOD_TEXTOUT, reinterpret_cast<KvModuleFn>(&TextOut)},
};

}  // namespace

extern "C" ULONG_PTR KvEnable(KvModuleTable* table) {
  if (table) KvFillTable(table, kList, static_cast<int>(sizeof kList / sizeof kList[0]));
  // The size is returned even without a table, so a caller can ask for it first.
  return 180;
}

// The pointer goes into the live string: the next logged call or a reset can make it invalid.
extern "C" const char* StandinRecLog() { return gLog.c_str(); }
extern "C" void StandinRecReset(int failEnable, int failSurface) {
  gLog.clear();
  gFailEnable = failEnable;
  gFailSurface = failSurface;
}

KV_EXPORT_TABLE(KV_EXPORT_NAMED(KvEnable), KV_EXPORT_NAMED(StandinRecLog), KV_EXPORT_NAMED(StandinRecReset));
