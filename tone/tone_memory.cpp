/*
 * Hands out global memory as plain pointers by keeping each moveable block locked until it is
 * freed, so no handle is stored and ToneFree recovers it from the address.
 */
#include "tone/tone_memory.h"

#include <windows.h>

namespace kv::tone {

void* ToneAlloc(size_t size, bool zero) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | (zero ? GMEM_ZEROINIT : 0), size);
  void* p = block ? GlobalLock(block) : nullptr;
  if (!p) {
    if (block) GlobalFree(block);
    char text[64];
    wsprintfA(text, "size = %lu", static_cast<DWORD>(size));
    MessageBoxA(nullptr, text, "Alloc", MB_OK);
    return nullptr;
  }
  return p;
}

bool ToneFree(void* p) {
  if (!p) return true;
  HGLOBAL block = GlobalHandle(p);
  if (!block) return false;
  GlobalUnlock(block);
  return GlobalFree(block) == nullptr;
}

}  // namespace kv::tone
