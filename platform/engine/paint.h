// Painting of paths with a context's pen and brush: the engine's own painting
// on engine bitmaps (for calls a driver does not hook on a bitmap surface)
// and the user-mode drawing of memory and window contexts share it, so that
// a shape comes out the same on both.
#pragma once

#include <vector>

#include "platform/engine/engobj.h"
#include "platform/engine/kvprinterdc.h"
#include "platform/raster/kvraster.h"

namespace kv::engine {

// What painting reads of a context.
struct PaintState {
  const PenDesc* pen = nullptr;      // null: no pen
  const BrushDesc* brush = nullptr;  // null: no brush
  // The brush's pattern when the caller holds it as pixels already; else it
  // is read from the brush's packed DIB.
  const kv::raster::BitmapView* pattern = nullptr;
  int rop2 = 13;
  bool winding = false;
  COLORREF textColor = 0, bkColor = 0xFFFFFF;
  bool bkOpaque = true;
  POINT brushOrg{0, 0};  // device pixels
};
// The painting state of an attribute block (its pen and brush, when they
// draw anything).
PaintState PaintStateOf(const DcAttributes& a);

// The raster core's pen for a pen.
kv::raster::Pen RasterPen(const PenDesc& pen);

// Fills `area` with the brush and strokes `outline` with the pen (either may
// be null), clipped to `clip` (null: the whole bitmap).
bool PaintPathOn(const kv::raster::BitmapView& dst, const kv::raster::Region* clip, const kv::raster::Path* area,
                 const kv::raster::Path* outline, const PaintState& st);

bool PaintPath(SURFOBJ* so, const EPalette& pal, const EClip& clip, const PathBuilder& b, const PaintState& st,
               bool stroke, bool fill);
bool PaintText(SURFOBJ* so, const EPalette& pal, const EClip& clip, EStr& str, const RECTL* opaque,
               const std::vector<RECTL>& extra, COLORREF text, COLORREF bk);

}  // namespace kv::engine
