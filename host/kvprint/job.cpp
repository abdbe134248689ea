// The application side of a print job: a printer device context made with
// the user's settings, and pages of drawing calls for each document.
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/installer/installer.h"
#include "host/kvprint/kvprint.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::print {
namespace {

std::u16string Wide(const std::string& s) { return DecodeUtf8(s); }

bool ReadFile(const std::string& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    *error = path + ": read error";
    return false;
  }
  return true;
}

// The drawing surface of one page: printable area in device units.
struct Page {
  HDC dc;
  int width, height, dpi;
  int Pt(int v) const { return static_cast<int>(static_cast<int64_t>(v) * dpi / 72); }
};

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

// Draws a picture into a box, fitted with its aspect ratio and centred.
bool DrawPicture(HDC dc, const Picture& p, int left, int top, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  int w = width, h = static_cast<int>(static_cast<int64_t>(width) * p.height / p.width);
  if (h > height) {
    h = height;
    w = static_cast<int>(static_cast<int64_t>(height) * p.width / p.height);
  }
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.width;
  bi.bmiHeader.biHeight = p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  return StretchDIBits(dc, left + (width - w) / 2, top + (height - h) / 2, w, h, 0, 0, p.width, p.height,
                       p.bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY) != 0;
}

bool SamplePage(const Page& pg, int number, int count, std::string* error) {
  HDC dc = pg.dc;
  const int m = pg.Pt(36);
  SetBkMode(dc, TRANSPARENT);
  // Title in a bold sans face, body in a serif face.
  HFONT title = MakeFont("DejaVu Sans", pg.Pt(24), true, false);
  HFONT body = MakeFont("DejaVu Serif", pg.Pt(11), false, true);
  HGDIOBJ oldFont = SelectObject(dc, title);
  SetTextColor(dc, RGB(0, 0, 128));
  TextAt(dc, m, m, u"Sample page " + Wide(std::to_string(number) + " of " + std::to_string(count)));
  SelectObject(dc, body);
  SetTextColor(dc, RGB(0, 0, 0));
  TextAt(dc, m, m + pg.Pt(36), u"Text in two fonts, pens and brushes, a photograph and a clipped drawing.");
  // Shapes with pens and brushes.
  HPEN thick = CreatePen(PS_SOLID, pg.Pt(3), RGB(200, 0, 0));
  HPEN dashed = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
  HBRUSH solid = CreateSolidBrush(RGB(255, 200, 0));
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 120, 0));
  HGDIOBJ oldPen = SelectObject(dc, thick);
  HGDIOBJ oldBrush = SelectObject(dc, solid);
  const int y0 = m + pg.Pt(72);
  Rectangle(dc, m, y0, m + pg.Pt(144), y0 + pg.Pt(96));
  SelectObject(dc, hatch);
  SelectObject(dc, dashed);
  Ellipse(dc, m + pg.Pt(180), y0, m + pg.Pt(324), y0 + pg.Pt(96));
  POINT star[5];
  const int cx = m + pg.Pt(400), cy = y0 + pg.Pt(48), r = pg.Pt(48);
  static const int kx[5] = {0, 29, -47, 47, -29}, ky[5] = {-50, 40, -15, -15, 40};
  for (int i = 0; i < 5; ++i) star[i] = {cx + kx[i] * r / 50, cy + ky[i] * r / 50};
  SelectObject(dc, solid);
  SetPolyFillMode(dc, WINDING);
  Polygon(dc, star, 5);
  SelectObject(dc, thick);
  MoveToEx(dc, m, y0 + pg.Pt(120), nullptr);
  LineTo(dc, pg.width - m, y0 + pg.Pt(120));
  // The photograph.
  const int py = y0 + pg.Pt(140);
  Picture photo = SamplePhoto(320, 240);
  const bool drawn = DrawPicture(dc, photo, m, py, pg.Pt(288), pg.Pt(216));
  if (!drawn) *error = "the photograph of the sample page did not draw (error " + std::to_string(GetLastError()) + ")";
  // A clipped drawing: concentric circles cut by a rectangle.
  SaveDC(dc);
  const int bx = m + pg.Pt(310), by = py;
  IntersectClipRect(dc, bx, by, bx + pg.Pt(160), by + pg.Pt(120));
  SelectObject(dc, hatch);
  for (int i = 0; i < 6; ++i) {
    const int rr = pg.Pt(30 + 20 * i);
    Ellipse(dc, bx + pg.Pt(80) - rr, by + pg.Pt(60) - rr, bx + pg.Pt(80) + rr, by + pg.Pt(60) + rr);
  }
  RestoreDC(dc, -1);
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

int Measure(const std::u16string& s, void* ctx) {
  SIZE size{};
  GetTextExtentPoint32W(static_cast<HDC>(ctx), reinterpret_cast<LPCWSTR>(s.data()), static_cast<int>(s.size()),
                        &size);
  return size.cx;
}

class Job {
 public:
  Job(HDC dc, bool verbose) : dc_(dc), verbose_(verbose) {
    page_.dc = dc;
    page_.width = GetDeviceCaps(dc, HORZRES);
    page_.height = GetDeviceCaps(dc, VERTRES);
    page_.dpi = GetDeviceCaps(dc, LOGPIXELSX);
    if (page_.dpi <= 0) page_.dpi = 300;
  }
  int pages() const { return pages_; }

  bool StartPage_(std::string* error) {
    if (StartPage(dc_) <= 0) {
      *error = "StartPage failed (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    ++pages_;
    if (verbose_) std::fprintf(stderr, "kvprint: page %d\n", pages_);
    return true;
  }
  bool EndPage_(std::string* error) {
    if (EndPage(dc_) <= 0) {
      *error = "EndPage failed (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    return true;
  }

  bool Sample(int count, std::string* error) {
    for (int i = 1; i <= count; ++i)
      if (!StartPage_(error) || !SamplePage(page_, i, count, error) || !EndPage_(error)) return false;
    return true;
  }

  bool Image(const std::string& path, std::string* error) {
    Picture p;
    if (!ReadPicture(path, &p, error)) return false;
    if (!StartPage_(error)) return false;
    if (!DrawPicture(dc_, p, 0, 0, page_.width, page_.height)) {
      *error = path + ": the picture did not draw";
      return false;
    }
    return EndPage_(error);
  }

  bool Text(const std::string& path, std::string* error) {
    std::string text;
    if (!ReadFile(path, &text, error)) return false;
    HFONT font = MakeFont("DejaVu Sans Mono", page_.Pt(10), false, false);
    HGDIOBJ old = SelectObject(dc_, font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc_, &tm);
    const int lineHeight = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
    const int margin = page_.Pt(18);
    TextLayout layout;
    layout.width = std::max(1, page_.width - 2 * margin);
    layout.linesPerPage = std::max(1, (page_.height - 2 * margin) / lineHeight);
    auto pages = PaginateText(text, layout, Measure, dc_);
    bool ok = true;
    SetBkMode(dc_, TRANSPARENT);
    for (const auto& lines : pages) {
      if (!(ok = StartPage_(error))) break;
      SelectObject(dc_, font);
      int y = margin;
      for (const auto& l : lines) {
        if (!l.empty()) TextAt(dc_, margin, y, l);
        y += lineHeight;
      }
      if (!(ok = EndPage_(error))) break;
    }
    SelectObject(dc_, old);
    DeleteObject(font);
    return ok;
  }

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
    size_t nextPicture = 0;
    bool open = false;
    std::vector<HGDIOBJ> made;
    HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    HGDIOBJ oldFont = nullptr;
    auto P = [&](int v) { return page_.Pt(v); };
    HGDIOBJ pen = GetStockObject(BLACK_PEN), brush = GetStockObject(NULL_BRUSH), font = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    bool clipped = false;
    RECT clip{};
    bool ok = true;
    for (const DrawCommand& c : d.commands) {
      const std::vector<int>& n = c.n;
      switch (c.op) {
        case DrawCommand::kPage:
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
          pen = CreatePen(PS_SOLID, P(n[0]), c.color);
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
          MoveToEx(dc_, P(n[0]), P(n[1]), nullptr);
          LineTo(dc_, P(n[2]), P(n[3]));
          break;
        case DrawCommand::kRect:
          Rectangle(dc_, P(n[0]), P(n[1]), P(n[2]), P(n[3]));
          break;
        case DrawCommand::kEllipse:
          Ellipse(dc_, P(n[0]), P(n[1]), P(n[2]), P(n[3]));
          break;
        case DrawCommand::kPolygon:
        case DrawCommand::kPolyline: {
          std::vector<POINT> pts;
          for (size_t i = 0; i + 1 < n.size(); i += 2) pts.push_back({P(n[i]), P(n[i + 1])});
          if (c.op == DrawCommand::kPolygon) Polygon(dc_, pts.data(), static_cast<int>(pts.size()));
          else Polyline(dc_, pts.data(), static_cast<int>(pts.size()));
          break;
        }
        case DrawCommand::kFont: {
          bool bold = std::find(n.begin() + 1, n.end(), -1) != n.end();
          bool italic = std::find(n.begin() + 1, n.end(), -2) != n.end();
          font = MakeFont(c.text.c_str(), P(n[0]), bold, italic);
          made.push_back(font);
          HGDIOBJ prev = SelectObject(dc_, font);
          if (!oldFont) oldFont = prev;
          break;
        }
        case DrawCommand::kTextColor:
          textColor = c.color;
          SetTextColor(dc_, c.color);
          break;
        case DrawCommand::kText:
          TextAt(dc_, P(n[0]), P(n[1]), Wide(c.text));
          break;
        case DrawCommand::kClip:
          clip = {P(n[0]), P(n[1]), P(n[2]), P(n[3])};
          clipped = true;
          SelectClipRgn(dc_, nullptr);
          IntersectClipRect(dc_, clip.left, clip.top, clip.right, clip.bottom);
          break;
        case DrawCommand::kNoClip:
          clipped = false;
          SelectClipRgn(dc_, nullptr);
          break;
        case DrawCommand::kPicture:
          DrawPicture(dc_, pictures[nextPicture++], P(n[0]), P(n[1]), P(n[2]) - P(n[0]), P(n[3]) - P(n[1]));
          break;
      }
      if (!ok) break;
    }
    SelectClipRgn(dc_, nullptr);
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
  Page page_{};
  int pages_ = 0;
};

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
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(wname.data()), &h, &defaults)) {
    *error = "cannot open printer \"" + name + "\" to set its datatype (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed ? needed : 1);
  bool ok = GetPrinterW(h, 2, buf.data(), needed, &needed);
  if (ok) {
    const auto* cur = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    PRINTER_INFO_2W info{};
    std::u16string type = kv::spl::kJournalDatatype;
    info.pDatatype = reinterpret_cast<LPWSTR>(type.data());
    info.Attributes = cur->Attributes;
    info.Priority = cur->Priority;
    ok = SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(&info), 0);
  }
  if (!ok) *error = "cannot set the datatype of printer \"" + name + "\" (error " + std::to_string(GetLastError()) + ")";
  ClosePrinter(h);
  return ok;
}

}  // namespace

std::vector<std::string> SpoolerMessages(const std::string& lines) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    std::vector<std::string> f;
    size_t b = at;
    for (size_t i = at; i <= end; ++i)
      if (i == end || lines[i] == '\t') {
        f.push_back(lines.substr(b, i - b));
        b = i + 1;
      }
    at = end + 1;
    if (f.size() < 3) continue;
    const std::string& code = f[2];
    const char* what = code == "21002"   ? "out of memory"
                       : code == "21003" ? "temporary file failure"
                       : code == "21004" ? "module, tag stream or replay failure"
                       : code == "21006" ? "output failure"
                                         : "failure";
    std::string from = f[1] == "NULL" ? "job control" : "job handler";
    out.push_back("message " + code + " (" + what + ") from the " + from);
  }
  return out;
}

bool EnsurePrinter(const Options& options, std::string* error, bool verbose) {
  HANDLE h = nullptr;
  std::string name = options.printer;
  if (OpenPrinterA(name.data(), &h, nullptr)) {
    ClosePrinter(h);
    return true;
  }
  if (!options.install) {
    *error = "no printer \"" + name + "\" in the root (and --no-install was given)";
    return false;
  }
  kv::install::Options io;
  io.packageDirs = options.packageDirs;
  if (io.packageDirs.empty())
    for (int i = 0; i < 2; ++i)
      if (!DefaultPackage(i).empty()) io.packageDirs.push_back(DefaultPackage(i));
  io.printerName = name;
  kv::install::Result r = kv::install::InstallPrinter(io);
  if (!r.ok) {
    *error = "installing the printer failed: " + r.error;
    return false;
  }
  if (!SetJournalDatatype(name, error)) return false;
  if (verbose) {
    std::fprintf(stderr, "kvprint: installed printer \"%s\" (driver \"%s\")\n", r.printerName.c_str(),
                 r.driverName.c_str());
    if (!r.missing.empty()) {
      std::string list;
      for (const std::string& f : r.missing) list += " " + f;
      std::fprintf(stderr, "kvprint: the package does not hold%s\n", list.c_str());
    }
  }
  return true;
}

bool PrintDocuments(const Options& options, JobReport* report, std::string* error, bool verbose) {
  *report = JobReport{};
  // Check every file before anything is spooled.
  for (const Document& d : options.documents)
    if (d.kind != DocKind::kSample) {
      std::ifstream in(d.path, std::ios::binary);
      if (!in) {
        *error = d.path + ": cannot open";
        return false;
      }
    }
  if (!EnsurePrinter(options, error, verbose)) return false;
  std::string name = options.printer;
  HANDLE printer = nullptr;
  if (!OpenPrinterA(name.data(), &printer, nullptr)) {
    *error = "cannot open printer \"" + name + "\" (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // The user's settings: the printer's stored devmode or its defaults, with
  // the options applied.
  tagKVDEVMODE dm{};
  if (!KVGetRegDevmode(printer, &dm) && !KVGetDefDevmode(&dm, printer)) {
    ClosePrinter(printer);
    *error = "the printer gives no default settings (are its model data files installed?)";
    return false;
  }
  tagUIInstanceInfo data{};
  if (!Get_DatFileLib(&dm, &data, printer, nullptr)) {
    ClosePrinter(printer);
    *error = "cannot read the printer's model data files";
    return false;
  }
  bool applied = ApplySettings(options.settings, &dm, &data, error);
  Free_DatFileLib(&dm, &data);
  if (!applied) {
    ClosePrinter(printer);
    return false;
  }
  std::vector<DWORD> before = kv::spl::JobIds(name);
  ClosePrinter(printer);

  std::u16string wname = Wide(name), wdriver = u"WINSPOOL";
  HDC dc = CreateDCW(reinterpret_cast<LPCWSTR>(wdriver.c_str()), reinterpret_cast<LPCWSTR>(wname.c_str()), nullptr,
                     KVPublic(&dm));
  if (!dc) {
    *error = "cannot make a device context for \"" + name + "\" (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  std::u16string title = Wide(options.title.empty() ? "kvprint" : options.title);
  DOCINFOW di{};
  di.cbSize = sizeof di;
  di.lpszDocName = reinterpret_cast<LPCWSTR>(title.c_str());
  if (StartDocW(dc, &di) <= 0) {
    *error = "StartDoc failed (error " + std::to_string(GetLastError()) + ")";
    DeleteDC(dc);
    return false;
  }
  if (verbose) std::fprintf(stderr, "kvprint: printing to \"%s\"\n", name.c_str());
  Job job(dc, verbose);
  bool ok = true;
  for (const Document& d : options.documents) {
    if (verbose && d.kind != DocKind::kSample) std::fprintf(stderr, "kvprint: %s\n", d.path.c_str());
    switch (d.kind) {
      case DocKind::kSample: ok = job.Sample(options.samplePages, error); break;
      case DocKind::kImage: ok = job.Image(d.path, error); break;
      case DocKind::kText: ok = job.Text(d.path, error); break;
      case DocKind::kDrawing: ok = job.DrawingFile(d.path, error); break;
    }
    if (!ok) break;
  }
  if (ok && EndDoc(dc) <= 0) {
    ok = false;
    *error = "EndDoc failed (error " + std::to_string(GetLastError()) + ")";
  }
  if (!ok) AbortDoc(dc);
  DeleteDC(dc);
  report->pages = job.pages();
  if (!ok) return false;
  for (DWORD id : kv::spl::JobIds(name))
    if (std::find(before.begin(), before.end(), id) == before.end()) report->jobId = id;
  if (verbose) std::fprintf(stderr, "kvprint: spooled %d page(s) as job %u\n", report->pages, report->jobId);
  kv::spl::JobData spooled;
  if (report->jobId && kv::spl::ReadJob(name, report->jobId, &spooled) &&
      spooled.datatype != kv::spl::kJournalDatatype) {
    // A RAW job would reach the port as journal records, unprinted.
    report->queueError = "job " + std::to_string(report->jobId) + " was spooled with the printer's datatype \"" +
                           std::string(spooled.datatype.begin(), spooled.datatype.end()) +
                           "\", not the journal datatype; it was left in the spooler";
    return true;
  }
  if (options.printQueue) {
    // The spooler side shows its failures through the message program,
    // which keeps them in the root's message log: what it adds while the
    // job prints is this job's.
    const std::string log = kv::RootPath() + "/kvmsg.log";
    std::string before, after;
    std::string ignored;
    ReadFile(log, &before, &ignored);
    kv::spl::PrintOptions dopt;
    std::string derr;
    int printed = kv::spl::PrintReadyJobs(name, dopt, &derr);
    ReadFile(log, &after, &ignored);
    report->queuePrinted = printed > 0 && derr.empty();
    report->queueError = derr;
    if (after.size() > before.size() && after.compare(0, before.size(), before) == 0) {
      report->messages = SpoolerMessages(after.substr(before.size()));
      if (!report->messages.empty()) report->queuePrinted = false;
    }
  }
  return true;
}

}  // namespace kv::print
