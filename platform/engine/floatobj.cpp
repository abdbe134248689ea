// Floating-point objects and transform objects.
#include <cmath>

#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"

using namespace kv::engine;

namespace kv::engine {
double FloatObjValue(const FLOATOBJ* pf) { return GetF(pf); }
}  // namespace kv::engine

KVAPI void WINAPI FLOATOBJ_SetFloat(PFLOATOBJ pf, FLOATL f) { SetF(pf, f); }
// A double holds every LONG exactly; 16777217 survives here but would become 16777216 in a FLOATL.
KVAPI void WINAPI FLOATOBJ_SetLong(PFLOATOBJ pf, LONG l) { SetF(pf, l); }
KVAPI FLOATL WINAPI FLOATOBJ_GetFloat(PFLOATOBJ pf) { return static_cast<FLOATL>(GetF(pf)); }
// Drops the fraction toward zero, so -2.7 gives -2. The limits are tested before the cast because
// casting an out-of-range double to LONG is undefined.
KVAPI LONG WINAPI FLOATOBJ_GetLong(PFLOATOBJ pf) {
  double d = std::trunc(GetF(pf));
  if (!(d >= -2147483648.0)) return INT32_MIN;  // also NaN
  if (d > 2147483647.0) return INT32_MAX;
  return static_cast<LONG>(d);
}
// The arithmetic below runs in double and stores a double back, so nothing is rounded to FLOATL
// between steps. Both operands are read before the store, so pf and pf1 may be the same object.
KVAPI void WINAPI FLOATOBJ_AddFloat(PFLOATOBJ pf, FLOATL f) { SetF(pf, GetF(pf) + f); }
KVAPI void WINAPI FLOATOBJ_AddLong(PFLOATOBJ pf, LONG l) { SetF(pf, GetF(pf) + l); }
KVAPI void WINAPI FLOATOBJ_Add(PFLOATOBJ pf, PFLOATOBJ pf1) { SetF(pf, GetF(pf) + GetF(pf1)); }
KVAPI void WINAPI FLOATOBJ_SubFloat(PFLOATOBJ pf, FLOATL f) { SetF(pf, GetF(pf) - f); }
KVAPI void WINAPI FLOATOBJ_SubLong(PFLOATOBJ pf, LONG l) { SetF(pf, GetF(pf) - l); }
KVAPI void WINAPI FLOATOBJ_Sub(PFLOATOBJ pf, PFLOATOBJ pf1) { SetF(pf, GetF(pf) - GetF(pf1)); }
KVAPI void WINAPI FLOATOBJ_MulFloat(PFLOATOBJ pf, FLOATL f) { SetF(pf, GetF(pf) * f); }
KVAPI void WINAPI FLOATOBJ_MulLong(PFLOATOBJ pf, LONG l) { SetF(pf, GetF(pf) * l); }
KVAPI void WINAPI FLOATOBJ_Mul(PFLOATOBJ pf, PFLOATOBJ pf1) { SetF(pf, GetF(pf) * GetF(pf1)); }
KVAPI void WINAPI FLOATOBJ_DivFloat(PFLOATOBJ pf, FLOATL f) { SetF(pf, GetF(pf) / f); }
// The divisor is converted to double, so 0 raises no integer trap: 1 / 0 stores infinity, which
// FLOATOBJ_GetLong returns as INT32_MAX.
KVAPI void WINAPI FLOATOBJ_DivLong(PFLOATOBJ pf, LONG l) { SetF(pf, GetF(pf) / l); }
KVAPI void WINAPI FLOATOBJ_Div(PFLOATOBJ pf, PFLOATOBJ pf1) { SetF(pf, GetF(pf) / GetF(pf1)); }
KVAPI void WINAPI FLOATOBJ_Neg(PFLOATOBJ pf) { SetF(pf, -GetF(pf)); }
// The comparisons are exact, with no tolerance, and a NaN makes each of them false.
KVAPI BOOL WINAPI FLOATOBJ_EqualLong(PFLOATOBJ pf, LONG l) { return GetF(pf) == l; }
KVAPI BOOL WINAPI FLOATOBJ_GreaterThanLong(PFLOATOBJ pf, LONG l) { return GetF(pf) > l; }
KVAPI BOOL WINAPI FLOATOBJ_LessThanLong(PFLOATOBJ pf, LONG l) { return GetF(pf) < l; }
KVAPI BOOL WINAPI FLOATOBJ_Equal(PFLOATOBJ pf, PFLOATOBJ pf1) { return GetF(pf) == GetF(pf1); }
KVAPI BOOL WINAPI FLOATOBJ_GreaterThan(PFLOATOBJ pf, PFLOATOBJ pf1) { return GetF(pf) > GetF(pf1); }
KVAPI BOOL WINAPI FLOATOBJ_LessThan(PFLOATOBJ pf, PFLOATOBJ pf1) { return GetF(pf) < GetF(pf1); }

namespace {

// Names the most general class that applies. An offset is reported only when the matrix part is
// identity: a scale of 2 with dx = 5 gives GX_SCALE, so callers must still read dx and dy.
ULONG Complexity(const EXform& x) {
  bool offset = x.dx != 0 || x.dy != 0;
  if (x.m12 != 0 || x.m21 != 0) return GX_GENERAL;
  if (x.m11 != 1 || x.m22 != 1) return GX_SCALE;
  return offset ? GX_OFFSET : GX_IDENTITY;
}

// Rounds halves upward, not away from zero: 2.5 gives 3 and -2.5 gives -2. Out-of-range values
// clamp, and NaN becomes INT32_MIN.
LONG RoundL(double v) {
  double r = std::floor(v + 0.5);
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<LONG>(r);
}

}  // namespace

// A null pxform asks for the class alone. The class comes from the stored doubles, so a factor
// very close to 1 can report GX_SCALE although the narrowed eM11 reads 1.
KVAPI ULONG WINAPI XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform) {
  if (!pxo) return 0xFFFFFFFF;
  EXform* x = EXform::From(pxo);
  if (pxform) {
    pxform->eM11 = static_cast<FLOATL>(x->m11);
    pxform->eM12 = static_cast<FLOATL>(x->m12);
    pxform->eM21 = static_cast<FLOATL>(x->m21);
    pxform->eM22 = static_cast<FLOATL>(x->m22);
    pxform->eDx = static_cast<FLOATL>(x->dx);
    pxform->eDy = static_cast<FLOATL>(x->dy);
  }
  return Complexity(*x);
}

KVAPI ULONG WINAPI XFORMOBJ_iGetFloatObjXform(XFORMOBJ* pxo, FLOATOBJ_XFORM* pfxo) {
  if (!pxo) return 0xFFFFFFFF;
  EXform* x = EXform::From(pxo);
  if (pfxo) {
    SetF(&pfxo->eM11, x->m11);
    SetF(&pfxo->eM12, x->m12);
    SetF(&pfxo->eM21, x->m21);
    SetF(&pfxo->eM22, x->m22);
    SetF(&pfxo->eDx, x->dx);
    SetF(&pfxo->eDy, x->dy);
  }
  return Complexity(*x);
}

// All checks come before the first write, so a FALSE return leaves the output untouched. Null
// buffers are accepted when cPoints is 0.
KVAPI BOOL WINAPI XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut) {
  if (!pxo || (!pvIn && cPoints) || (!pvOut && cPoints) || iMode > XF_INV_FXTOL) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const EXform& x = *EXform::From(pxo);
  double det = x.m11 * x.m22 - x.m12 * x.m21;
  bool inverse = iMode == XF_INV_LTOL || iMode == XF_INV_FXTOL;
  // A zero determinant means the matrix has no inverse; forward modes still accept it.
  if (inverse && det == 0) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Points may be transformed in place: read each one before writing it.
  const POINTL* in = static_cast<const POINTL*>(pvIn);
  // In-place use needs both buffers to start at the same point; an output starting further into
  // the input would overwrite points not yet read.
  POINTL* out = static_cast<POINTL*>(pvOut);
  for (ULONG i = 0; i < cPoints; i++) {
    double px = in[i].x, py = in[i].y, ox, oy;
    // Fixed-point input counts sixteenths, so 40 stands for 2.5.
    if (iMode == XF_INV_FXTOL) {
      px /= 16.0;
      py /= 16.0;
    }
    // Undoes the offset first, then the matrix. With m11 = 2, m22 = 4, dx = 10 and no shear, x =
    // 16 gives tx = 6, det = 8 and ox = 4 * 6 / 8 = 3.
    if (inverse) {
      double tx = px - x.dx, ty = py - x.dy;
      ox = (x.m22 * tx - x.m21 * ty) / det;
      oy = (-x.m12 * tx + x.m11 * ty) / det;
    } else {
      x.Apply(px, py, &ox, &oy);
    }
    // Scaling comes before rounding to keep the fraction: 2.53 becomes 40.48 and is stored as 40.
    if (iMode == XF_LTOFX) {
      ox *= 16.0;
      oy *= 16.0;
    }
    out[i].x = RoundL(ox);
    out[i].y = RoundL(oy);
  }
  return TRUE;
}
