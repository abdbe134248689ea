// Operations the job control shares with the page module: resource copies,
// the resource module and text measuring with a device font's metrics.
#include <cstring>

#include <windows.h>

#include "common/modname/kvmodname.h"
#include "job/control/charsets.h"
#include "job/control/kvjob.h"
#include "platform/base/kvendian.h"

namespace {

// Copies Win32 resources into global memory the caller owns, loads and frees the module they come
// from, and measures text from a metrics resource. Measuring fetches its metrics through the same
// copy routine, sums the character widths and scales the sum to a target width or height. No state
// is kept between calls, and failure shows as a null pointer or a zero result.
constexpr WORD kMetricsType = 517;
constexpr WORD kDefaultDevmodeType = 523;
constexpr DWORD kDefaultDevmodeMin = 1633;
// The metrics bytes read, up to the first width-table entry.
constexpr DWORD kMetricsHead = 58;

}  // namespace

extern "C" {

LPVOID KVLoadResource(HMODULE module, WORD id, WORD type) {
  if (!module) return nullptr;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
  if (!found) return nullptr;
  DWORD size = SizeofResource(module, found);
  if (size == 0 || (type == kDefaultDevmodeType && size < kDefaultDevmodeMin)) return nullptr;
  // GPTR gives fixed memory, so this pointer is also the handle GlobalFree and GlobalSize take.
  void* copy = GlobalAlloc(GPTR, size);
  if (!copy) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) {
    GlobalFree(copy);
    return nullptr;
  }
  std::memcpy(copy, bytes, size);
  FreeResource(loaded);
  return copy;
}

BOOL KVFreeResource(LPVOID copy) {
  if (copy) GlobalFree(copy);
  return TRUE;
}

HMODULE KVLoadResourceModule(LPCSTR dataFile) {
  char path[KV_MODULE_PATH_MAX] = {};
  if (!dataFile || !KVGetModuleName(0, kKeySplResourceModule, path, dataFile)) return nullptr;
  return LoadLibraryA(path);
}

void KVFreeResourceModule(HMODULE module) {
  if (module) FreeLibrary(module);
}

DWORD KVGetTextExtent(HMODULE module, WORD metricsId, DWORD targetWidth, DWORD targetHeight, LPCSTR text,
                      LPBYTE charSet, LPWORD singleWidth, LPWORD doubleWidth) {
  // Exactly one target must be non-zero; the other dimension follows from the same scale.
  if ((targetWidth != 0) == (targetHeight != 0) || !text) return 0;
  BYTE* m = static_cast<BYTE*>(KVLoadResource(module, metricsId, kMetricsType));
  if (!m) return 0;
  DWORD size = static_cast<DWORD>(GlobalSize(m));
  if (size < kMetricsHead) {
    KVFreeResource(m);
    return 0;
  }
  BYTE set = m[20];
  // Set before measuring, so a later zero return still leaves the character set filled in and both
  // widths 0.
  if (charSet) *charSet = set;
  if (singleWidth) *singleWidth = 0;
  if (doubleWidth) *doubleWidth = 0;
  DWORD h = kv::LoadLE16(m + 24);
  DWORD single = kv::LoadLE16(m + 28);
  DWORD dbl = kv::LoadLE16(m + 30);
  bool proportional = (m[26] & 0x1) != 0;
  BYTE first = m[32], last = m[33], deflt = m[34];
  bool doubleByteSet = set == 128 || set == 129 || set == 134 || set == 136;
  // A width-table entry, 0 when the table does not reach it.
  auto tableWidth = [&](DWORD index) -> DWORD {
    // Entries take two bytes: index 3 lies at 58 + 6 = 64 and needs at least 66 bytes.
    DWORD at = kMetricsHead + 2 * index;
    return at + 2 <= size ? kv::LoadLE16(m + at) : 0;
  };
  const BYTE* s = reinterpret_cast<const BYTE*>(text);
  size_t n = std::strlen(text);
  unsigned long long g = 0;
  for (size_t i = 0; i < n; ++i) {
    BYTE b = s[i];
    if (doubleByteSet) {
      // A lead byte that ends the text has no partner and counts as single width.
      if (i + 1 < n && JcIsLeadByte(set, b)) {
        g += dbl;
        ++i;
      } else {
        g += single;
      }
    } else if (proportional) {
      // The default is already a table index, so first is not subtracted from it.
      DWORD index = (b >= first && b <= last) ? static_cast<DWORD>(b - first) : deflt;
      g += tableWidth(index);
    } else {
      g += single;
    }
  }
  KVFreeResource(m);
  if (g == 0 || h == 0 || g > 0xFFFFFFFFull) return 0;
  unsigned long long u, width, height;
  if (targetWidth) {
    // Scale in thousandths, rounded down so the width cannot pass the target: g = 700 and target
    // 100 give u = 142, width 99.
    u = static_cast<unsigned long long>(targetWidth) * 1000 / g;
    while (g * u / 1000 > targetWidth && u >= 2) --u;
    width = g * u / 1000;
    height = h * u / 1000;
  } else {
    u = static_cast<unsigned long long>(targetHeight) * 1000 / h;
    while (h * u / 1000 > targetHeight && u >= 2) --u;
    height = h * u / 1000;
    width = g * u / 1000;
  }
  if (singleWidth) *singleWidth = static_cast<WORD>(single * u / 1000);
  if (doubleWidth) *doubleWidth = static_cast<WORD>(dbl * u / 1000);
  // Height goes in the high word, width in the low word.
  return static_cast<DWORD>(((height & 0xFFFF) << 16) | (width & 0xFFFF));
}

}  // extern "C"
