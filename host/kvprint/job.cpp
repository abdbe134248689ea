// The application side of a print job: a printer device context made with
// the user's settings, and pages of drawing calls for each document.
#include <unistd.h>
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "host/common/readfile.h"
#include "host/common/printerinfo.h"
#include "host/installer/installer.h"
#include "host/kvprint/kvprint.h"
#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::print {
namespace {

std::u16string Wide(const std::string& s) { return DecodeUtf8(s); }

// A document must be a plain file that can be read: a folder or a device is
// refused before anything is spooled. A file taken as text for its name
// must look like text (a binary file would print pages of garbage); given
// with --text, it prints whatever it holds.
bool CheckDocument(const Document& d, std::string* error) {
  if (!kv::host::CheckPlainFile(d.path, "a document", error)) return false;
  if (d.kind != DocKind::kText || d.named) return true;
  std::ifstream in(d.path, std::ios::binary);
  // Only the first 64 KB are judged, so a large file costs no more to check than a small one.
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cuts the buffer to what was read. A file of 100 bytes leaves 100 here; without this the zero
  // bytes behind them would be judged as part of the file.
  head.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  std::string why;
  if (LooksLikeText(head, &why)) return true;
  *error = d.path + ": not a text file (" + why + "); to print it as text anyway, give it as --text " + d.path;
  return false;
}

bool ReadFile(const std::string& path, std::string* out, std::string* error) {
  return kv::host::ReadWholeFile(path, "a document", out, error);
}

// The job of the PrintDocuments that runs, for Interrupt.
std::atomic<bool> g_interrupted{false};
// Guards the printer name and the job id below, where id 0 means that no job is current. It is a
// timed mutex so that CancelForExit can give up waiting for it.
std::timed_mutex g_jobMu;
std::string g_jobPrinter;
DWORD g_jobId = 0;

// Opens a handle of its own, so it does not depend on one the printing thread holds. The callers
// hold g_jobMu during the call, and a printer that cannot be opened is passed over in silence.
void CancelInSpooler(const std::string& printer, DWORD job) {
  HANDLE h = nullptr;
  std::string name = printer;
  if (!OpenPrinterA(name.data(), &h, nullptr)) return;
  SetJobW(h, job, 0, nullptr, JOB_CONTROL_CANCEL);
  ClosePrinter(h);
}

// Stores the id first and reads the flag after it, while Interrupt sets the flag first and reads
// the id after it, both under the lock. Whichever comes second sees what the other left, so an
// interrupt around StartDoc is not lost; at worst the job is cancelled twice. Id 0 clears the
// record.
void SetCurrentJob(const std::string& printer, DWORD job) {
  std::lock_guard<std::timed_mutex> lock(g_jobMu);
  g_jobPrinter = printer;
  g_jobId = job;
  // An interrupt that came while StartDoc ran had no job to cancel yet.
  if (job && g_interrupted) CancelInSpooler(printer, job);
}

// The drawing surface of one page: printable area in device units. A device
// may have more dots per inch across than down (1440 x 720), so lengths in
// points become device units by the resolution of their own axis.
struct Page {
  HDC dc;
  int width, height, dpiX, dpiY;
  // The product is made in 64 bits and the quotient loses its fraction: 10 points at 300 dots per
  // inch are 3000 / 72 = 41 units.
  int X(int points) const { return static_cast<int>(static_cast<int64_t>(points) * dpiX / 72); }
  int Y(int points) const { return static_cast<int>(static_cast<int64_t>(points) * dpiY / 72); }
};

// The caller owns the font and must delete it. The negative height asks for the height of the
// characters rather than of the line cell, and the name stops at 31 units so that the zeroed last
// one still ends it.
HFONT MakeFont(const char* face, int height, bool bold, bool italic) {
  LOGFONTW lf{};
  lf.lfHeight = -height;
  lf.lfWeight = bold ? FW_BOLD : 400;
  lf.lfItalic = italic ? 1 : 0;
  std::u16string w = Wide(face);
  for (size_t i = 0; i < w.size() && i < 31; ++i) lf.lfFaceName[i] = w[i];
  return CreateFontIndirectW(&lf);
}

void TextAt(HDC dc, int x, int y, const std::u16string& s) {
  TextOutW(dc, x, y, reinterpret_cast<LPCWSTR>(s.data()), static_cast<int>(s.size()));
}

// Draws a picture into a box of device units, fitted with its aspect ratio
// as it prints (square picture pixels on the paper) and centred.
bool DrawPicture(const Page& pg, const Picture& p, int left, int top, int width, int height) {
  HDC dc = pg.dc;
  if (width <= 0 || height <= 0) return false;
  // A square picture pixel covers dpiX units across for every dpiY down, so the printed sides
  // stand as across to down. A 320 x 240 picture at 1440 x 720 in a box of 2880 x 2880 units gets
  // h = 2880 * 172800 / 460800 = 1080: 2 by 1.5 inches, still 4 to 3. The picture must have a
  // width, as across is divided by.
  const int64_t across = int64_t{p.width} * pg.dpiX, down = int64_t{p.height} * pg.dpiY;
  int w = width, h = static_cast<int>(width * down / across);
  // Too tall at full width, so the height rules instead. At 300 x 300 in a box of 2400 x 1200, the
  // same picture would be 1800 high; it becomes 1200 high and 1200 * 96000 / 72000 = 1600 wide.
  if (h > height) {
    h = height;
    w = static_cast<int>(height * across / down);
  }
  // The divisions can round a very narrow or very flat picture down to 0, which would leave
  // nothing to draw.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.width;
  // A positive height means rows stored from the bottom up. With 24 bits a pixel, the bits must
  // hold blue, green and red in that order, each row padded to a multiple of four bytes.
  bi.bmiHeader.biHeight = p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  return StretchDIBits(dc, left + (width - w) / 2, top + (height - h) / 2, w, h, 0, 0, p.width, p.height,
                       p.bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY) != 0;
}

// The sample page is drawn in points on a design of kSampleWidth x
// kSampleHeight (its line of text included) inside half-inch margins, made
// smaller as a whole where the paper's printable area is smaller (A5, B5,
// a postcard), so that nothing of it is cut.
constexpr double kSampleWidth = 470, kSampleHeight = 428, kSampleMargin = 36;

// A photograph that fails does not end the drawing: the page goes on to the clean-up at the end,
// so the context gets its own objects back, and only then is the failure returned.
bool SamplePage(const Page& pg, int number, int count, std::string* error) {
  HDC dc = pg.dc;
  // The margins keep their full size on small paper. Only lengths that go through SX and SY
  // shrink, which matches SampleScale taking two whole margins off the page before it divides.
  const int mx = pg.X(static_cast<int>(kSampleMargin)), my = pg.Y(static_cast<int>(kSampleMargin));
  const std::u16string line = u"Text in two fonts, pens and brushes, a photograph and a clipped drawing.";
  const double scale = SampleScale(pg.width * 72.0 / pg.dpiX, pg.height * 72.0 / pg.dpiY);
  // Lengths of the design in device units.
  auto SX = [&](double points) { return static_cast<int>(points * scale * pg.dpiX / 72.0 + 0.5); };
  // Adding 0.5 rounds to the nearest unit: 11 points at 300 dots per inch and scale 1 are 45.8, so
  // 46.
  auto SY = [&](double points) { return static_cast<int>(points * scale * pg.dpiY / 72.0 + 0.5); };
  // In the opaque mode the background colour would fill the cells behind the letters, the gaps of
  // the dashed pen and the spaces between hatch lines.
  SetBkMode(dc, TRANSPARENT);
  // Title in a bold sans face, body in a serif face.
  HFONT title = MakeFont("DejaVu Sans", SY(24), true, false);
  HFONT body = MakeFont("DejaVu Serif", SY(11), false, true);
  HGDIOBJ oldFont = SelectObject(dc, title);
  SetTextColor(dc, RGB(0, 0, 128));
  TextAt(dc, mx, my, u"Sample page " + Wide(std::to_string(number) + " of " + std::to_string(count)));
  SelectObject(dc, body);
  SetTextColor(dc, RGB(0, 0, 0));
  TextAt(dc, mx, my + SY(36), line);
  // Shapes with pens and brushes.
  HPEN thick = CreatePen(PS_SOLID, std::max(1, SX(3)), RGB(200, 0, 0));
  // The width must stay 1, since CreatePen draws a dashed pen of greater width as a solid line.
  HPEN dashed = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
  HBRUSH solid = CreateSolidBrush(RGB(255, 200, 0));
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 120, 0));
  HGDIOBJ oldPen = SelectObject(dc, thick);
  HGDIOBJ oldBrush = SelectObject(dc, solid);
  const int y0 = my + SY(72);
  Rectangle(dc, mx, y0, mx + SX(144), y0 + SY(96));
  SelectObject(dc, hatch);
  SelectObject(dc, dashed);
  Ellipse(dc, mx + SX(180), y0, mx + SX(324), y0 + SY(96));
  POINT star[5];
  const int cx = mx + SX(400), cy = y0 + SY(48), rx = SX(48), ry = SY(48);
  // The corners in fiftieths of the radius, listed so that each edge skips one corner, which makes
  // the five lines cross. With a radius of 200 units the second corner lies 29 * 200 / 50 = 116
  // right of the centre and 160 below it.
  static const int kx[5] = {0, 29, -47, 47, -29}, ky[5] = {-50, 40, -15, -15, 40};
  for (int i = 0; i < 5; ++i) star[i] = {cx + kx[i] * rx / 50, cy + ky[i] * ry / 50};
  SelectObject(dc, solid);
  // The crossing edges go around the middle of the star twice. The winding rule fills it, where
  // the alternate rule would leave a hole.
  SetPolyFillMode(dc, WINDING);
  Polygon(dc, star, 5);
  SelectObject(dc, thick);
  MoveToEx(dc, mx, y0 + SY(120), nullptr);
  LineTo(dc, pg.width - mx, y0 + SY(120));
  // The photograph.
  const int py = y0 + SY(140);
  Picture photo = SamplePhoto(320, 240);
  const bool drawn = DrawPicture(pg, photo, mx, py, SX(288), SY(216));
  // The error code is read at once, before the drawing calls that follow can replace it.
  if (!drawn) *error = "the photograph of the sample page could not be spooled: " + ErrorWords(GetLastError());
  // A clipped drawing: concentric circles cut by a rectangle.
  SaveDC(dc);
  const int bx = mx + SX(310), by = py;
  IntersectClipRect(dc, bx, by, bx + SX(160), by + SY(120));
  SelectObject(dc, hatch);
  for (int i = 0; i < 6; ++i) {
    // Radii run from 30 to 130 points around the middle of a box of 160 x 120. The second circle
    // (50) still fits, the third (70) is cut above and below, and the last two (110 and 130) pass
    // outside the corners, 100 points away, so only their hatching shows.
    const int rx = SX(30 + 20 * i), ry = SY(30 + 20 * i);
    Ellipse(dc, bx + SX(80) - rx, by + SY(60) - ry, bx + SX(80) + rx, by + SY(60) + ry);
  }
  // Takes off the clip rectangle and the hatch brush together, back to the state at SaveDC.
  RestoreDC(dc, -1);
  // The context's own objects go back in before the deletes, because a pen, brush or font must not
  // be deleted while it is selected.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldFont);
  DeleteObject(thick);
  DeleteObject(dashed);
  DeleteObject(solid);
  DeleteObject(hatch);
  DeleteObject(title);
  DeleteObject(body);
  return drawn;
}

// The callback by which PaginateText learns how wide a text is. The context comes in as `ctx`, and
// the width is that of the font selected in it, so the font must be selected before paginating. A
// failed call counts as width 0.
int Measure(const std::u16string& s, void* ctx) {
  SIZE size{};
  GetTextExtentPoint32W(static_cast<HDC>(ctx), reinterpret_cast<LPCWSTR>(s.data()), static_cast<int>(s.size()),
                        &size);
  return size.cx;
}

// The job's first picture, read on a thread of its own while the printer
// is installed and opened and the job is started, which do not need it.
// Its result (the picture, or the reason it does not read) is taken where
// the picture is printed, so a bad picture aborts the job at the same point
// as one read there.
class PictureAhead {
 public:
  explicit PictureAhead(const std::string& path) : path_(path) {
    // The thread starts in the constructor's body, when the members it writes are already built.
    // If it cannot be started, thread_ stays null, started_ stays false and Take leaves the
    // reading to its caller.
    thread_ = CreateThread(nullptr, 0, &PictureAhead::Run, this, 0, nullptr);
  }
  // The thread writes into this object, so the object must not go before it ends. An early return
  // from PrintDocuments therefore waits here for the read to finish.
  ~PictureAhead() { Wait(); }
  // The running thread holds this object's address, so a copy could not take over its read.
  PictureAhead(const PictureAhead&) = delete;
  PictureAhead& operator=(const PictureAhead&) = delete;

  // The read of `path`, once; false when it was not read ahead (another
  // file, taken already, or no thread could be started).
  bool Take(const std::string& path, Picture* out, bool* ok, std::string* error) {
    // The wait must come first. It sets started_, and only after the thread's end may the result
    // be read, as no lock guards those fields.
    Wait();
    if (taken_ || !started_ || path != path_) return false;
    taken_ = true;
    *ok = ok_;
    if (ok_) *out = std::move(picture_);
    else *error = error_;
    picture_ = Picture();
    return true;
  }

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* me = static_cast<PictureAhead*>(self);
    me->ok_ = ReadPicture(me->path_, &me->picture_, &me->error_);
    return 0;
  }
  void Wait() {
    if (!thread_) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    // Remembers that a read took place once the handle is gone, since thread_ is null both after
    // the wait and when no thread was ever made.
    started_ = true;
  }

  const std::string path_;
  HANDLE thread_ = nullptr;
  bool started_ = false, taken_ = false, ok_ = false;
  Picture picture_;
  std::string error_;
};

// Spools the documents into a context on which StartDoc has already succeeded. Every method
// returns false with the reason in `error`, and leaves ending or aborting the job, and deleting
// the context, to PrintDocuments.
class Job {
 public:
  Job(HDC dc, bool verbose, PictureAhead* ahead) : dc_(dc), verbose_(verbose), ahead_(ahead) {
    page_.dc = dc;
    page_.width = GetDeviceCaps(dc, HORZRES);
    page_.height = GetDeviceCaps(dc, VERTRES);
    page_.dpiX = GetDeviceCaps(dc, LOGPIXELSX);
    page_.dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    // A resolution of 0 would later be a divisor, in DrawPicture and in the scale of the sample
    // page.
    if (page_.dpiX <= 0) page_.dpiX = 300;
    if (page_.dpiY <= 0) page_.dpiY = 300;
  }
  int pages() const { return pages_; }

  bool StartPage_(std::string* error) {
    if (Interrupted()) {
      *error = "the job was cancelled";
      return false;
    }
    if (StartPage(dc_) <= 0) {
      *error = "a page could not be started: " + ErrorWords(GetLastError());
      return false;
    }
    // Counted only once the page has started, so the count also serves as the page's number in the
    // messages and in the report.
    ++pages_;
    if (verbose_) std::fprintf(stderr, "kvprint: spooling page %d\n", pages_);
    return true;
  }
  bool EndPage_(std::string* error) {
    if (EndPage(dc_) <= 0) {
      *error = "page " + std::to_string(pages_) + " could not be spooled: " + ErrorWords(GetLastError());
      return false;
    }
    // Asked again after the page, so that an interrupt during the last page fails the job instead
    // of letting it reach EndDoc.
    if (Interrupted()) {
      *error = "the job was cancelled";
      return false;
    }
    return true;
  }

  // The pages are numbered from 1. The first step that fails ends the loop with its reason already
  // in `error`; a count of 0 spools no page and still succeeds.
  bool Sample(int count, std::string* error) {
    for (int i = 1; i <= count; ++i)
      if (!StartPage_(error) || !SamplePage(page_, i, count, error) || !EndPage_(error)) return false;
    return true;
  }

  bool Image(const std::string& path, std::string* error) {
    Picture p;
    bool read = false;
    // When Take returns true the read ahead is final, even if it failed: `read` is then false, the
    // reason is in `error`, and the file is not read a second time. The page is started only after
    // this, so a bad picture starts none.
    if (!(ahead_ && ahead_->Take(path, &p, &read, error))) read = ReadPicture(path, &p, error);
    if (!read) return false;
    if (!StartPage_(error)) return false;
    if (!DrawPicture(page_, p, 0, 0, page_.width, page_.height)) {
      *error = path + ": the picture could not be spooled: " + ErrorWords(GetLastError());
      return false;
    }
    return EndPage_(error);
  }

  bool Text(const std::string& path, std::string* error) {
    std::string text;
    if (!ReadFile(path, &text, error)) return false;
    HFONT font = MakeFont("DejaVu Sans Mono", page_.Y(10), false, false);
    HGDIOBJ old = SelectObject(dc_, font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc_, &tm);
    // Taken from the font the device really gave, not from the 10 points asked for. The lower
    // bound of 1 keeps the division for the lines of a page from dividing by 0.
    const int lineHeight = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
    const int marginX = page_.X(18), marginY = page_.Y(18);
    TextLayout layout;
    layout.width = std::max(1, page_.width - 2 * marginX);
    // Only whole lines count. With 3300 units of height, margins of 75 and lines of 47 units, 3150
    // / 47 gives 67 lines. The lower bound keeps one line on a page however small it is.
    layout.linesPerPage = std::max(1, (page_.height - 2 * marginY) / lineHeight);
    // Lets an interrupt reach the pagination of a long text, which runs before the first page and
    // so before StartPage_ asks.
    layout.stop = [] { return Interrupted(); };
    auto pages = PaginateText(text, layout, Measure, dc_);
    bool ok = true;
    SetBkMode(dc_, TRANSPARENT);
    for (const auto& lines : pages) {
      if (!(ok = StartPage_(error))) break;
      SelectObject(dc_, font);
      int y = marginY;
      for (const auto& l : lines) {
        // An empty line draws nothing but still moves the next one down.
        if (!l.empty()) TextAt(dc_, marginX, y, l);
        y += lineHeight;
      }
      if (!(ok = EndPage_(error))) break;
    }
    SelectObject(dc_, old);
    DeleteObject(font);
    return ok;
  }

  // Works in two rounds: the file is parsed and all its pictures are read, and only then are the
  // commands drawn in order. The settings are also kept in locals beside the context, so that each
  // new page can be given them again.
  bool DrawingFile(const std::string& path, std::string* error) {
    std::string text;
    if (!ReadFile(path, &text, error)) return false;
    Drawing d;
    if (!ParseDrawing(text, &d, error)) {
      *error = path + ": " + *error;
      return false;
    }
    // Pictures are read before the first page so that a bad one spools nothing.
    std::vector<Picture> pictures;
    // Pictures are looked for beside the drawing file: "work/plan.txt" naming "logo.png" reads
    // "work/logo.png". A drawing named without a folder leaves the name as it is, and an absolute
    // name skips the folder.
    const std::string folder = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    for (const DrawCommand& c : d.commands)
      if (c.op == DrawCommand::kPicture) {
        Picture p;
        const std::string file = c.text[0] == '/' ? c.text : folder + c.text;
        if (!ReadPicture(file, &p, error)) {
          *error = path + ": line " + std::to_string(c.line) + ": " + *error;
          return false;
        }
        pictures.push_back(std::move(p));
      }
    // The pictures lie in the order of their commands, so one running index pairs them up. A
    // picture command left out in one of the two loops would shift all that follow.
    size_t nextPicture = 0;
    bool open = false;
    // Pens, brushes and fonts made here live until the end, because a replaced one is not tracked
    // any further. Stock objects are not put in, as they are not this code's to delete.
    std::vector<HGDIOBJ> made;
    HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    HGDIOBJ oldFont = nullptr;
    // Drawing coordinates are points, x across and y down.
    auto X = [&](int v) { return page_.X(v); };
    auto Y = [&](int v) { return page_.Y(v); };
    HGDIOBJ pen = GetStockObject(BLACK_PEN), brush = GetStockObject(NULL_BRUSH), font = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    bool clipped = false;
    RECT clip{};
    bool ok = true;
    for (const DrawCommand& c : d.commands) {
      const std::vector<int>& n = c.n;
      switch (c.op) {
        case DrawCommand::kPage:
          // These breaks leave only the switch; the test of `ok` below it ends the loop. The first
          // page command finds no page open and so ends none.
          if (open && !(ok = EndPage_(error))) break;
          if (!(ok = StartPage_(error))) break;
          open = true;
          // A page starts with the settings in force at the end of the last.
          SetBkMode(dc_, TRANSPARENT);
          SelectObject(dc_, pen);
          SelectObject(dc_, brush);
          if (font) SelectObject(dc_, font);
          SetTextColor(dc_, textColor);
          SelectClipRgn(dc_, nullptr);
          if (clipped) IntersectClipRect(dc_, clip.left, clip.top, clip.right, clip.bottom);
          break;
        case DrawCommand::kPen: {
          // Width 0 gives a pen one device pixel wide. Other widths follow the resolution across:
          // 1 point at 300 dots per inch is 4 units.
          pen = CreatePen(PS_SOLID, X(n[0]), c.color);
          made.push_back(pen);
          SelectObject(dc_, pen);
          break;
        }
        case DrawCommand::kNoPen:
          pen = GetStockObject(NULL_PEN);
          SelectObject(dc_, pen);
          break;
        case DrawCommand::kBrush: {
          int hatch = -1;
          // The order is that of the HS_ constants from 0 to 5, since the index goes straight to
          // CreateHatchBrush. Any other text leaves -1 and makes a solid brush.
          static const char* kHatches[] = {"horizontal", "vertical", "fdiagonal", "bdiagonal", "cross", "diagcross"};
          for (int i = 0; i < 6; ++i)
            if (c.text == kHatches[i]) hatch = i;
          brush = hatch < 0 ? CreateSolidBrush(c.color) : CreateHatchBrush(hatch, c.color);
          made.push_back(brush);
          SelectObject(dc_, brush);
          break;
        }
        case DrawCommand::kNoBrush:
          brush = GetStockObject(NULL_BRUSH);
          SelectObject(dc_, brush);
          break;
        case DrawCommand::kLine:
          MoveToEx(dc_, X(n[0]), Y(n[1]), nullptr);
          LineTo(dc_, X(n[2]), Y(n[3]));
          break;
        case DrawCommand::kRect:
          Rectangle(dc_, X(n[0]), Y(n[1]), X(n[2]), Y(n[3]));
          break;
        case DrawCommand::kEllipse:
          Ellipse(dc_, X(n[0]), Y(n[1]), X(n[2]), Y(n[3]));
          break;
        case DrawCommand::kPolygon:
        case DrawCommand::kPolyline: {
          std::vector<POINT> pts;
          // Takes the numbers in pairs; an odd one at the end is left out.
          for (size_t i = 0; i + 1 < n.size(); i += 2) pts.push_back({X(n[i]), Y(n[i + 1])});
          if (c.op == DrawCommand::kPolygon) Polygon(dc_, pts.data(), static_cast<int>(pts.size()));
          else Polyline(dc_, pts.data(), static_cast<int>(pts.size()));
          break;
        }
        case DrawCommand::kFont: {
          // The first number is the height. After it, -1 stands for bold and -2 for italic, in
          // either order, so the search starts behind the height.
          bool bold = std::find(n.begin() + 1, n.end(), -1) != n.end();
          bool italic = std::find(n.begin() + 1, n.end(), -2) != n.end();
          font = MakeFont(c.text.c_str(), Y(n[0]), bold, italic);
          made.push_back(font);
          HGDIOBJ prev = SelectObject(dc_, font);
          // Only the first font replaces the context's own. Later ones replace fonts made here,
          // which must not be put back at the end because they are deleted.
          if (!oldFont) oldFont = prev;
          break;
        }
        case DrawCommand::kTextColor:
          textColor = c.color;
          SetTextColor(dc_, c.color);
          break;
        case DrawCommand::kText:
          TextAt(dc_, X(n[0]), Y(n[1]), Wide(c.text));
          break;
        case DrawCommand::kClip:
          clip = {X(n[0]), Y(n[1]), X(n[2]), Y(n[3])};
          clipped = true;
          // IntersectClipRect can only narrow the region, so the old clip goes first. Otherwise a
          // clip from 0 to 100 followed by one from 200 to 300 would leave nothing to draw in.
          SelectClipRgn(dc_, nullptr);
          IntersectClipRect(dc_, clip.left, clip.top, clip.right, clip.bottom);
          break;
        case DrawCommand::kNoClip:
          clipped = false;
          SelectClipRgn(dc_, nullptr);
          break;
        case DrawCommand::kPicture:
          // The width is the difference of the two converted edges, so the box lines up with
          // shapes drawn at the same points: from 10 to 20 at 300 dots per inch is 83 - 41 = 42
          // units, though 10 points alone give 41.
          DrawPicture(page_, pictures[nextPicture++], X(n[0]), Y(n[1]), X(n[2]) - X(n[0]), Y(n[3]) - Y(n[1]));
          break;
      }
      if (!ok) break;
    }
    SelectClipRgn(dc_, nullptr);
    // A page is otherwise ended by the next page command, which the last page does not have. After
    // a failure nothing more is ended here, and the caller aborts the job.
    if (ok && open) ok = EndPage_(error);
    SelectObject(dc_, oldPen);
    SelectObject(dc_, oldBrush);
    if (oldFont) SelectObject(dc_, oldFont);
    for (HGDIOBJ o : made) DeleteObject(o);
    return ok;
  }

 private:
  HDC dc_;
  bool verbose_;
  // Null unless the first document is a picture. PrintDocuments owns it and keeps it longer than
  // this object.
  PictureAhead* ahead_;
  Page page_{};
  int pages_ = 0;
};

// The folders searched when the options name none, by index 0 and 1. An empty answer means there
// is no such folder, and EnsurePrinter leaves it out.
std::string DefaultPackage(int i) {
#ifdef KV_PACKAGE_DIR
  return i == 0 ? KV_PACKAGE_DIR : KV_MODULE_DIR;
#else
  (void)i;
  return "";
#endif
}

// Journal jobs go to the printer's spooler-side driver only when the printer
// spools the journal datatype; the installer leaves new printers on RAW.
bool SetJournalDatatype(const std::string& name, std::string* error) {
  std::u16string wname = Wide(name);
  // Changing a printer's settings needs more than the access OpenPrinter gives by default.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(wname.data()), &h, &defaults)) {
    *error = "cannot open printer \"" + name + "\" to set its datatype: " + ErrorWords(GetLastError());
    return false;
  }
  // Holds the memory that `cur` points into, so it must stay until the attributes and the priority
  // are copied.
  std::vector<BYTE> buf;
  const PRINTER_INFO_2W* cur = kv::host::ReadPrinterInfo2(h, &buf);
  bool ok = cur != nullptr;
  if (ok) {
    PRINTER_INFO_2W info{};
    std::u16string type = kv::spl::kJournalDatatype;
    info.pDatatype = reinterpret_cast<LPWSTR>(type.data());
    // The structure starts as zeros, so without these two lines the call would ask for attributes
    // and priority 0 along with the new datatype.
    info.Attributes = cur->Attributes;
    info.Priority = cur->Priority;
    ok = SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(&info), 0);
  }
  // The error code is read before ClosePrinter, which could replace it.
  if (!ok) *error = "cannot set the datatype of printer \"" + name + "\": " + ErrorWords(GetLastError());
  ClosePrinter(h);
  return ok;
}

// The native file that the printer's bytes go to: its port's file.
std::string PortFileOf(const std::string& name) {
  std::u16string wname = Wide(name);
  HANDLE h = nullptr;
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(wname.data()), &h, nullptr)) return "";
  std::vector<BYTE> buf;
  std::string port;
  if (const PRINTER_INFO_2W* info = kv::host::ReadPrinterInfo2(h, &buf)) {
    for (const WCHAR* c = info->pPortName; c && *c; ++c) port.push_back(static_cast<char>(*c));
  }
  ClosePrinter(h);
  return port.empty() ? "" : kv::spl::PortFilePath(port);
}

// Prints the ready jobs of the printer (this one among them, in submission
// order) and tells what became of this one.
void RunQueue(const std::string& name, const Options& options, JobReport* report, bool verbose) {
  kv::spl::PrintOptions dopt;
  dopt.stop = [] { return Interrupted(); };
  std::vector<kv::spl::PrintOutcome> outcomes;
  std::string derr;
  {
    PrintWatch watch(name, report->jobId, verbose, verbose && ::isatty(STDERR_FILENO), options.answer,
                     options.answerChosen);
    watch.SetPortFile(report->portFile);
    // The callback holds a reference to `watch`, so it must not be called once this block has
    // ended.
    dopt.progress = [&watch](const kv::spl::PrintProgress& p) { watch.Told(p); };
    kv::spl::PrintReadyJobs(name, dopt, &derr, &outcomes);
    report->figures = watch.Finish();
  }
  kv::spl::JobData left;
  for (const kv::spl::PrintOutcome& o : outcomes) {
    // The run may have handled other jobs of the printer too; their outcomes do not belong in this
    // report.
    if (o.jobId != report->jobId) continue;
    report->queuePrinted = o.result == kv::spl::PrintResult::kPrinted;
    report->cancelled = o.result == kv::spl::PrintResult::kCancelled;
    if (o.result == kv::spl::PrintResult::kFailed) report->queueError = o.error;
    if (o.result == kv::spl::PrintResult::kBusy) report->queueError = "another queue runner holds the job";
    report->kept = o.result == kv::spl::PrintResult::kFailed && kv::spl::ReadJob(name, report->jobId, &left);
    return;
  }
  // Another queue runner may have printed it (it prints every job in order).
  DWORD finished = 0;
  // The run had no outcome for this job, which leaves three cases: the spooler still holds it, it
  // has finished elsewhere, or there is no trace of it. The run's own error is used only in the
  // first, when the job has none and no interrupt came.
  if (kv::spl::ReadJob(name, report->jobId, &left)) {
    report->kept = !Interrupted();
    if (left.status & JOB_STATUS_ERROR)
      report->queueError = left.statusText.empty() ? "it failed: " + ErrorWords(left.error) : left.statusText;
    else if (Interrupted())
      report->cancelled = true;
    else
      report->queueError = !derr.empty() ? derr : "it waits in the spooler";
  } else if (kv::spl::GetFinishedJob(name, report->jobId, &finished)) {
    report->queuePrinted = finished == JOB_STATUS_PRINTED;
    report->cancelled = !report->queuePrinted;
    // Printed by another queue runner: its count was read last before its
    // end, but a printed job has every sheet out.
    Figures& f = report->figures;
    if (report->queuePrinted && f.known && f.total > 0) f.sheets = f.total;
  } else {
    report->cancelled = Interrupted();
    if (!report->cancelled) report->queueError = "the spooler has no word of it";
  }
}

}  // namespace

// The smaller of the two ratios rules, so both sides fit. A page of 420 x 595 points gives 348 /
// 470 = 0.74 across and 523 / 428 = 1.22 down, so 0.74. Large paper does not enlarge the design,
// and paper narrower than its margins, where the ratio is negative, gets 0.05.
double SampleScale(double widthPt, double heightPt) {
  return std::clamp(
      std::min((widthPt - 2 * kSampleMargin) / kSampleWidth, (heightPt - 2 * kSampleMargin) / kSampleHeight), 0.05,
      1.0);
}

// Waits for the lock without a limit, so it must not be called by a thread that already holds
// g_jobMu.
void Interrupt() {
  g_interrupted = true;
  std::lock_guard<std::timed_mutex> lock(g_jobMu);
  if (g_jobId) CancelInSpooler(g_jobPrinter, g_jobId);
}

// Returns the id of the job it asked the spooler to cancel, or 0 when there was none or the lock
// was not free within two seconds.
uint32_t CancelForExit() {
  g_interrupted = true;
  // The calls that hold the job's record may be the ones that are stuck:
  // then the job is left for the spooler, whose queue runner finds it
  // abandoned.
  std::unique_lock<std::timed_mutex> lock(g_jobMu, std::chrono::seconds(2));
  if (!lock.owns_lock() || !g_jobId) return 0;
  CancelInSpooler(g_jobPrinter, g_jobId);
  return g_jobId;
}

// The flag is not set back anywhere, so after one interrupt every later PrintDocuments of this
// process ends as cancelled too.
bool Interrupted() { return g_interrupted; }

bool PrinterChoices(const std::string& name, Choices* out) {
  HANDLE printer = nullptr;
  std::string n = name;
  if (!OpenPrinterA(n.data(), &printer, nullptr)) return false;
  tagKVDEVMODE dm{};
  tagUIInstanceInfo data{};
  bool ok = (KVGetRegDevmode(printer, &dm) || KVGetDefDevmode(&dm, printer)) &&
            Get_DatFileLib(&dm, &data, printer, nullptr);
  if (ok) {
    // ChoicesOf reads the loaded model data, so the data and its resource module are freed only
    // after it.
    Get_ResHandle(&dm, printer, &data);
    *out = ChoicesOf(&data);
    Free_DatFileLib(&dm, &data);
    if (data.resModule) FreeLibrary(data.resModule);
  }
  ClosePrinter(printer);
  return ok;
}

// Reads each of the two files on its own with its own reader and returns words for the first at
// fault, or an empty string when both read well.
std::string ModelFileProblem(HANDLE printer, const std::string& name) {
  char dat[MAX_PATH] = {}, cfg[MAX_PATH] = {};
  const std::string repair = ": run kvinstall --printer \"" + name + "\" (with this root) to install the printer's files again";
  if (!Get_DATName2(printer, dat) || !Get_CFGName2(printer, cfg))
    return "the printer's data file names no model data files" + repair;
  const std::pair<const char*, INT (*)(HANDLE, tagUIInstanceInfo*)> files[] = {{dat, KVReadDatFile},
                                                                               {cfg, KVReadCfgFile}};
  for (const auto& [path, read] : files) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string("the printer's model data file ") + path + " is missing" + repair;
    tagUIInstanceInfo scratch{};
    const INT r = read(file, &scratch);
    CloseHandle(file);
    // Freed before the result is looked at, so the returns below leave nothing behind.
    Free_DatFileLib(nullptr, &scratch);
    if (r == KVMODEL_VERSION)
      return std::string("the printer's model data file ") + path + " is of another version" + repair;
    if (r != KVMODEL_OK) return std::string("the printer's model data file ") + path + " is damaged" + repair;
  }
  return "";
}

namespace {

// Why the printer's settings or model data could not be had: the file at
// fault, or else the files with the repair.
std::string ModelFileWords(HANDLE printer, const std::string& name) {
  const std::string problem = ModelFileProblem(printer, name);
  if (!problem.empty()) return problem;
  // Reached when each file reads well by itself, so the words can only name both. The buffers
  // start as zeros, so a name that cannot be had shows as empty.
  char dat[MAX_PATH] = {}, cfg[MAX_PATH] = {};
  Get_DATName2(printer, dat);
  Get_CFGName2(printer, cfg);
  return std::string("the printer's model data files (") + dat + ", " + cfg + ") cannot be read: run kvinstall --printer \"" +
         name + "\" (with this root) to install the printer's files again";
}

}  // namespace

bool EnsurePrinter(const Options& options, std::string* error, bool verbose) {
  std::string name = options.printer;
  if (!options.install) {
    std::string broken = kv::install::BrokenInstall(name);
    if (broken.empty()) return true;
    *error = broken + " (and --no-install was given)";
    return false;
  }
  // The usual case, a printer already in order, ends here without touching its settings or its
  // datatype.
  if (kv::install::BrokenInstall(name).empty()) return true;
  kv::install::Options io;
  // Folders given by the user replace the built-in ones; they are not searched together.
  io.packageDirs = options.packageDirs;
  if (io.packageDirs.empty())
    for (int i = 0; i < 2; ++i)
      if (!DefaultPackage(i).empty()) io.packageDirs.push_back(DefaultPackage(i));
  io.printerName = name;
  io.stop = [] { return Interrupted(); };
  kv::install::Result r = kv::install::EnsurePrinter(io);
  if (!r.ok) {
    *error = "installing the printer failed: " + r.error;
    return false;
  }
  if (!r.installed) return true;  // another kvprint installed it meanwhile
  if (!SetJournalDatatype(name, error)) return false;
  if (verbose) {
    std::fprintf(stderr, "kvprint: %s printer \"%s\" (driver \"%s\")\n", r.printerExisted ? "repaired" : "installed",
                 r.printerName.c_str(), r.driverName.c_str());
    if (!r.missing.empty()) {
      std::string list;
      for (const std::string& f : r.missing) list += " " + f;
      std::fprintf(stderr, "kvprint: it goes without these optional files of the package:%s\n", list.c_str());
    }
  }
  return true;
}

// True means the job was spooled, not that it printed: what became of it afterwards is told by the
// report's queueError, cancelled and queuePrinted. False means that nothing was left to print,
// with the reason in `error`.
bool PrintDocuments(const Options& options, JobReport* report, std::string* error, bool verbose) {
  *report = JobReport{};
  // Check every file before anything is spooled.
  for (const Document& d : options.documents)
    if (d.kind != DocKind::kSample && !CheckDocument(d, error)) return false;
  // Declared before the returns that follow, so each of them waits for the reading thread, and
  // before the Job, which uses it.
  std::unique_ptr<PictureAhead> ahead;
  if (!options.documents.empty() && options.documents.front().kind == DocKind::kImage)
    ahead = std::make_unique<PictureAhead>(options.documents.front().path);
  if (!EnsurePrinter(options, error, verbose)) return false;
  std::string name = options.printer;
  HANDLE printer = nullptr;
  if (!OpenPrinterA(name.data(), &printer, nullptr)) {
    *error = "cannot open printer \"" + name + "\": " + ErrorWords(GetLastError());
    return false;
  }
  // The user's settings: the printer's stored devmode or its defaults, with
  // the options applied.
  tagKVDEVMODE dm{};
  // Damaged stored settings are only mentioned, and the printer's defaults take their place; it is
  // an error only when those cannot be had either.
  const bool stored = KVGetRegDevmode(printer, &dm) != 0;
  if (!stored) {
    const std::string damaged = kv::spl::StoredDevmodeWords(printer);
    if (!damaged.empty()) std::fprintf(stderr, "kvprint: %s\n", damaged.c_str());
  }
  if (!stored && !KVGetDefDevmode(&dm, printer)) {
    *error = "the printer gives no default settings: " + ModelFileWords(printer, name);
    ClosePrinter(printer);
    return false;
  }
  tagUIInstanceInfo data{};
  if (!Get_DatFileLib(&dm, &data, printer, nullptr)) {
    *error = ModelFileWords(printer, name);
    ClosePrinter(printer);
    return false;
  }
  Get_ResHandle(&dm, printer, &data);
  std::string note;
  bool applied = ApplySettings(options.settings, &dm, &data, error, &note);
  if (applied && verbose) {
    if (!note.empty()) std::fprintf(stderr, "kvprint: %s\n", note.c_str());
    std::fprintf(stderr, "kvprint: printing on %s\n", SettingsWords(&dm, &data).c_str());
  }
  // Freed whether or not the settings applied, so it comes before that is looked at, but after
  // SettingsWords, which still needs the data.
  Free_DatFileLib(&dm, &data);
  if (data.resModule) FreeLibrary(data.resModule);
  ClosePrinter(printer);
  if (!applied) {
    // Tells the caller that the fault lies in the options given and not in the printer.
    report->badSetting = true;
    return false;
  }
  report->portFile = PortFileOf(name);

  std::u16string wname = Wide(name), wdriver = u"WINSPOOL";
  HDC dc = CreateDCW(reinterpret_cast<LPCWSTR>(wdriver.c_str()), reinterpret_cast<LPCWSTR>(wname.c_str()), nullptr,
                     KVPublic(&dm));
  if (!dc) {
    *error = "cannot make a device context for \"" + name + "\": " + ErrorWords(GetLastError());
    return false;
  }
  std::u16string title = Wide(options.title.empty() ? "kvprint" : options.title);
  DOCINFOW di{};
  di.cbSize = sizeof di;
  di.lpszDocName = reinterpret_cast<LPCWSTR>(title.c_str());
  // StartDoc gives this job's id.
  const int started = StartDocW(dc, &di);
  if (started <= 0) {
    *error = "the job could not be started: " + ErrorWords(GetLastError());
    DeleteDC(dc);
    return false;
  }
  report->jobId = static_cast<uint32_t>(started);
  // Recorded before the first page, so that from here on an interrupt cancels the job in the
  // spooler as well as stopping the drawing.
  SetCurrentJob(name, report->jobId);
  if (verbose) std::fprintf(stderr, "kvprint: printing to \"%s\" as job %u\n", name.c_str(), report->jobId);
  Job job(dc, verbose, ahead.get());
  bool ok = !Interrupted();
  if (!ok) *error = "the job was cancelled";
  for (const Document& d : options.documents) {
    if (!ok) break;
    if (verbose && d.kind != DocKind::kSample) std::fprintf(stderr, "kvprint: %s\n", d.path.c_str());
    switch (d.kind) {
      case DocKind::kSample: ok = job.Sample(options.samplePages, error); break;
      case DocKind::kImage: ok = job.Image(d.path, error); break;
      case DocKind::kText: ok = job.Text(d.path, error); break;
      case DocKind::kDrawing: ok = job.DrawingFile(d.path, error); break;
    }
  }
  if (ok && EndDoc(dc) <= 0) {
    ok = false;
    *error = "the job could not be finished: " + ErrorWords(GetLastError());
  }
  // Also reached when EndDoc itself failed, so an unfinished job is not left open.
  if (!ok) AbortDoc(dc);
  DeleteDC(dc);
  report->pages = job.pages();
  if (!ok) {
    SetCurrentJob("", 0);
    report->cancelled = Interrupted();
    return false;
  }
  if (verbose) std::fprintf(stderr, "kvprint: spooled %d page(s) as job %u\n", report->pages, report->jobId);
  kv::spl::JobData spooled;
  // A job that can no longer be read passes this test and goes on to RunQueue, which finds out
  // whether another runner has finished it.
  if (kv::spl::ReadJob(name, report->jobId, &spooled) && spooled.datatype != kv::spl::kJournalDatatype) {
    // A RAW job would reach the port as journal records, unprinted.
    report->queueError = "job " + std::to_string(report->jobId) + " was spooled with the printer's datatype \"" +
                           std::string(spooled.datatype.begin(), spooled.datatype.end()) +
                           "\", not the journal datatype; it was left in the spooler";
  } else if (options.printQueue) {
    RunQueue(name, options, report, verbose);
  }
  // Cleared only after the queue has run, so that an interrupt during the printing still finds the
  // job to cancel.
  SetCurrentJob("", 0);
  return true;
}

}  // namespace kv::print
