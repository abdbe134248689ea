// kvppimg: a recording stand-in of the page-printer family's image page
// module (driver mode 1). It completes the device's GDIINFO as a
// monochrome raster device, creates an engine-managed banded surface,
// answers every page and drawing call with success and logs each call.
#include <cstring>
#include <string>

#include "contracts/kvpdev.h"
#include "platform/modules/kvmodules.h"

namespace {

// Answers a driver's device, surface, page and drawing calls without drawing anything, and keeps a
// trace of them in gLog. KvEnable hands out the functions through kList and tells how many private
// bytes they need; EnablePDEV, the surface calls and the banding calls work on that block through
// modulePrivate. Each function in kList appends its name and a semicolon to gLog, which
// StandinImgLog reads and StandinImgReset empties, so the string shows the order of the calls.
std::string gLog;

// Lives in the memory behind modulePrivate, which must hold sizeof(Private) bytes before
// EnablePDEV runs, as that writes bands.
struct Private {
  HSURF surface;
  ULONG bands;
};

Private* Priv(KVPDEV* p) { return reinterpret_cast<Private*>(p->modulePrivate); }
KVPDEV* Block(SURFOBJ* pso) { return pso ? reinterpret_cast<KVPDEV*>(pso->dhpdev) : nullptr; }

BOOL EnablePDEV(KVPDEV* p, tagKVPAGEDEVMODE* dm, GDIINFO* gdi, DEVINFO* devinfo) {
  gLog += "enablepdev;";
  if (!p || !dm || !gdi) return FALSE;
  gdi->cBitsPixel = 1;
  gdi->cPlanes = 1;
  gdi->ulNumColors = 2;
  if (devinfo) devinfo->iDitherFormat = BMF_1BPP;
  Priv(p)->bands = 0;
  return TRUE;
}
void DisablePDEV(KVPDEV*) { gLog += "disablepdev;"; }

HSURF EnableSurface(KVPDEV* p) {
  gLog += "enablesurface;";
  SIZEL size{p->printableWidth, p->printableHeight};
  // The format matches the one bit and one plane EnablePDEV reports. A zero handle is stored like
  // any other, and DisableSurface then deletes nothing.
  HSURF s = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), size, BMF_1BPP);
  Priv(p)->surface = s;
  return s;
}
void DisableSurface(KVPDEV* p) {
  gLog += "disablesurface;";
  if (Priv(p)->surface) EngDeleteSurface(Priv(p)->surface);
  // Cleared so that a second call does not delete the same surface again.
  Priv(p)->surface = nullptr;
}
BOOL StartPage(SURFOBJ*) {
  gLog += "startpage;";
  return TRUE;
}
BOOL SendPage(SURFOBJ*) {
  gLog += "sendpage;";
  return TRUE;
}
// One band per page: the whole printable area.
BOOL StartBanding(SURFOBJ* pso, POINTL* origin) {
  gLog += "startbanding;";
  if (KVPDEV* p = Block(pso)) Priv(p)->bands = 0;
  if (origin) *origin = {0, 0};
  return TRUE;
}
BOOL NextBand(SURFOBJ* pso, POINTL* origin) {
  gLog += "nextband;";
  KVPDEV* p = Block(pso);
  if (origin) *origin = {-1, -1};  // no more bands
  if (p) ++Priv(p)->bands;
  return TRUE;
}
ULONG DitherColor(DHPDEV, ULONG, ULONG, ULONG*) {
  gLog += "dithercolor;";
  return 0;  // solid colour
}
BOOL TextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  gLog += "textout;";
  return TRUE;
}
BOOL BitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*, ROP4) {
  gLog += "bitblt;";
  return TRUE;
}

// The casts hide the signatures from the compiler: a parameter list changed here still compiles,
// but no longer fits its caller.
const KvIndexAddress kList[] = {
    {KVMOD_ENABLEPDEV, reinterpret_cast<KvModuleFn>(&EnablePDEV)},
    {KVMOD_DISABLEPDEV, reinterpret_cast<KvModuleFn>(&DisablePDEV)},
    {KVMOD_ENABLESURFACE, reinterpret_cast<KvModuleFn>(&EnableSurface)},
    {KVMOD_DISABLESURFACE, reinterpret_cast<KvModuleFn>(&DisableSurface)},
    {KVMOD_STARTPAGE, reinterpret_cast<KvModuleFn>(&StartPage)},
    {KVMOD_STARTBANDING, reinterpret_cast<KvModuleFn>(&StartBanding)},
    {KVMOD_NEXTBAND, reinterpret_cast<KvModuleFn>(&NextBand)},
    {KVMOD_TEXTOUT, reinterpret_cast<KvModuleFn>(&TextOut)},
    {KVMOD_BITBLT, reinterpret_cast<KvModuleFn>(&BitBlt)},
    {KVMOD_SENDPAGE, reinterpret_cast<KvModuleFn>(&SendPage)},
    {KVMOD_DITHERCOLOR, reinterpret_cast<KvModuleFn>(&DitherColor)},
};

}  // namespace

extern "C" ULONG_PTR KvEnable(KvModuleTable* table) {
  if (table) KvFillTable(table, kList, static_cast<int>(sizeof kList / sizeof kList[0]));
  return sizeof(Private);
}

// The pointer may go stale at the next logged call or reset, so a caller has to copy the text to
// keep it.
extern "C" const char* StandinImgLog() { return gLog.c_str(); }
extern "C" void StandinImgReset() { gLog.clear(); }

KV_EXPORT_TABLE(KV_EXPORT_NAMED(KvEnable), KV_EXPORT_NAMED(StandinImgLog), KV_EXPORT_NAMED(StandinImgReset));
