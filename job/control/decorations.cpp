// Sheet decorations: page hook, white-out beyond the page, N-up frames,
// poster cut lines and trim lines.
#include "job/control/decorations.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/journal/jnlwriter.h"
#include "job/control/jnlobjects.h"
#include "job/control/pagejournal.h"
#include "job/control/saturate.h"
#include "job/control/sheet.h"

namespace {

using Bytes = std::vector<BYTE>;

// Low byte first, whatever the host's byte order; bits of v above the sixteenth are dropped.
void Add16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<BYTE>(v));
  b.push_back(static_cast<BYTE>(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// Plays one record made here through the object of its kind.
bool Play(JobContext* c, Bytes& r) {
  return JcPlayRecord(c, r.data(), r.size());
}

// Runs before the first Pen of each line-drawing routine below, so that the lines do not depend on
// the mix earlier records left set.
bool Mix(JobContext* c) {
  Bytes r{kv::jnl::JNL_SETROP2MIX, 0};
  Add16(r, 0x0D0D);
  return Play(c, r);
}

// The dash lengths and their count are appended only when `user` has entries: the record takes 16
// bytes without them and 28 with two.
bool Pen(JobContext* c, WORD style, WORD width, DWORD colour, DWORD word12 = 0, const std::vector<DWORD>& user = {}) {
  Bytes r{kv::jnl::JNL_SETPEN, 0};
  Add16(r, style);
  Add16(r, 0);
  Add16(r, width);
  Add32(r, colour);
  Add32(r, word12);
  if (!user.empty()) {
    Add32(r, static_cast<DWORD>(user.size()));
    for (DWORD v : user) Add32(r, v);
  }
  return Play(c, r);
}

// A two-point path (rectangle, kind 6, or polyline, kind 18) inside a begin
// and end of path.
bool Path(JobContext* c, WORD kind, LONG x0, LONG y0, LONG x1, LONG y1, BYTE longFlags = 0x84) {
  // One record holds one coordinate width, so a single value outside 16 bits widens all four:
  // 32767 still fits, 32768 does not. Passing 0x87 forces 32-bit coordinates whatever the values.
  bool isLong = longFlags == 0x87;
  for (LONG v : {x0, y0, x1, y1})
    if (v > 0x7FFF || v < -0x8000) isLong = true;
  Bytes begin{kv::jnl::JNL_BEGINPATH, 0x80, 0, 0};
  Bytes data{kv::jnl::JNL_PATHDATA, static_cast<BYTE>(isLong ? (longFlags == 0x87 ? 0x87 : 0x84) : 4)};
  Add16(data, kind);
  Add32(data, 2);
  for (LONG v : {x0, y0, x1, y1}) {
    if (isLong) Add32(data, static_cast<DWORD>(v));
    else Add16(data, static_cast<WORD>(v));
  }
  Bytes end{kv::jnl::JNL_ENDPATH, 4, 0, 0};
  return Play(c, begin) && Play(c, data) && Play(c, end);
}

// The 1 by 1 white image stretched over a rectangle.
bool White(JobContext* c, LONG l, LONG t, LONG r, LONG b) {
  static const DWORD pixel = 0xFFFFFFFFu;
  kv::jnl::JnlBitmap part{5, 0, 1, 1, 4, nullptr, 0, &pixel, 4};
  kv::jnl::JnlVectorSink sink;
  kv::jnl::JnlRect dest{l, t, r, b}, source{0, 0, 1, 1};
  if (!kv::jnl::WriteBitBlt(sink.sink(), 0xCCCC, dest, &source, &part, nullptr, nullptr)) {
    c->errorBits |= JCE_MEMORY;
    return false;
  }
  return Play(c, sink.bytes);
}

// A record that fails to play ends the drawing, but the result stays TRUE unless JCE_MEMORY is set
// as well.
BOOL Done(JobContext* c, bool ok) {
  if (!ok && (c->errorBits & JCE_MEMORY)) return FALSE;
  return TRUE;
}

}  // namespace

BOOL JcPageHook(JobContext* c, PageJournal* j, DWORD phase) {
  PageModuleTable* t = JcTable(c);
  if (!t || !t->DsplPageHook) return FALSE;
  int64_t w = c->docHeader.printableWidth, h = c->docHeader.printableHeight;
  Bytes clip{kv::jnl::JNL_CLIP, 0x81, 0, 0};
  // Subtracting the page offset turns the printable area into logical page coordinates: offset
  // (100, 50) and an area of 2000 by 3000 give -100, -50, 1900, 2950.
  for (int64_t v : {-static_cast<int64_t>(j->pageOffset.x), -static_cast<int64_t>(j->pageOffset.y),
                    w - j->pageOffset.x, h - j->pageOffset.y})
    Add32(clip, static_cast<DWORD>(Sat(v)));
  Play(c, clip);
  POINT origin{0, 0};
  return t->DsplPageHook(c, &origin, phase);
}

BOOL JcWhiteOut(JobContext* c, PageJournal* j) {
  LONG W = Sat(c->docHeader.sheetWidth), H = Sat(c->docHeader.sheetHeight);
  LONG a, b;
  if (c->renderFlags & JCR_NUP_FRAME) {
    a = j->frameRect.right - j->frameRect.left;
    b = j->frameRect.bottom - j->frameRect.top;
  } else {
    a = j->clipRect.right;
    b = j->clipRect.bottom;
  }
  // The two strips overlap in the corner. With a sheet of 1000 by 800 and a page of 500 by 400
  // they cover x 500 to 1000 at full height and y 400 to 800 at full width.
  bool ok = White(c, a, 0, W, H) && White(c, 0, b, W, H);
  return Done(c, ok);
}

BOOL JcPageFrame(JobContext* c, PageJournal* j) {
  bool ok = Mix(c) && Pen(c, 0x2000, 1, 0) &&
            Path(c, 6, 0, 0, j->frameRect.right - j->frameRect.left, j->frameRect.bottom - j->frameRect.top);
  return Done(c, ok);
}

BOOL JcTileCutLines(JobContext* c, PageJournal* j) {
  int64_t res = c->docHeader.Devmode().resolutionX;
  // Three 360ths of an inch, at least 1, and half of that rounded up: 600 dpi gives width 5 and l
  // 3.
  int64_t width = std::max<int64_t>(res * 3 / 360, 1), l = (width + 1) / 2;
  int64_t W = c->docHeader.sheetWidth, H = c->docHeader.sheetHeight;
  int64_t X = static_cast<int64_t>(j->tileOffset.x) - j->pageOffset.x;
  int64_t Y = static_cast<int64_t>(j->tileOffset.y) - j->pageOffset.y;
  const DWORD k = JcPosterSide(c);
  // Tiles are numbered row by row: with k = 3, tile 5 is column 2 of row 1.
  DWORD col = j->tileIndex % k, row = j->tileIndex / k;
  bool ok = Mix(c) && Pen(c, 0x2000, static_cast<WORD>(std::min<int64_t>(width, 0xFFFF)), 0);
  // Centre lines moved inwards so that the pen's whole width stays in the tile: with width 5 and l
  // 3, the left line is centred on X + 2 and covers X to X + 4.
  LONG left = Sat(X + l - 1), top = Sat(Y + l - 1), right = Sat(X + W - l), bottom = Sat(Y + H - l);
  LONG x0 = Sat(X), y0 = Sat(Y), x1 = Sat(X + W), y1 = Sat(Y + H);
  // Lines go only on edges shared with another tile: an offset of 0 marks the first column or row,
  // and the two tests against k leave out the last.
  if (ok && j->tileOffset.x != 0) ok = Path(c, 18, left, y0, left, y1);
  if (ok && j->tileOffset.y != 0) ok = Path(c, 18, x0, top, x1, top);
  if (ok && col + 1 < k) ok = Path(c, 18, right, y0, right, y1);
  if (ok && row + 1 < k) ok = Path(c, 18, x0, bottom, x1, bottom);
  return Done(c, ok);
}

BOOL JcTrimLines(JobContext* c, PageJournal* j) {
  LONG W = Sat(c->docHeader.sheetWidth), H = Sat(c->docHeader.sheetHeight);
  POINT savedOffset = j->pageOffset;
  RECT savedClip = j->clipRect;
  // The lines belong to the sheet, not to the logical page, so offset and clip are replaced while
  // they play. The code below has no early return, so both are put back after a failure too.
  j->pageOffset = POINT{0, 0};
  j->clipRect = RECT{0, 0, W, H};
  WORD res = c->docHeader.Devmode().resolutionX;
  DWORD d = res <= 120 ? 20 : res > 180 ? 12 : 15;
  bool landscape = c->docHeader.dmOrientation == 2;
  LONG line[2][4];
  if (landscape) {
    LONG a[2][4] = {{0, 0, 0, H - 1}, {W - 1, 0, W - 1, H - 1}};
    std::copy(&a[0][0], &a[0][0] + 8, &line[0][0]);
  } else {
    LONG a[2][4] = {{0, 0, W - 1, 0}, {0, H - 1, W - 1, H - 1}};
    std::copy(&a[0][0], &a[0][0] + 8, &line[0][0]);
  }
  bool ok = Mix(c);
  for (int i = 0; ok && i < 2; ++i) {
    // White goes first and black over it along the same line; in the other order the white pass
    // could cover the black one.
    ok = Pen(c, 0x87, 1, 0xFFFFFF, 0, {d, d}) && Path(c, 18, line[i][0], line[i][1], line[i][2], line[i][3], 0x87) &&
         Pen(c, 7, 1, 0, 0, {d, d}) && Path(c, 18, line[i][0], line[i][1], line[i][2], line[i][3], 0x87);
  }
  j->pageOffset = savedOffset;
  j->clipRect = savedClip;
  return Done(c, ok);
}

BOOL JcAssemblyMarks(JobContext* c, PageJournal* j) {
  // Offset x and y in hundredths of g, then 1 where the tile's width or height is added. The first
  // four marks lie across, the last four stand upright. {-240, 0, 1, 0} starts 2.40 g before the
  // right edge and, being 1.42 g long, ends 0.98 g before it, where the white border begins.
  static constexpr int kMarks[8][4] = {{98, 0, 0, 0},    {-240, 0, 1, 0},  {98, -84, 0, 1}, {-240, -84, 1, 1},
                                       {0, 98, 0, 0},    {0, -240, 0, 1},  {-84, 98, 1, 0}, {-84, -240, 1, 1}};
  int64_t g = static_cast<int64_t>(c->docHeader.Devmode().resolutionX) * 100 / 360;
  int64_t W = c->docHeader.sheetWidth, H = c->docHeader.sheetHeight;
  int64_t X = static_cast<int64_t>(j->tileOffset.x) - j->pageOffset.x;
  int64_t Y = static_cast<int64_t>(j->tileOffset.y) - j->pageOffset.y;
  int64_t s = g * 98 / 100;
  // The border must come before the marks: they are 0.84 g deep and lie inside its 0.98 g, so
  // white drawn later would erase them.
  bool ok = White(c, Sat(X), Sat(Y), Sat(X + s - 1), Sat(Y + H)) && White(c, Sat(X), Sat(Y), Sat(X + W), Sat(Y + s - 1)) &&
            White(c, Sat(X + W - s + 1), Sat(Y), Sat(X + W), Sat(Y + H)) &&
            White(c, Sat(X), Sat(Y + H - s + 1), Sat(X + W), Sat(Y + H));
  ok = ok && Mix(c) && Pen(c, 0x2000, 1, 0, 0xFFFFFF);
  bool mono = c->docHeader.dmColor == 1;
  int64_t a = g * 142 / 100, b = g * 84 / 100, m = g * 58 / 100;
  for (int i = 0; ok && i < 8; ++i) {
    int64_t px = X + kMarks[i][2] * W + kMarks[i][0] * g / 100;
    int64_t py = Y + kMarks[i][3] * H + kMarks[i][1] * g / 100;
    bool across = i < 4;  // lies horizontally
    if (across) {
      // A box of 1.42 g by 0.84 g with a cross in its last 0.84 g, from m to a. At 600 dpi g is
      // 166, a 235, b 139 and m 96.
      ok = Path(c, 6, Sat(px), Sat(py), Sat(px + a), Sat(py + b)) &&
           Path(c, 18, Sat(px + m), Sat(py), Sat(px + a), Sat(py + b)) &&
           Path(c, 18, Sat(px + a), Sat(py), Sat(px + m), Sat(py + b));
    } else {
      ok = Path(c, 6, Sat(px), Sat(py), Sat(px + b), Sat(py + a)) &&
           Path(c, 18, Sat(px), Sat(py + m), Sat(px + b), Sat(py + a)) &&
           Path(c, 18, Sat(px), Sat(py + a), Sat(px + b), Sat(py + m));
    }
    // Odd entries are the marks at the far end, near the right or bottom edge. Their second line,
    // at g, runs through the middle of the cross (0.58 + 0.42 = 1.00).
    if (ok && (i & 1)) {
      // Red at the crossing's end, blue at one unit, across the mark.
      const int64_t at[2] = {m, g};
      const DWORD colour[2] = {mono ? 0u : 0x0000FFu, mono ? 0u : 0xFF0000u};
      for (int k = 0; ok && k < 2; ++k) {
        ok = Pen(c, 0x2000, 1, colour[k], 0xFFFFFF) &&
             (across ? Path(c, 18, Sat(px + at[k]), Sat(py), Sat(px + at[k]), Sat(py + b))
                     : Path(c, 18, Sat(px), Sat(py + at[k]), Sat(px + b), Sat(py + at[k])));
      }
      // Back to black, since the next mark's box and cross are drawn with whatever pen is current.
      ok = ok && Pen(c, 0x2000, 1, 0, 0xFFFFFF);
    }
  }
  return Done(c, ok);
}
