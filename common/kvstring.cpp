// String and memory helpers of the common code.
#include "common/kvcommon.h"

#include <cstring>

// Plain loops over NUL-terminated narrow and wide strings and over raw memory, with no shared
// state and no allocation. Copies go into the caller's buffer, which must already be large enough.
// Units differ: KVStrlen and the string copies count characters, KVWStrlen counts bytes.
ULONG KVStrlen(PCSTR string) {
  ULONG n = 0;
  while (string[n]) ++n;
  return n;
}

ULONG KVStrcpy(PSTR destination, PCSTR source) {
  ULONG n = 0;
  do {
    destination[n] = source[n];
  } while (source[n++]);
  return n;
}

// Tells equal (0) from different (1) only; the result gives no order for sorting.
SHORT KVStrcmp(PCSTR a, PCSTR b) {
  for (; *a == *b; ++a, ++b)
    if (!*a) return 0;
  return 1;
}

void KVMemcpy(PVOID destination, LPCVOID source, ULONG count) {
  auto* d = static_cast<BYTE*>(destination);
  const auto* s = static_cast<const BYTE*>(source);
  for (ULONG i = 0; i < count; ++i) d[i] = s[i];
}

void KVMemset(PVOID destination, BYTE value, ULONG count) {
  auto* d = static_cast<BYTE*>(destination);
  const DWORD pattern = value * 0x01010101u;
  ULONG i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(d + i, &pattern, 4);
  for (; i < count; ++i) d[i] = value;
}

ULONG KVWStrlen(PCWSTR string) {
  ULONG n = 0;
  while (string[n]) ++n;
  return n * 2;
}

ULONG KVWStrcpy(PWSTR destination, PCWSTR source) {
  ULONG n = 0;
  do {
    destination[n] = source[n];
  } while (source[n++]);
  return n;
}

SHORT KVWStrcmp(PCWSTR a, PCWSTR b) {
  for (; *a == *b; ++a, ++b)
    if (!*a) return 0;
  return 1;
}

// No terminator is added when the source fills count: L"abcd" with 3 stores abc and returns 3.
USHORT KVWStrncpy(PWSTR destination, PCWSTR source, USHORT count) {
  USHORT n = 0;
  do {
    destination[n] = source[n];
    ++n;
  } while (source[n - 1] && n < count);
  return n;
}

// Returns what is left of count at the stop: "abc" against "abd" with 3 gives 1.
USHORT KVStrcmpn(PCSTR a, PCSTR b, USHORT count) {
  while (*a && *b && count) {
    if (*a != *b) break;
    ++a;
    ++b;
    --count;
  }
  return count;
}
