// Code page, string conversion and text-angle helpers of the kernel modules.
#include "common/kvengcommon.h"

namespace {

constexpr ULONG kPoolTag = 0x6D766B44;  // "Dkvm"

ULONG WideBytes(PCWSTR s) {
  ULONG n = 0;
  while (s[n]) n++;
  return n * 2;
}

}  // namespace

UINT GETACP(void) {
  USHORT oem = 0, ansi = 0;
  EngGetCurrentCodePage(&oem, &ansi);
  return oem;
}

PCHAR KVUnicodeToMultiByte(PCWSTR pwsz) {
  ULONG bytes = WideBytes(pwsz);
  PCHAR out = static_cast<PCHAR>(EngAllocMem(FL_ZERO_MEMORY, bytes + 1, kPoolTag));
  if (!out) return nullptr;
  ULONG written = 0;
  EngUnicodeToMultiByteN(out, bytes, &written, const_cast<PWSTR>(pwsz), bytes);
  if (written == 0) {
    EngFreeMem(out);
    return nullptr;
  }
  out[written] = 0;
  return out;
}

PWSTR KVMultiByteToUnicode(PCSTR psz) {
  ULONG len = 0;
  while (psz[len]) len++;
  USHORT n = static_cast<USHORT>(len);  // the length is kept in 16 bits
  ULONG size = 2u * n + 2;
  PWSTR out = static_cast<PWSTR>(EngAllocMem(FL_ZERO_MEMORY, size, kPoolTag));
  if (!out) return nullptr;
  ULONG written = 0;
  EngMultiByteToUnicodeN(out, 2u * n, &written, const_cast<PCHAR>(psz), n);
  if (written == 0) {
    EngFreeMem(out);
    return nullptr;
  }
  out[written / 2] = 0;
  return out;
}

ULONG KVGetOrientation(XFORMOBJ* pxo) {
  if (!pxo) return 0;
  POINTL in = {10000, 0};
  POINTL out = {0, 0};
  if (!XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &in, &out)) return 0;
  LONG x = out.x;
  LONG y = out.y;  // device y grows downward
  if (y == 0) return x < 0 ? 1800 : 0;
  if (x == 0) return y < 0 ? 900 : 2700;

  // Work with the page's upward axis.
  FLOATOBJ fx, fy;
  FLOATOBJ_SetLong(&fx, x);
  FLOATOBJ_SetLong(&fy, y);
  FLOATOBJ_Neg(&fy);
  FLOATOBJ ax = fx, ay = fy;
  if (FLOATOBJ_LessThanLong(&ax, 0)) FLOATOBJ_Neg(&ax);
  if (FLOATOBJ_LessThanLong(&ay, 0)) FLOATOBJ_Neg(&ay);
  bool steep = FLOATOBJ_GreaterThan(&ay, &ax);

  // Ratio of the smaller to the larger component.
  FLOATOBJ t = steep ? fx : fy;
  FLOATOBJ_Div(&t, steep ? &fy : &fx);

  // Arc tangent by its continued fraction, from the innermost term out.
  FLOATOBJ t2 = t;
  FLOATOBJ_Mul(&t2, &t);
  FLOATOBJ d;
  FLOATOBJ_SetLong(&d, 17);
  for (LONG k = 8; k >= 1; k--) {
    FLOATOBJ term = t2;
    FLOATOBJ_MulLong(&term, k * k);
    FLOATOBJ_Div(&term, &d);
    FLOATOBJ_AddLong(&term, 2 * k - 1);
    d = term;
  }
  FLOATOBJ a = t;
  FLOATOBJ_Div(&a, &d);

  // A quarter turn is 355/226 (pi taken as 355/113).
  FLOATOBJ quarter;
  FLOATOBJ_SetLong(&quarter, 355);
  FLOATOBJ_DivLong(&quarter, 226);
  if (steep) {
    FLOATOBJ q = quarter;
    if (FLOATOBJ_LessThanLong(&fy, 0)) FLOATOBJ_Neg(&q);
    FLOATOBJ_Sub(&q, &a);
    a = q;
  } else if (x < 0) {
    FLOATOBJ half = quarter;
    FLOATOBJ_MulLong(&half, 2);
    if (FLOATOBJ_LessThanLong(&fy, 0)) FLOATOBJ_Neg(&half);
    FLOATOBJ_Add(&a, &half);
  }

  // Radians to tenths of a degree: x 1800 / pi = x 203400 / 355.
  FLOATOBJ_MulLong(&a, 203400);
  FLOATOBJ_DivLong(&a, 355);
  LONG tenths = FLOATOBJ_GetLong(&a);
  while (tenths < 0) tenths += 3600;
  while (tenths >= 3600) tenths -= 3600;
  return static_cast<ULONG>(tenths);
}
