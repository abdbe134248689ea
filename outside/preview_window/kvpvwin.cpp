// The preview window stand-in: shows nothing, logs its calls and messages to
// kvpvwin.log in the root and drives the preview program's callbacks from
// the script kvpvwin.cfg in the root (see README.md).
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "contracts/jcentry.h"
#include "outside/common/rootlog.h"
#include "outside/preview_window/previewfiles.h"
#include "platform/files/kvpath.h"
#include "platform/raster/kvraster.h"
#include "contracts/pvcallbacks.h"

namespace {

// Plays the part of a preview window for a host program: InitPreview resets the one Window record,
// reads the script and creates a window that stays hidden, and StartPreview then pumps messages
// until Close. WM_PREVIEW_SHEETS messages update the sheet count and drive either RunScript or,
// when there is no script, Headless, which renders the announced sheets and leaves a
// print-or-cancel question in files. LookForAnswer polls for the reply on a timer, and the
// decision goes back through PvSetAnswer. InitPreview has to come first; without its window
// StartPreview returns at once.
constexpr char kClass[] = "KvPreviewWindow";

// The callbacks pointer is borrowed and must outlive the run. set stays null until the script's
// newset, and the callbacks are given that null as it is; Close frees whatever set is current.
// asking is true while the question files are out and timer 1 looks for a reply.
struct Window {
  const PreviewCallbacks* callbacks = nullptr;
  HWND hwnd = nullptr;
  std::vector<std::string> script;
  size_t next = 0;
  DWORD sheets = 0;  // announced so far
  bool all = false;  // every sheet announced
  bool closed = false;
  PvHandleSet* set = nullptr;
  // Without a script: the window keeps a picture of each sheet and asks the
  // program that watches the job (previewfiles.h).
  bool headless = false;
  uint32_t job = 0;  // from the preview program's command line; 0 unknown
  kv::preview::Question question;
  bool asking = false;
};

// One record for the process, which the window procedure and both entry points reach without a
// handle; InitPreview assigns a fresh Window, so nothing carries over from an earlier run.
Window& W() {
  static Window w;
  return w;
}

void Log(const std::string& line) { kv::outside::LogCall("kvpvwin.log", line); }

// A file name inside the root (no folders, no parent steps).
bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

void Close(Window& w) {
  if (w.closed) return;
  // Set before the callback and DestroyWindow, so a nested or second Close does nothing.
  w.closed = true;
  if (w.set) {
    w.callbacks->PvFreeHandleSet(w.set);
    w.set = nullptr;
  }
  if (w.hwnd) DestroyWindow(w.hwnd);
  w.hwnd = nullptr;
  if (w.asking) kv::preview::RemoveQuestion(w.job);
  w.asking = false;
  PostQuitMessage(0);
}

std::string Words(const LONG* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " " + std::to_string(v[i]);
  return s;
}

// Renders a sheet into a 32-bit bitmap at scale/10000 of its page-data size
// (scale 0: at most kPictureSide pixels on the longer side) and writes it as
// a PNG file at `path` (none when empty). Logs the result.
constexpr LONG kPictureSide = 1200;

bool RenderSheet(Window& w, DWORD sheet, const std::string& path, LONG scale, bool ex, DWORD flag) {
  LONG data[PV_PAGEDATA_WORDS] = {};
  if (!w.callbacks->PvGetPageData(w.set, sheet, data) || data[0] <= 0 || data[1] <= 0 || scale < 0) {
    Log("render " + std::to_string(sheet) + " nodata");
    return false;
  }
  // Never enlarges: 4800 x 3000 gives 1200 * 10000 / 4800 = 2500 and a picture of 1200 x 750,
  // while 800 x 600 stays at 10000.
  if (scale == 0)
    scale = static_cast<LONG>(std::min<int64_t>(10000, int64_t{kPictureSide} * 10000 / std::max(data[0], data[1])));
  const LONG width = static_cast<LONG>(int64_t{data[0]} * scale / 10000);
  const LONG height = static_cast<LONG>(int64_t{data[1]} * scale / 10000);
  // The limit is 67,108,864 pixels, or 256 MiB of bitmap. The product is taken in 64 bits because
  // it can exceed a LONG.
  if (width <= 0 || height <= 0 || int64_t{width} * height > (64 << 20)) {
    Log("render " + std::to_string(sheet) + " toolarge");
    return false;
  }
  // 40 bytes of header and three 4-byte masks make the 52 in front of the pixels; rows of 32-bit
  // pixels need no padding.
  std::vector<BYTE> bitmap(52 + size_t(width) * height * 4, 0);
  const LONG header[3] = {40, width, -height};
  std::memcpy(bitmap.data(), header, sizeof(header));
  const WORD planes[2] = {1, 32};
  std::memcpy(bitmap.data() + 12, planes, sizeof(planes));
  const DWORD masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  std::memcpy(bitmap.data() + 40, masks, sizeof(masks));
  JcpRenderTarget target{bitmap.data(), static_cast<DWORD>(bitmap.size())};
  const BOOL ok = ex ? w.callbacks->PvRenderRectEx(w.set, sheet, 0, &target, 0, 0, data[0], data[1], scale, flag)
                     : w.callbacks->PvRenderRect(w.set, sheet, 0, &target, 0, 0, data[0], data[1], scale);
  size_t dark = 0;
  // A pixel is dark when its three colour bytes add up to less than 384; the fourth byte is
  // ignored. The buffer starts as zeros, so pixels the callback leaves unwritten count as dark.
  for (size_t i = 52; i + 4 <= bitmap.size(); i += 4)
    if (bitmap[i] + bitmap[i + 1] + bitmap[i + 2] < 3 * 128) ++dark;
  Log(std::string(ex ? "renderex " : "render ") + std::to_string(sheet) + " " + std::to_string(ok) + " " +
      std::to_string(width) + "x" + std::to_string(height) + " dark " + std::to_string(dark));
  if (!ok || path.empty()) return ok != 0;
  kv::raster::BitmapView view =
      kv::raster::MakeView(kv::raster::Format::Bgrx32, width, height, bitmap.data() + 52, width * 4, false);
  return kv::raster::WritePng(view, path);
}

// The script's render step: a picture in the root (a plain name).
void Render(Window& w, std::istringstream& in, bool ex) {
  DWORD sheet = 0;
  std::string file;
  // Stays at 10000 when the line ends after the file name, since a read at the end of the line
  // leaves the variable alone.
  LONG scale = 10000;
  DWORD flag = 0;
  in >> sheet >> file >> scale;
  if (ex) in >> flag;
  // RenderSheet takes 0 as a request to fit the picture, so a scripted 0 is refused here; a word
  // that is no number reads as 0 and ends here too.
  if (scale <= 0) {
    Log("render " + std::to_string(sheet) + " nodata");
    return;
  }
  // A name that fails PlainName becomes an empty path: the sheet is still rendered and logged, but
  // no file is written.
  RenderSheet(w, sheet, PlainName(file) ? kv::RootPath() + "/" + file : std::string(), scale, ex, flag);
}

// The job of the preview program's command line: its first field names the
// job's preview shared memory, KAVROPPEXESMNAME<job>.
uint32_t JobOfCommandLine() {
  const char* line = GetCommandLineA();
  const char* at = line ? std::strstr(line, "KAVROPPEXESMNAME") : nullptr;
  if (!at) return 0;
  at += std::strlen("KAVROPPEXESMNAME");
  unsigned long job = 0;
  for (int i = 0; i < 10 && *at >= '0' && *at <= '9'; ++i, ++at) job = job * 10 + unsigned(*at - '0');
  // A digit left after the ten read means the number is too long, and the job counts as unknown:
  // 42 gives 42, 12345678901 gives 0, and so does a name with no digits.
  return *at >= '0' && *at <= '9' ? 0 : static_cast<uint32_t>(job);
}

void Answer(Window& w, bool print, const std::string& why) {
  // The answer has to be given before Close, which frees the set it is given on.
  const LONG previous = w.callbacks->PvSetAnswer(w.set, print ? 1 : 0);
  Log(std::string("answer ") + (print ? "print " : "cancel ") + std::to_string(previous) + " (" + why + ")");
  if (w.asking) {
    KillTimer(w.hwnd, 1);
    kv::preview::RemoveQuestion(w.job);
    w.asking = false;
  }
  Close(w);
}

// Without a script: a picture of each sheet as it is announced, and once
// every sheet is, the question to the program that watches the job; with
// nobody watching, the job prints.
void Headless(Window& w) {
  if (w.closed || w.asking) return;
  if (!w.all) {
    // With an unknown job the path stays empty: the sheet is rendered for the log but no picture
    // is kept.
    const std::string path = w.job ? kv::preview::PicturePath(w.job, w.sheets) : std::string();
    if (!path.empty()) ::mkdir(kv::preview::PictureFolder().c_str(), 0700);
    w.question.sheets = w.sheets;
    // Only pictures that were written are listed, so the list can be shorter than the sheet count.
    if (RenderSheet(w, w.sheets, path, 0, false, 0) && !path.empty()) w.question.pictures.push_back(path);
    return;
  }
  if (!w.job || !kv::jobwindow::Watched(w.job)) {
    Answer(w, true, "nobody watches the job");
    return;
  }
  if (!kv::preview::WriteQuestion(w.job, w.question)) {
    Answer(w, true, "the question cannot be written");
    return;
  }
  Log("asked");
  w.asking = true;
  SetTimer(w.hwnd, 1, 100, nullptr);
}

// The watching program's answer, looked for on the timer.
void LookForAnswer(Window& w) {
  if (!w.asking || w.closed) return;
  // The reply is read before the watch is checked, so a program that answers and leaves at once
  // still has its answer used.
  const kv::preview::Reply r = kv::preview::ReadReply(w.job);
  if (r == kv::preview::Reply::kPrint) Answer(w, true, "the watching program");
  else if (r == kv::preview::Reply::kCancel) Answer(w, false, "the watching program");
  else if (!kv::jobwindow::Watched(w.job)) Answer(w, true, "the watching program is gone");
}

// Runs the script's next steps while their conditions hold.
void RunScript(Window& w) {
  while (!w.closed && w.next < w.script.size()) {
    std::istringstream in(w.script[w.next]);
    std::string op;
    in >> op;
    const PreviewCallbacks* c = w.callbacks;
    if (op == "wait") {
      std::string what;
      in >> what;
      // Returns without advancing next, so the same step is tried again at the next announcement:
      // "wait 3" holds at sheet 2 and passes at 3, or earlier once all sheets are announced.
      if (what == "all" ? !w.all : (!w.all && w.sheets < std::strtoul(what.c_str(), nullptr, 10))) return;
    } else if (op == "print" || op == "cancel") {
      LONG previous = c->PvSetAnswer(w.set, op == "print" ? 1 : 0);
      Log("answer " + op + " " + std::to_string(previous));
      ++w.next;
      Close(w);
      return;
    } else if (op == "answer") {
      LONG a = 0;
      in >> a;
      Log("answer " + std::to_string(a) + " " + std::to_string(c->PvSetAnswer(w.set, a)));
    } else if (op == "exit") {
      Log("exit");
      ++w.next;
      Close(w);
      return;
    } else if (op == "crash") {
      Log("crash");
      // Ends the whole process with status 3, with no Close and no destructors, so the host
      // program goes down too.
      std::_Exit(3);
    } else if (op == "pagedata") {
      DWORD sheet = 0;
      in >> sheet;
      LONG d[PV_PAGEDATA_WORDS] = {};
      BOOL ok = c->PvGetPageData(w.set, sheet, d);
      Log("pagedata " + std::to_string(sheet) + " " + std::to_string(ok) + Words(d, 6));
    } else if (op == "pagerect") {
      DWORD sheet = 0;
      in >> sheet;
      LONG r[PV_PAGERECT_WORDS] = {};
      BOOL ok = c->PvGetPageRect(w.set, sheet, 0, 0, r);
      Log("pagerect " + std::to_string(sheet) + " " + std::to_string(ok) + Words(r, PV_PAGERECT_WORDS));
    } else if (op == "driverdata" || op == "pagedriverdata") {
      DWORD sheet = 0;
      in >> sheet;
      BYTE d[PV_DRVDATA_SIZE] = {};
      BOOL ok = op == "driverdata" ? c->PvGetDriverData(w.set, d) : c->PvGetPageDriverData(w.set, sheet, d);
      LONG copies = 0, layout = 0;
      std::memcpy(&copies, d + 8, 4);
      std::memcpy(&layout, d + 16, 4);
      Log(op + (op == "driverdata" ? "" : " " + std::to_string(sheet)) + " " + std::to_string(ok) + " copies " +
          std::to_string(copies) + " layout " + std::to_string(layout));
    } else if (op == "setprint") {
      DWORD sheet = 0, v = 0;
      in >> sheet >> v;
      Log("setprint " + std::to_string(sheet) + " " + std::to_string(c->PvSetPagePrint(w.set, sheet, v)));
    } else if (op == "paths") {
      char p[PV_PATHS_SIZE] = {};
      BOOL ok = c->PvGetPaths(w.set, p);
      Log("paths " + std::to_string(ok) + " " + std::string(p) + "|" + std::string(p + MAX_PATH) + "|" +
          std::string(p + 2 * MAX_PATH) + "|" + std::string(p + 3 * MAX_PATH));
    } else if (op == "render") {
      Render(w, in, false);
    } else if (op == "renderex") {
      Render(w, in, true);
    } else if (op == "newset") {
      if (w.set) c->PvFreeHandleSet(w.set);
      // Cleared first, so a create that writes nothing leaves null and not the freed set.
      w.set = nullptr;
      Log("newset " + std::to_string(c->PvCreateHandleSet(nullptr, &w.set)));
    } else if (op == "freeset") {
      Log("freeset " + std::to_string(c->PvFreeHandleSet(w.set)));
      w.set = nullptr;
    } else if (op == "cancelrender") {
      c->PvCancelRender(w.set);
      Log("cancelrender");
    } else if (op == "isrendering") {
      DWORD p[2] = {};
      Log("isrendering " + std::to_string(c->PvIsRendering(w.set, p)));
    } else if (op == "objects") {
      DWORD sheet = 0, count = 9, list = 0;
      in >> sheet;
      LONG n = c->PvGetObjectCount(w.set, sheet);
      BOOL ok = c->PvGetObjectList(w.set, sheet, &count, &list);
      Log("objects " + std::to_string(sheet) + " " + std::to_string(n) + " " + std::to_string(ok) + " " +
          std::to_string(count) + " " + std::to_string(list));
    } else if (!op.empty() && op[0] != '#') {
      // An unknown word is logged and passed over; empty lines and lines starting with # are
      // passed over silently.
      Log("unknown " + op);
    }
    ++w.next;
  }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window& w = W();
  if (msg == WM_PREVIEW_SHEETS) {
    if (static_cast<DWORD>(wp) == PREVIEW_SHEETS_ALL) {
      w.all = true;
      Log("sheets all");
    } else {
      // The window counts on the numbers rising by one.
      if (static_cast<DWORD>(wp) != w.sheets + 1) Log("sheets out of order");
      w.sheets = static_cast<DWORD>(wp);
      Log("sheets " + std::to_string(w.sheets));
    }
    if (w.headless) Headless(w);
    else RunScript(w);
    return 0;
  }
  if (msg == WM_TIMER) {
    LookForAnswer(w);
    return 0;
  }
  if (msg == WM_PREVIEW_CLOSE) {
    Log("close");
    Close(w);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

extern "C" DWORD GetDLLVersion(void) {
  Log("GetDLLVersion");
  return 0x0100;
}

extern "C" HWND InitPreview(DWORD zero, const PreviewCallbacks* callbacks, LONG watermarkSupport) {
  Window& w = W();
  w = Window{};
  Log("InitPreview " + std::to_string(zero) + " " + std::to_string(watermarkSupport));
  std::istringstream in(kv::outside::ReadRootFile("kvpvwin.cfg"));
  std::string line;
  while (std::getline(in, line)) w.script.push_back(line);
  // A script whose first line is "nowindow" plays a failed start. hwnd is still null here, so a
  // later StartPreview returns at once.
  if (!callbacks || (!w.script.empty() && w.script[0] == "nowindow")) return nullptr;
  w.callbacks = callbacks;
  w.headless = w.script.empty();
  if (w.headless) w.job = JobOfCommandLine();
  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  // Created without WS_VISIBLE and not shown later: the window exists to receive messages.
  w.hwnd = CreateWindowExA(0, kClass, "Preview", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                           nullptr);
  return w.hwnd;
}

extern "C" void StartPreview(void) {
  Window& w = W();
  Log("StartPreview");
  if (!w.hwnd) return;
  // Steps before the first unmet wait run now, ahead of any announcement; a run without a script
  // has none and goes straight to the messages.
  RunScript(w);
  MSG m;
  while (!w.closed && GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  UnregisterClassA(kClass, nullptr);
  Log("StartPreview end");
}
