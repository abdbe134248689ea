// Memory, resource, record and table routines of the photo library.
#include "common/photo/photo_lib.h"

#include <cstring>

#include "platform/memory/kvmemory.h"
#include "platform/modules/kvmodules.h"

// Either flag gives a moveable block, so the result is a handle that Mem_Lock must turn into an
// address.
HGLOBAL Mem_Alloc(size_t size, int flag) {
  return GlobalAlloc(flag == 1 ? GHND : GMEM_MOVEABLE, size);
}

void* Mem_Lock(HGLOBAL handle) { return handle ? GlobalLock(handle) : nullptr; }

int Mem_Unlock(HGLOBAL handle) {
  if (handle) GlobalUnlock(handle);
  return 0;
}

int Mem_Free(HGLOBAL handle) {
  if (!handle) return 0;
  return GlobalFree(handle) == nullptr ? 0 : -1;
}

int Mem_Copy(void* destination, const void* source, size_t count) {
  if (count) std::memmove(destination, source, count);
  return 0;
}

HGLOBAL Res_Open(HMODULE module, int id, uint32_t* size) {
  // Cleared before the checks, so a caller that gets null also reads a size of 0.
  if (size) *size = 0;
  // FindResourceA would take a null module to mean the executable of the process and search that.
  if (!module) return nullptr;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(kTextureMapType));
  if (!found) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded && size) *size = SizeofResource(module, found);
  return loaded;
}

void* Res_Lock(HGLOBAL handle) { return handle ? LockResource(handle) : nullptr; }

int Res_Unlock(HGLOBAL) { return 0; }

int Res_Close(HGLOBAL handle) { return handle && FreeResource(handle) ? 1 : 0; }

int CopyBmpInfo(const _StrBitmapInfo* source, _StrBitmapInfo* destination) {
  if (!source || !destination) return -1;
  *destination = *source;
  return 0;
}

int CopyBmpSize(const _StrBitmapInfo* source, _StrBitmapInfo* destination) {
  if (!source || !destination) return -1;
  destination->nWidth = source->nWidth;
  destination->nHeight = source->nHeight;
  return 0;
}

int CopyQfxInfo(const _QfxInfo* source, _QfxInfo* destination) {
  if (!source || !destination) return -1;
  // The assignment below overwrites all thirteen words, so the destination's last one is saved
  // first.
  int32_t keep = destination->nCarried12;
  *destination = *source;
  destination->nCarried12 = keep;  // the first twelve words only
  return 0;
}

// Leaves nSwitches as it was. A strength is passed on for kind 0 only; the other kinds store 0, so
// no old value stays behind.
int CopyQfxInfoToUparam(const _QfxInfo* info, U_PARAM* u) {
  u->nColorMode = info->nColorMode;
  u->nNoise = (info->nColorMode == 3 || info->nColorMode == 4) ? 0 : info->nNoise;
  if (info->nKind == 0) {
    u->nSharpOn = 1;
    u->nSharpStrength = info->nStrength;
  } else {
    u->nSharpOn = 0;
    u->nSharpStrength = 0;
  }
  u->nColorFlags = info->nColorFlags;
  u->nUser5 = info->nUser7;
  u->nUser6 = info->nUser8;
  return 0;
}

int CopyBmpInfoToBparam(const _StrBitmapInfo* info, B_PARAM* b) {
  b->nWidth = info->nWidth;
  b->nHeight = info->nHeight;
  b->nStep = 2;
  // Samples at a step of 2, rounded down but at least 1: a width of 7 gives 3, a width of 1 gives
  // 1.
  b->nColumns = info->nWidth <= 1 ? 1 : info->nWidth / 2;
  b->nRows = info->nHeight <= 1 ? 1 : info->nHeight / 2;
  return 0;
}

int MakeLinearLUT(const S_PARAM* s, E_PARAM* e, const P_PARAM* p) {
  for (int k = 0; k < 4; ++k) {
    uint8_t* t = e->pLut[kv::photo::kSetTone][k];
    if (!t) continue;
    t[0] = 0;
    t[255] = 255;
    int64_t gain = s->s[kv::photo::kSGain + k];
    int64_t offset = s->s[kv::photo::kSOffset + k];
    for (int j = 1; j < 255; ++j) {
      // With gain 267, offset 4 and black level 0, entry 100 is (26700 >> 8) - 4 = 100, while
      // entry 1 comes to -3 and is clamped to 0.
      int64_t v = ((j * gain) >> 8) + p->nBlack - offset;
      t[j] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return 0;
}

int EnhConSatuMono(const B_PARAM* b, const E_PARAM* e, const U_PARAM*, const uint8_t* in,
                   uint8_t* out, int32_t* out32) {
  const uint32_t* lr = b->pLumR;
  const uint32_t* lg = b->pLumG;
  const uint32_t* lb = b->pLumB;
  const uint8_t* tr = e->pLut[kv::photo::kSetTone][kv::photo::kLutR];
  const uint8_t* tg = e->pLut[kv::photo::kSetTone][kv::photo::kLutG];
  const uint8_t* tb = e->pLut[kv::photo::kSetTone][kv::photo::kLutB];
  const int32_t n = b->nWidth;
  for (int32_t i = 0; i < n; ++i, in += 3) {
    // The weights add up to 128, so the shift by 7 brings y back to 0..255, a valid table index:
    // (200, 100, 50) gives 15900 >> 7 = 124.
    uint32_t y = (lr[in[0]] + lg[in[1]] + lb[in[2]]) >> 7;
    uint8_t r = tr[y], g = tg[y], bl = tb[y];
    if (out) {
      out[0] = r;
      out[1] = g;
      out[2] = bl;
      out += 3;
    }
    if (out32) {
      // Worked out again from the corrected pixel, because the three tables may differ and the
      // result need not be grey.
      int32_t y2 = static_cast<int32_t>((lr[r] + lg[g] + lb[bl]) >> 7);
      out32[0] = y2;
      out32[1] = r - y2;
      out32[2] = bl - y2;
      out32 += 3;
    }
  }
  return 0;
}

int photo_create_deleteLUT(E_PARAM* e) {
  for (int set = 0; set < 4; ++set) {
    for (int k = 0; k < 4; ++k) {
      if (e->hLut[set][k]) {
        Mem_Unlock(e->hLut[set][k]);
        Mem_Free(e->hLut[set][k]);
      }
      // Clearing both makes a second call harmless; a table without a handle is only forgotten,
      // not freed.
      e->hLut[set][k] = nullptr;
      e->pLut[set][k] = nullptr;
    }
  }
  return 0;
}

int photo_special_filter_texture_Exit(TextureParam*) { return 0; }

namespace kv::photo {

int32_t Hue(int32_t r, int32_t g, int32_t b) {
  int32_t mx = r > g ? r : g, mn = r < g ? r : g;
  if (b > mx) mx = b;
  if (b < mn) mn = b;
  if (mx == mn) return -1;
  int32_t d = mx - mn;
  int32_t l;
  // One sector of 60 degrees counts 256 units, so green starts at 512 (120 degrees) and blue at
  // 1024 (240 degrees).
  if (r == mx)
    l = ((g - b) * 256) / d;
  else if (g == mx)
    l = ((b - r) * 256) / d + 512;
  else
    l = ((r - g) * 256) / d + 1024;
  // Only reds that lean to blue are negative; 92160 is 360 * 256, a full turn. (100, 0, 50) gives
  // l = -128, then (-7680 + 92160) >> 8 = 330.
  return l < 0 ? (l * 60 + 92160) >> 8 : (l * 60) >> 8;
}

}  // namespace kv::photo
