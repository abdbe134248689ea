// The watermark settings dialog's state and what its three sources share:
// the preview drawing (settings_preview.cpp), the conversions between the
// dialog's state and a watermark record (settings_records.cpp), and the
// dialog itself (settings.cpp).
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cmath>
#include <string>
#include <vector>

#include "watermark/dialogs.h"

namespace kv::mark::settings {

enum {
  kPosition = 2802, kHelp = 2804, kPreview = 2805, kTextBox = 2806, kList = 2808, kFont = 2810, kDensity = 2812,
  kStyles = 2815, kSize = 2817, kRotate = 2819, kColour = 2823, kBrowse = 2830, kAngle = 2831, kAngleBox = 2835,
  kSign = 2873,
};

enum Mode { kIdle = 0, kMove = 1, kResize = 2, kRotateMode = 3, kRotating = 4, kLoading = 5, kFontChange = 6 };
enum Tool { kRotateTool = 0, kMoveTool = 1, kNoRotation = 2 };

struct WmDialogState {
  WmArguments a;
  int builtIns = 0, users = 0;
  int chosen = -1;
  int density = 100;
  int position = 0;
  double size = 0;
  double angle = 0, savedAngle = 0, startAngle = 0;
  int degrees = 0;
  int angleFlags = 0;  // 1 rotation unavailable, 2 negative, 4 box updated by us, 8 from the slider
  BYTE colour[3] = {0, 0, 0};
  BYTE light[3] = {0, 0, 0};
  std::string name, face, text;
  LOGFONTA font{};
  std::vector<LOGFONTA> fonts;
  bool bold = false, italic = false, underline = false, circle = false, frame = false;
  bool rotatable = false, raster = false;
  bool kindBitmap = true;
  std::string source, thumb;
  // The thumbnails this dialog made: the only files it deletes.
  std::vector<std::string> madeThumbs;
  LPBITMAPINFOHEADER dib = nullptr;  // the thumbnail as read
  std::vector<BYTE> work;            // its coloured copy
  // Surfaces.
  HDC pageDc = nullptr, composeDc = nullptr, rotDc = nullptr;
  HBITMAP pageBm = nullptr, composeBm = nullptr, rotBm = nullptr;
  HGDIOBJ pageOld = nullptr, composeOld = nullptr, rotOld = nullptr;
  int side = 0;
  int cw = 0, ch = 0;
  RECT paper{}, printable{};
  POINT anchors[9]{};
  // The mark.
  SIZE box{0, 0};
  MarkPolygon outline{}, snapshot{}, loadedOutline{};
  double loadedSize = 0, loadedAngle = 0;
  int mode = kIdle;
  int tool = kMoveTool, savedTool = kMoveTool;
  int handle = 0;
  UINT lastMouse = 0;
  POINT press{0, 0};
  int inside = 0;
  bool filled = false;
  // Fitted text extents: slanted and upright.
  LONG slantHeight = 0, uprightHeight = 0;
  double slantW = 0, slantH = 0, uprightW = 0, uprightH = 0;
  bool ok = false;
};

inline WmDialogState* StateOf(HWND dlg) { return reinterpret_cast<WmDialogState*>(GetWindowLongPtrA(dlg, DWLP_USER)); }
inline bool Mirror(const WmDialogState& s) { return (s.a.options & WMOPT_MIRROR) != 0; }
inline bool NoColour(const WmDialogState& s) { return (s.a.options & (WMOPT_NOCOLOR | WMOPT_HIDECOLOR)) != 0; }
inline double Diag(const WmDialogState& s) { return Diagonal(s.printable); }
inline bool TextKind(const WmDialogState& s) { return !s.kindBitmap; }
inline bool Slanted(double a) {
  double sn = std::sin(a), cs = std::cos(a);
  return sn != 0 && cs != 0 && std::fabs(sn) != 1 && std::fabs(cs) != 1;
}

// Preview drawing: the thumbnail, the mark's box and the frames of the
// preview control, on the surfaces made for the dialog.
void WmLightenColor(WmDialogState& s);
void WmColorizeDib(WmDialogState& s);
void FreeThumb(WmDialogState& s);
// Deletes a thumbnail the dialog replaces when the dialog itself made it.
// The records' paths come from a file every user may write, so a path taken
// from a record is never deleted here: the caller, which knows the driver's
// files folder, deletes the files no stored record names any more.
void DeleteOwnThumbnail(WmDialogState& s, const std::string& path);
BOOL WmLoadMarkDib(HWND dlg, const std::string& source, std::string& thumb, WmDialogState& s, bool builtIn,
                   const std::string& folder);
LOGFONTA StateFont(const WmDialogState& s, LONG height);
void MeasureTextMark(WmDialogState& s);
void WmTextMarkBox(WmDialogState& s);
void WmBitmapPolygon(WmDialogState& s);
void RebuildBox(WmDialogState& s);
void RefreshTextMarkPreview(HWND dlg, WmDialogState& s, bool render);
void WmShowPreview(HWND dlg, WmDialogState& s);
void Redraw(HWND dlg, WmDialogState& s, bool handles, bool render = true);
void CreateSurfaces(HWND dlg, WmDialogState& s);
void DestroySurfaces(WmDialogState& s);

// Record conversions: the mark's size and outline from a record's
// rectangle, the rectangle from the outline, and the edits stored at OK.
struct Rect4 {
  LONG v[4];
};
double WmSizeFromRect(WmDialogState& s, const tagWATERSET& r);
void WmPolygonFromRect(WmDialogState& s, const LONG rect[4]);
Rect4 RectOf(const tagWATERSET& r);
// The dialog's edits into record i; false (after its message), the record as
// it was, when a text mark's picture cannot be written.
bool WmStoreMark(HWND dlg, WmDialogState& s, int i);

}  // namespace kv::mark::settings
