// The engine's own painting on engine bitmaps (for calls a driver does not
// hook on a bitmap surface).
#pragma once

#include <vector>

#include "platform/engine/engobj.h"
#include "platform/engine/kvprinterdc.h"

namespace kv::engine {

struct PaintState {
  const PenSpec* pen = nullptr;
  const BrushSpec* brush = nullptr;
  int rop2 = 13;
  bool winding = false;
  COLORREF textColor = 0, bkColor = 0xFFFFFF;
  bool bkOpaque = true;
  POINTL brushOrg{0, 0};
};

bool PaintPath(SURFOBJ* so, const EPalette& pal, const EClip& clip, const PathBuilder& b, const PaintState& st,
               bool stroke, bool fill);
bool PaintText(SURFOBJ* so, const EPalette& pal, const EClip& clip, EStr& str, const RECTL* opaque,
               const std::vector<RECTL>& extra, COLORREF text, COLORREF bk);

}  // namespace kv::engine
