// Small routines the property pages share with the services: text copies in
// the system's code page (the text height of a window is the pages' own,
// ui/pages/framework.cpp).
#include <cstring>

#include "ui/services/kvuievents.h"

LPSTR PreUnicodeToShiftJIS(LPCWSTR text) {
  if (!text) return nullptr;
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  auto* copy = static_cast<LPSTR>(static_cast<void*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(n))));
  if (!copy) return nullptr;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, copy, n, nullptr, nullptr) <= 0) {
    GlobalFree(copy);
    return nullptr;
  }
  return copy;
}

LPWSTR PreShiftJISToUnicode(LPCSTR text) {
  if (!text) return nullptr;
  // Two bytes for every character (one more for the terminator).
  const SIZE_T characters = std::strlen(text) + 1;
  auto* copy = static_cast<LPWSTR>(static_cast<void*>(GlobalAlloc(GPTR, characters * 2)));
  if (!copy) return nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, copy, static_cast<int>(characters)) <= 0) {
    GlobalFree(copy);
    return nullptr;
  }
  return copy;
}

void PostUnicodeToShiftJIS(LPVOID copy) {
  if (copy) GlobalFree(copy);
}
