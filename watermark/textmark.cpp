// Text watermarks: fitting a font so that the turned text fills a length,
// rendering a text mark into its one-bit ".WBF" bitmap file, and the default
// font of new marks.
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "watermark/mark_internal.h"

namespace kv::mark {

namespace {

// Text extent of the string in the font, widened by twice the average
// character width; 0 x 0 when it cannot be measured.
void Measure(HDC dc, const LOGFONTA& lf, const char* text, double* cx, double* cy) {
  *cx = *cy = 0;
  HFONT font = CreateFontIndirectA(&lf);
  if (!font) return;
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  if (GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size)) {
    *cx = size.cx + 2.0 * tm.tmAveCharWidth;
    *cy = size.cy;
  }
  // The old font goes back first, because a GDI object must not be deleted while it is selected
  // into a DC.
  SelectObject(dc, old);
  DeleteObject(font);
}

// Expects lp to point to the vector that collects the fonts. Returning 1 keeps the enumeration
// going after a font that is passed over.
int CALLBACK CollectTrueTypeProc(const LOGFONTA* lf, const TEXTMETRICA*, DWORD type, LPARAM lp) {
  if ((type & TRUETYPE_FONTTYPE) && !(type & RASTER_FONTTYPE))
    reinterpret_cast<std::vector<LOGFONTA>*>(lp)->push_back(*lf);
  return 1;
}

// The diagonal, in pixels, that a fitted text should reach; it is also the side of a circle mark's
// square bitmap.
constexpr LONG kWbfTarget = 1500;
// The largest side a ".WBF" bitmap may have.
constexpr LONG kWbfMaxSide = 8192;

}  // namespace

// Measures the text, turns the missing diagonal length into a height step, and repeats up to 30
// times. Returns the fitted height while the font gets its own height back. The result is 0, with
// all four outputs 0, when the text is empty, cannot be measured, or the first step would bring
// the height to zero or below.
LONG FitTextFont(HDC dc, LOGFONTA* font, LONG start, LONG target, double* width, double* height,
                 double* textWidth, double* textHeight, const char* text) {
  *width = *height = *textWidth = *textHeight = 0;
  if (!text || !*text) return 0;
  const LONG entryHeight = font->lfHeight;
  double dpi = GetDeviceCaps(dc, LOGPIXELSX);
  if (dpi <= 0) dpi = 96;
  // Escapement is in tenths of a degree and the factor is pi / 1800, so 300 becomes 0.5236.
  const double theta = font->lfEscapement * 0.0017453292519943296;
  const double c = std::fabs(std::cos(theta));
  const double s = std::fabs(std::sin(theta));
  // Takes the cosine above 0.5 and the sine otherwise, so the factor cannot come near zero and
  // stall the steps: 0.866 at 30 degrees, 1 at 90.
  const double t = c > 0.5 ? c : s;
  // Without a start height the guess comes from the target: 1500 at 30 degrees and 96 dpi gives
  // 1500 * 0.866 / 96 * 72, about 974.
  double h = start >= 1 ? start : target * (t / dpi) * 72;
  font->lfHeight = TruncL(h);

  double cx = 0, cy = 0;
  Measure(dc, *font, text, &cx, &cy);
  if (cx <= 0 || cy <= 0) {
    font->lfHeight = entryHeight;
    return 0;
  }
  const double r = cy / cx;
  // With r as height over width, p and q are the height and width of the turned box per unit of
  // text width. For r = 0.1 at 30 degrees, p = 0.587 and q = 0.916, so a text 1000 wide needs a
  // box of about 916 x 587.
  const double p = r * c + s;
  const double q = r * s + c;
  // This equals the diagonal divided by the text height, so dividing by it turns a diagonal error
  // into a height error. An extent of 400 x 100 has k = 4.12 and d = 412; at angle 0 and 96 dpi
  // the first step towards 1500 is about 198.
  const double k = std::sqrt(1 / (r * r) + 1);
  double d = std::sqrt(cx * cx + cy * cy);
  double step = (target - d) / k * t / dpi * 72;
  bool finished = (step > -1 && step < 1) || TruncL(d) == target;
  if (font->lfHeight + step <= 0) {
    font->lfHeight = entryHeight;
    return 0;
  }
  double last = step;
  for (int n = 0; !finished && n < 30; ++n) {
    // The fraction stays in h from round to round; only the font gets a whole height.
    h += step;
    LONG next = TruncL(h);
    // Leaves the previous height and its measurements as the result.
    if (next < 1) break;
    font->lfHeight = next;
    double mx = 0, my = 0;
    Measure(dc, *font, text, &mx, &my);
    if (mx <= 0 || my <= 0) break;
    cx = mx;
    cy = my;
    d = std::sqrt(cx * cx + cy * cy);
    step = (target - d) / k * t / dpi * 72;
    finished = (step > -1 && step < 1) || TruncL(d) == target;
    if (!finished) {
      // A step larger than the last accepted one is halved to damp swings around the target: after
      // 10, a step of -12 becomes -6, and 10 stays the yardstick.
      if (std::fabs(step) <= std::fabs(last)) last = step;
      else step /= 2;
    }
  }
  *width = q * cx;
  *height = p * cx;
  *textWidth = cx;
  *textHeight = cy;
  LONG fitted = font->lfHeight;
  font->lfHeight = entryHeight;
  return fitted;
}

// Returns the corners in the order top left, top right, bottom left, bottom right, as seen before
// turning, with the centre as fifth point. An outline must therefore visit 0, 1, 3, 2. With y
// growing downward, a positive angle turns clockwise.
MarkPolygon WmBuildMarkPolygon(POINT centre, double w, double h, double angle, bool mirror) {
  const LONG wi = TruncL(w), hi = TruncL(h);
  // Integer halves keep the corners symmetric about the centre: a width of 101 gives 50 on each
  // side.
  const double hw = wi / 2, hh = hi / 2;  // halves toward zero
  const double off[4][2] = {{-hw, -hh}, {hw, -hh}, {-hw, hh}, {hw, hh}};
  const double a = mirror ? -angle : angle;
  const double ca = std::cos(a), sa = std::sin(a);
  MarkPolygon poly{};
  for (int i = 0; i < 4; ++i) {
    double x = off[i][0] * ca - off[i][1] * sa;
    double y = off[i][0] * sa + off[i][1] * ca;
    poly.pt[i].x = TruncL(x + centre.x);
    poly.pt[i].y = TruncL(y + centre.y);
  }
  poly.pt[4] = centre;
  return poly;
}

// Draws the mark in memory and writes it as a one-bit file. An empty path is replaced by a new
// unique name in the folder, so the buffer must hold MAX_PATH characters; a path that is given
// must name an existing file. TRUE means that header, colour table and pixels were all written in
// full.
BOOL RenderTextWatermarkFile(const TextMark& mark, LPSTR path, const char* folder) {
  HDC info = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  if (!info) return FALSE;
  HDC dc = CreateCompatibleDC(info);
  if (!dc) {
    DeleteDC(info);
    return FALSE;
  }
  const double angle = SaneAngle(mark.angle);
  LOGFONTA lf;
  CopyLogFont(&lf, &mark.font);
  double fw = 0, fh = 0, tw = 0, th = 0;
  LONG fitted;
  if (mark.circle) {
    LOGFONTA slanted = lf;
    // A tenth of a degree is practically level, so the fitted height does not depend on the mark's
    // angle; lf keeps its own escapement for drawing.
    slanted.lfEscapement = 1;
    fitted = FitTextFont(dc, &slanted, 0, kWbfTarget, &fw, &fh, &tw, &th, mark.text);
  } else {
    fitted = FitTextFont(dc, &lf, 0, kWbfTarget, &fw, &fh, &tw, &th, mark.text);
  }
  lf.lfHeight = fitted;
  const LONG W = mark.circle ? kWbfTarget : TruncL(fw);
  const LONG H = mark.circle ? kWbfTarget : TruncL(fh);
  BOOL ok = FALSE;
  // A failed fit leaves the box at 0 x 0 and ends here, before a bitmap is made.
  if (W > 0 && H > 0 && W <= kWbfMaxSide && H <= kWbfMaxSide) {
    BYTE infoBytes[48] = {};
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof bih;
    bih.biWidth = W;
    bih.biHeight = H;
    bih.biPlanes = 1;
    bih.biBitCount = 1;
    bih.biCompression = BI_RGB;
    std::memcpy(infoBytes, &bih, sizeof bih);
    const BYTE white[4] = {0xFF, 0xFF, 0xFF, 0};
    // Bytes 40 to 47 are the two colours: entry 0 stays black from the zero fill, entry 1 becomes
    // white.
    std::memcpy(infoBytes + 44, white, 4);
    HBITMAP bitmap = CreateDIBitmap(dc, &bih, 0, nullptr, nullptr, DIB_RGB_COLORS);
    if (bitmap) {
      HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
      PatBlt(dc, 0, 0, W, H, WHITENESS);
      if (mark.circle) {
        HPEN pen = CreatePen(PS_SOLID, fitted * 10 / 100, RGB(0, 0, 0));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
        // Half the pen width as inset keeps the whole ring inside the bitmap: a fitted height of
        // 200 gives a pen of 20 and an inset of 10.
        const LONG e = fitted * 10 / 200;
        Ellipse(dc, e, e, W - e, H - e);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(pen);
      }
      HFONT font = CreateFontIndirectA(&lf);
      HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
      SetTextColor(dc, RGB(0, 0, 0));
      SetTextAlign(dc, TA_CENTER);
      SetBkMode(dc, TRANSPARENT);
      const int len = static_cast<int>(std::strlen(mark.text));
      SIZE extent{};
      if (!GetTextExtentPoint32A(dc, mark.text, len, &extent)) extent = SIZE{0, 0};
      const LONG cy = static_cast<SHORT>(extent.cy);
      const LONG half = TruncL(cy * 0.5);
      // The text hangs from the centre of its top edge, so that point is moved back by half the
      // text height, at right angles to the baseline. At angle 0 a height of 100 puts it 50 above
      // the middle.
      TextOutA(dc, W / 2 + TruncL(half * std::sin(angle)), H / 2 - TruncL(half * std::cos(angle)), mark.text, len);
      if (mark.frame && len) {
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        const LONG cx2 = extent.cx + 2 * tm.tmAveCharWidth;
        const LONG m = fitted * 10 / 100;
        HPEN pen = CreatePen(PS_SOLID, m, RGB(0, 0, 0));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        // The pen draws on both sides of the outline, so the box is made smaller by multiples of
        // its width. With a pen of 20, a 1400 x 210 extent gives a box of 1360 x 190.
        MarkPolygon box = WmBuildMarkPolygon(POINT{W / 2, H / 2}, cx2 - 2.0 * m, cy - m, angle, false);
        MoveToEx(dc, box.pt[0].x, box.pt[0].y, nullptr);
        LineTo(dc, box.pt[1].x, box.pt[1].y);
        LineTo(dc, box.pt[3].x, box.pt[3].y);
        LineTo(dc, box.pt[2].x, box.pt[2].y);
        LineTo(dc, box.pt[0].x, box.pt[0].y);
        SelectObject(dc, oldPen);
        DeleteObject(pen);
      }
      if (font) {
        SelectObject(dc, oldFont);
        DeleteObject(font);
      }
      // GetDIBits needs a bitmap that is not selected into a DC, so this must come before the read
      // below.
      SelectObject(dc, oldBitmap);

      if (!path[0]) SetField(path, MAX_PATH, WmMakeUniqueFile(folder ? folder : "", "WAT", "WBF"));
      HANDLE file = path[0] ? CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                          nullptr)
                            : INVALID_HANDLE_VALUE;
      if (file != INVALID_HANDLE_VALUE) {
        // Rows are counted in units of 8 bytes, which is at least the four-byte padding GetDIBits
        // uses: 192 against 188 at 1500 pixels. The buffer therefore holds all rows.
        const size_t pixels = static_cast<size_t>((W + 63) / 64) * 8 * H;
        BYTE fileHeader[14] = {'B', 'M'};
        kv::StoreLE32(fileHeader + 2, static_cast<uint32_t>(pixels + 62));
        kv::StoreLE32(fileHeader + 10, 62);
        std::vector<BYTE> rows(pixels);
        BYTE query[48];
        // GetDIBits writes into the header and colour table it is given, so it gets a copy and the
        // file gets the original.
        std::memcpy(query, infoBytes, sizeof query);
        int got = GetDIBits(dc, bitmap, 0, static_cast<UINT>(H), rows.data(), reinterpret_cast<BITMAPINFO*>(query),
                            DIB_RGB_COLORS);
        DWORD w1 = 0, w2 = 0, w3 = 0;
        if (got == H && WriteFile(file, fileHeader, 14, &w1, nullptr) && w1 == 14 &&
            WriteFile(file, infoBytes, 48, &w2, nullptr) && w2 == 48 &&
            WriteFile(file, rows.data(), static_cast<DWORD>(pixels), &w3, nullptr) && w3 == pixels) {
          // OPEN_EXISTING does not truncate, so the remains of a longer old file are cut off here.
          SetEndOfFile(file);
          ok = TRUE;
        }
        CloseHandle(file);
      }
      DeleteObject(bitmap);
    }
  }
  DeleteDC(dc);
  DeleteDC(info);
  return ok;
}

void CopyLogFont(LOGFONTA* destination, const LOGFONTA* source) {
  // Working on a local copy lets source and destination be the same font.
  LOGFONTA lf = *source;
  lf.lfFaceName[LF_FACESIZE - 1] = 0;
  *destination = lf;
}

LOGFONTA RecordFont(const tagWATERSET& record) {
  LOGFONTA lf;
  std::memcpy(&lf, record.Font, sizeof lf);
  lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return lf;
}

void SetRecordFont(tagWATERSET& record, const LOGFONTA& font) { std::memcpy(record.Font, &font, sizeof font); }

// Takes the first TrueType family that has the character set of the screen's font. If none
// matches, the name stays empty but the character set is still set.
void DefaultFaceName(BYTE* charSet, char* face32) {
  HDC screen = GetDC(nullptr);
  TEXTMETRICA tm{};
  GetTextMetricsA(screen, &tm);
  *charSet = tm.tmCharSet;
  std::vector<LOGFONTA> families;
  EnumFontFamiliesA(screen, nullptr, CollectTrueTypeProc, reinterpret_cast<LPARAM>(&families));
  ReleaseDC(nullptr, screen);
  std::memset(face32, 0, LF_FACESIZE);
  for (const LOGFONTA& lf : families) {
    if (lf.lfCharSet == tm.tmCharSet) {
      std::memcpy(face32, lf.lfFaceName, LF_FACESIZE - 1);
      return;
    }
  }
}

void DefaultMarkFont(BYTE* destination92, BOOL bitmapMark) {
  LOGFONTA lf{};
  DefaultFaceName(&lf.lfCharSet, lf.lfFaceName);
  if (!bitmapMark) {
    // A negative height asks for a character height and not a cell height; the escapement of 300
    // turns the text by 30 degrees.
    lf.lfHeight = -200;
    lf.lfEscapement = 300;
    lf.lfOrientation = 300;
    lf.lfWeight = 400;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfQuality = PROOF_QUALITY;
  } else {
    lf.lfQuality = DRAFT_QUALITY;
  }
  // The font fills the first 60 bytes and the rest of the 92 must not keep old contents.
  std::memset(destination92, 0, 92);
  std::memcpy(destination92, &lf, sizeof lf);
}

}  // namespace kv::mark

using namespace kv::mark;

// Renders a text watermark record into the ".WBF" file `path`.
BOOL WINAPI CreateTextWatermarkBitmap(tagWATERSET record, LPCSTR path) {
  if (!path || !*path || FieldLength(path, MAX_PATH) >= MAX_PATH) return FALSE;
  TextMark mark;
  mark.font = RecordFont(record);
  SetField(mark.text, sizeof mark.text, FieldText(record.Text, sizeof record.Text));
  mark.angle = SaneAngle(record.Angle);
  mark.circle = record.Circle;
  mark.frame = record.Frame;
  CreateMarkFile(path);
  // Opening the file once finds an unusable path before any drawing is done.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(h);
  char buffer[MAX_PATH];
  // The renderer wants a writable buffer; as the path is not empty, it keeps this name.
  SetField(buffer, sizeof buffer, path);
  return RenderTextWatermarkFile(mark, buffer, WmGetFolder(path).c_str());
}
static_assert(std::is_same_v<decltype(&CreateTextWatermarkBitmap), PFN_CreateTextWatermarkBitmap>);
