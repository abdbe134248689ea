// The settings dialog's record conversions: the mark's size and outline
// from a watermark record's rectangle, the rectangle from the outline, and
// the edits written into the chosen record at OK.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "watermark/settings_state.h"

namespace kv::mark::settings {

// ---------------------------------------------------------------------------
// Record conversions

double WmSizeFromRect(WmDialogState& s, const tagWATERSET& r) {
  // Works back from the record's rectangle to the mark's diagonal as a percentage of Diag. Rect
  // counts ten-thousandths of the printable area: 2000 to 8000 across 200 preview pixels is a
  // width of 120.
  LONG rect[4];
  std::memcpy(rect, r.Rect, sizeof rect);
  if (rect[0] == rect[2] || rect[1] == rect[3]) return r.Size;
  if (s.kindBitmap || s.circle) return WmBitmapSizeFromRect(s.printable, rect);
  const double g = (s.printable.right - s.printable.left) * ((double)rect[2] - rect[0]) * 0.0001;
  const double l = (s.printable.bottom - s.printable.top) * ((double)rect[3] - rect[1]) * 0.0001;
  // Only the ratio of the text's height to its width is used, so the measuring height need not
  // match the mark's; the angle itself enters through sn and cs.
  LOGFONTA lf = StateFont(s, 200);
  lf.lfEscapement = Slanted(s.angle) ? 1 : 0;
  double cx = 0, cy = 0;
  HFONT font = CreateFontIndirectA(&lf);
  // Without rotDc the screen's context serves, and only that one is released below. If measuring
  // fails, cx stays 0 and the stored size is returned.
  HDC dc = s.rotDc ? s.rotDc : GetDC(nullptr);
  HGDIOBJ of = SelectObject(dc, font);
  SIZE ext{};
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  if (GetTextExtentPoint32A(dc, s.text.c_str(), static_cast<int>(s.text.size()), &ext)) {
    cx = ext.cx + 2.0 * tm.tmAveCharWidth;
    cy = ext.cy;
  }
  SelectObject(dc, of);
  DeleteObject(font);
  if (!s.rotDc) ReleaseDC(nullptr, dc);
  const double diag = Diag(s);
  if (cx <= 0 || diag <= 0) return r.Size;
  // u is height over width, v diagonal over width. A box of width w spans w * den1 across and w *
  // den2 down once turned, so the larger span divided by its factor gives w, and times v the
  // diagonal. Upright, with u 0.25, g 120 and l 30: 120 * 1.031 = 123.7, or 34.4 percent of a Diag
  // of 360.
  const double u = cy / cx, v = std::sqrt(u * u + 1);
  const double sn = std::fabs(std::sin(s.angle)), cs = std::fabs(std::cos(s.angle));
  const double den1 = cs + u * sn, den2 = u * cs + sn;
  if ((g > l && den1 <= 0) || (g <= l && den2 <= 0)) return r.Size;
  return (g > l ? g * v / den1 : l * v / den2) * 100 / diag;
}

void WmPolygonFromRect(WmDialogState& s, const LONG rect[4]) {
  // pt[4] is the centre and is set first, since the bitmap corners are built round it. Text takes
  // nothing else from the rectangle: its box follows from the state.
  s.outline.pt[4] = WmCentreFromRect(s.printable, rect, Mirror(s));
  if (s.kindBitmap) {
    s.box = WmBitmapBoxFromRect(s.printable, rect);
    s.outline = WmBoxPolygon(s.outline.pt[4], s.box);
  } else {
    WmTextMarkBox(s);
  }
}

namespace {

void WmRectFromPolygon(WmDialogState& s, LONG rect[4]) {
  MarkPolygon o = s.outline;
  if (Mirror(s)) {
    // Reflects the centre about the middle of the printable area: in 10 to 210, 60 becomes 2 * 110
    // - 60 = 160. The corners are rebuilt with the same angle, so the place is mirrored but not
    // the slant.
    o.pt[4].x = 2 * (s.printable.left + (s.printable.right - s.printable.left) / 2) - o.pt[4].x;
    o = s.kindBitmap ? WmBoxPolygon(o.pt[4], s.box) : WmBuildMarkPolygon(o.pt[4], s.box.cx, s.box.cy, s.angle, false);
  }
  RECT b;
  if (s.circle && TextKind(s)) {
    // A circle's square has the same side at any angle: Diag 360 and size 50 give half = 90.
    const LONG half = TruncL(Diag(s) * s.size / 100) / 2;
    b = RECT{o.pt[4].x - half, o.pt[4].y - half, o.pt[4].x + half, o.pt[4].y + half};
  } else {
    b = WmOutlineBounds(o);
  }
  WmRectFromBox(s.printable, b, rect);
}

}  // namespace

Rect4 RectOf(const tagWATERSET& r) {
  Rect4 out;
  std::memcpy(out.v, r.Rect, sizeof out.v);
  return out;
}

namespace {

// One unit of difference in any point counts as a move.
bool SameOutline(const MarkPolygon& a, const MarkPolygon& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Storing at OK

bool WmStoreMark(HWND dlg, WmDialogState& s, int i) {
  // The record changes only once the files it is to name exist.
  tagWATERSET r = s.a.records[i];
  r.Index = static_cast<SHORT>(i);
  SetField(r.Name, sizeof r.Name, WmTruncateText(DlgText(dlg, kList), 30));
  r.Flags = 1;
  // An outline left alone keeps Rect and Polygon exactly as stored, without a round trip through
  // whole preview pixels.
  const bool moved = !SameOutline(s.outline, s.loadedOutline);
  if (moved) {
    LONG rect[4];
    WmRectFromPolygon(s, rect);
    std::memcpy(r.Rect, rect, sizeof rect);
  }
  r.IsBitmap = s.kindBitmap ? (r.BuiltIn ? r.IsBitmap : 1) : 0;
  const std::string folder = ThumbFolder(s.a);
  if (s.kindBitmap) {
    // Must precede the write to Source: RecSource(r) here still means the old picture.
    if (s.source != RecSource(r) && s.thumb != RecThumb(r)) SetField(r.Thumb, sizeof r.Thumb, s.thumb);
    SetField(r.Source, sizeof r.Source, s.source);
    if (!CheckSmallDibFile(0, &r, s.source.c_str(), 0, 1, FALSE) && s.dib) {
      char path[MAX_PATH] = {};
      CreateSmallDIB(dlg, s.dib, r.BuiltIn ? 1 : 8, path, s.source.c_str(),
                     SmallDibExists(s.source.c_str(), folder.c_str()), folder.c_str());
      SetField(r.Thumb, sizeof r.Thumb, path);
    }
    std::memset(r.Text, 0, sizeof r.Text);
    if (s.size != s.loadedSize) r.Size = WmStoredSize(s.printable, RectOf(r).v);
    r.Circle = r.Frame = 0;
    if (!NoColour(s)) std::memcpy(r.Color, s.colour, 3);
    r.Density = static_cast<SHORT>(s.density);
    if (moved) {
      MarkPolygon o = s.outline;
      if (Mirror(s)) o.pt[4].x = 2 * (s.printable.left + (s.printable.right - s.printable.left) / 2) - o.pt[4].x;
      for (int k = 0; k < 5; ++k) {
        // Points are stored flat as x, y pairs, so the centre pt[4] lands in slots 8 and 9.
        r.Polygon[2 * k] = o.pt[k].x;
        r.Polygon[2 * k + 1] = o.pt[k].y;
      }
    }
    r.Position = static_cast<SHORT>(s.position);
    r.Angle = 0;
  } else {
    if (moved) {
      MarkPolygon o = s.outline;
      if (Mirror(s)) {
        o.pt[4].x = 2 * (s.printable.left + (s.printable.right - s.printable.left) / 2) - o.pt[4].x;
        o = WmBuildMarkPolygon(o.pt[4], s.box.cx, s.box.cy, s.angle, false);
      }
      for (int k = 0; k < 5; ++k) {
        r.Polygon[2 * k] = o.pt[k].x;
        r.Polygon[2 * k + 1] = o.pt[k].y;
      }
    }
    // The font, text, styles and angle first: the bitmap is made from them.
    LOGFONTA lf = RecordFont(r);
    LOGFONTA w = StateFont(s, s.font.lfHeight);
    lf.lfHeight = w.lfHeight;
    lf.lfWidth = w.lfWidth;
    lf.lfEscapement = w.lfEscapement;
    lf.lfOrientation = w.lfOrientation;
    lf.lfWeight = w.lfWeight;
    lf.lfItalic = w.lfItalic;
    lf.lfUnderline = w.lfUnderline;
    lf.lfStrikeOut = w.lfStrikeOut;
    lf.lfCharSet = w.lfCharSet;
    lf.lfOutPrecision = w.lfOutPrecision;
    lf.lfClipPrecision = w.lfClipPrecision;
    lf.lfQuality = w.lfQuality;
    lf.lfPitchAndFamily = w.lfPitchAndFamily;
    SetField(lf.lfFaceName, LF_FACESIZE, s.face);
    SetRecordFont(r, lf);
    SetField(r.Text, sizeof r.Text, s.text);
    // The angle counts here too: turning a mark changes its bounding rectangle even when the size
    // stays.
    if (s.size != s.loadedSize || s.angle != s.loadedAngle) r.Size = WmStoredSize(s.printable, RectOf(r).v);
    r.Circle = s.circle;
    r.Frame = s.frame;
    if (!NoColour(s)) std::memcpy(r.Color, s.colour, 3);
    r.Density = static_cast<SHORT>(s.density);
    r.Position = static_cast<SHORT>(s.position);
    r.Angle = s.angle;
    // A new file each time: the mark's old one stays whole until the caller
    // has stored the record that names the new one.
    const std::string wbf = WmMakeUniqueFile(folder, "WAT", "WBF");
    // Failure ends here, before r is stored: the file made for the attempt is deleted and the
    // record still names its old picture.
    if (wbf.empty() || !CreateTextWatermarkBitmap(r, wbf.c_str())) {
      if (!wbf.empty()) DeleteFileA(wbf.c_str());
      ResMessage(dlg, s.a.resources, 8036, 8039);
      return false;
    }
    SetField(r.Source, sizeof r.Source, wbf);
    LPBITMAPINFOHEADER dib = nullptr;
    DWORD size = 0;
    // A failed thumbnail does not stop the store: if the file cannot be read back or no path comes
    // out, the record keeps its old Thumb.
    if (ReadDib(wbf.c_str(), &dib, &size) == WMDIB_OK) {
      char path[MAX_PATH] = {};
      CreateSmallDIB(dlg, dib, 1, path, wbf.c_str(), FALSE, folder.c_str());
      if (path[0]) SetField(r.Thumb, sizeof r.Thumb, path);
      FreeDib(dib);
    }
  }
  // Comes after both branches have settled Source, since the record is all this call gets.
  StoreSourceStamp(r);
  s.a.records[i] = r;
  return true;
}

}  // namespace kv::mark::settings
