// Surfaces: engine bitmaps and device surfaces, and the engine's devices.
#include <new>

#include "platform/engine/engknob.h"
#include "platform/engine/engobj.h"
#include "platform/memory/kvmemory_control.h"

namespace kv::engine {
namespace {

// Creates and tracks surfaces and looks up devices, with handles that are simply the object
// pointers. A handle is cast back only after the Surfaces or Devices registry confirms it, so a
// creating function must add its object and deletion must remove it. EngCreateBitmap makes
// surfaces with bits, EngCreateDeviceSurface makes ones that only carry the driver's handle, and
// EngAssociateSurface ties either kind to a device. The registries are allocated once and not
// destroyed, so they still work while static objects are torn down at exit.
Registry& Surfaces() {
  static auto* r = new Registry;
  return *r;
}
Registry& Devices() {
  static auto* r = new Registry;
  return *r;
}

// Largest bitmap the engine makes: 256 MB of bits.
constexpr uint64_t kMaxBits = 256ull << 20;

}  // namespace

ULONG BitsPerPixel(ULONG f) {
  switch (f) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: case BMF_4RLE: return 4;
    case BMF_8BPP: case BMF_8RLE: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

LONG StrideFor(ULONG f, LONG width) {
  uint64_t bits = uint64_t(BitsPerPixel(f)) * uint64_t(width);
  // Rounds a row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, hence 4 words or 16
  // bytes.
  return static_cast<LONG>(((bits + 31) / 32) * 4);
}

ESurface* SurfaceFromHandle(HSURF h) {
  return Surfaces().Has(h) ? reinterpret_cast<ESurface*>(h) : nullptr;
}

EDevice* DeviceFromHandle(HDEV h) { return Devices().Has(h) ? reinterpret_cast<EDevice*>(h) : nullptr; }
void RegisterDevice(EDevice* d) { Devices().Add(d); }
void UnregisterDevice(EDevice* d) { Devices().Remove(d); }

}  // namespace kv::engine

using namespace kv::engine;

KVAPI HBITMAP WINAPI EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  // The range ends at BMF_32BPP, which keeps out the run-length formats although BitsPerPixel
  // knows them.
  if (sizl.cx <= 0 || sizl.cy <= 0 || iFormat < BMF_1BPP || iFormat > BMF_32BPP) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LONG minStride = StrideFor(iFormat, sizl.cx);
  LONG stride = minStride;
  if (pvBits) {
    // Bits of the caller need only whole bytes per row, not whole words: 5 pixels of 24 bits pass
    // with an lWidth of 15, and that width is used as it stands.
    if (lWidth < (sizl.cx * LONG(BitsPerPixel(iFormat)) + 7) / 8) {
      EngSetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    stride = lWidth;
  } else if (lWidth > minStride) {
    // A wider row asked for is honoured, rounded up to 4 bytes: 17 becomes 20. A smaller lWidth is
    // ignored in favour of the minimum.
    stride = (lWidth + 3) & ~3;
  }
  uint64_t bytes = uint64_t(stride) * uint64_t(sizl.cy);
  // The size is computed in 64 bits and checked before anything is allocated, which also keeps the
  // cast to cjBits below within range.
  if (minStride <= 0 || bytes > kMaxBits) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (AllocationShouldFail()) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* s = new (std::nothrow) ESurface;
  if (!s) return nullptr;
  BYTE* bits = static_cast<BYTE*>(pvBits);
  if (!bits) {
    // Zero-filled unless the caller writes every byte at once.
    s->owned.reset(new (std::nothrow) BYTE[bytes]);
    if (!s->owned) {
      delete s;
      EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    bits = s->owned.get();
    if (!(fl & BMF_NOZEROINIT)) std::memset(bits, 0, bytes);
  }
  SURFOBJ& so = s->so;
  so.hsurf = reinterpret_cast<HSURF>(s);
  so.sizlBitmap = sizl;
  so.cjBits = static_cast<ULONG>(bytes);
  so.pvBits = bits;
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  so.fjBitmap = static_cast<USHORT>(fl & (BMF_TOPDOWN | BMF_USERMEM | BMF_KMSPACE));
  if (pvBits) so.fjBitmap |= BMF_USERMEM;
  if (fl & BMF_TOPDOWN) {
    so.pvScan0 = bits;
    so.lDelta = stride;
  } else {
    // A bottom-up bitmap has its top row last in memory, so the scan pointer starts there and the
    // stride is negative. With 3 rows of 16 bytes, pvScan0 is bits + 32 and row 2 lies at bits.
    so.pvScan0 = bits + uint64_t(stride) * uint64_t(sizl.cy - 1);
    so.lDelta = -stride;
  }
  so.iUniq = 1;
  // Registered last, when every field is filled, since from here on the handle can be looked up.
  Surfaces().Add(s);
  return reinterpret_cast<HBITMAP>(s);
}

KVAPI HSURF WINAPI EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  if (sizl.cx <= 0 || sizl.cy <= 0 || BitsPerPixel(iFormatCompat) == 0) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (AllocationShouldFail()) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* s = new (std::nothrow) ESurface;
  if (!s) return nullptr;
  SURFOBJ& so = s->so;
  // No bits are set up for this kind; dhsurf is the driver's own handle, stored without being
  // looked at.
  so.dhsurf = dhsurf;
  so.hsurf = reinterpret_cast<HSURF>(s);
  so.sizlBitmap = sizl;
  so.iBitmapFormat = iFormatCompat;
  so.iType = STYPE_DEVICE;
  so.iUniq = 1;
  Surfaces().Add(s);
  return reinterpret_cast<HSURF>(s);
}

KVAPI BOOL WINAPI EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  ESurface* s = SurfaceFromHandle(hsurf);
  EDevice* d = DeviceFromHandle(hdev);
  if (!s || !d) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s->device = d;
  // Bits outside HOOK_FLAGS are dropped. A second association replaces the device and the hooks of
  // the first.
  s->hooks = flHooks & HOOK_FLAGS;
  s->so.hdev = hdev;
  s->so.dhpdev = d->dhpdev;
  return TRUE;
}

KVAPI BOOL WINAPI EngDeleteSurface(HSURF hsurf) {
  ESurface* s = SurfaceFromHandle(hsurf);
  if (!s) {
    EngSetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Leaves the registry before the memory goes, so that a later call with the same handle is
  // refused instead of reaching a deleted object.
  Surfaces().Remove(s);
  s->magic = 0;
  delete s;
  return TRUE;
}

// Keeps no lock count: the result points into the surface and holds only until EngDeleteSurface,
// and EngUnlockSurface has nothing to undo.
KVAPI SURFOBJ* WINAPI EngLockSurface(HSURF hsurf) {
  ESurface* s = SurfaceFromHandle(hsurf);
  return s ? &s->so : nullptr;
}

KVAPI void WINAPI EngUnlockSurface(SURFOBJ* pso) { (void)pso; }

KVAPI LPWSTR WINAPI EngGetDriverName(HDEV hdev) {
  EDevice* d = DeviceFromHandle(hdev);
  if (!d) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The string belongs to the device; the caller must not free it or use it after the device is
  // gone.
  return d->driverPath.data();
}

KVAPI LPWSTR WINAPI EngGetPrinterDataFileName(HDEV hdev) {
  EDevice* d = DeviceFromHandle(hdev);
  if (!d) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return d->dataFilePath.data();
}
