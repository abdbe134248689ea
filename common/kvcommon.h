// String, memory and arithmetic helpers that the kernel modules and the
// user-mode modules compile in. None of them allocates, and none accepts a
// null pointer.
#pragma once

#include "platform/base/kvbase.h"

// Number of characters before the NUL.
ULONG KVStrlen(PCSTR string);
// Copies the source and its NUL; returns the characters copied, NUL included.
ULONG KVStrcpy(PSTR destination, PCSTR source);
// 0 when both strings are equal, 1 otherwise (no ordering).
SHORT KVStrcmp(PCSTR a, PCSTR b);
// Copies bytes forward, one at a time; the areas must not overlap.
void KVMemcpy(PVOID destination, LPCVOID source, ULONG count);
// Fills count bytes with value.
void KVMemset(PVOID destination, BYTE value, ULONG count);

// Length of a wide string in BYTES: twice the characters before the NUL.
ULONG KVWStrlen(PCWSTR string);
// Copies the wide source and its NUL; returns the characters copied, NUL
// included.
ULONG KVWStrcpy(PWSTR destination, PCWSTR source);
// 0 when both wide strings are equal, 1 otherwise.
SHORT KVWStrcmp(PCWSTR a, PCWSTR b);
// Copies characters until a NUL has been copied or count characters have
// (a count of 0 or 1 copies exactly one). Adds no NUL when it stops at the
// count. Returns the characters copied.
USHORT KVWStrncpy(PWSTR destination, PCWSTR source, USHORT count);
// Walks both strings while both characters are non-NUL and the count is
// nonzero, lowering the count for each equal pair and stopping at the first
// unequal pair. Returns the count left: 0 means the first count characters
// of both are equal and non-NUL.
USHORT KVStrcmpn(PCSTR a, PCSTR b, USHORT count);

// a / b rounded half up. A divisor of 0 gives 0.
ULONG KVrdiv(ULONG a, ULONG b);
// toInch nonzero: tenths of a millimetre to hundredths of an inch; zero:
// hundredths of an inch to tenths of a millimetre. Rounded to nearest.
LONG Convertmminch(SHORT value, INT toInch);
// Length of the vector (a, b) rounded up: the smallest integer whose square
// is at least a^2 + b^2 (at most 0x7FFFFFFF).
LONG KVHypot(LONG a, LONG b);
