// A job control with the preview interface for the preview program's tests.
// It logs every call to fakejc.log in the root and answers from fakejc.cfg
// in the root, one setting a line:
//   pps <n1> <n2> ...   pages per sheet of the 1st, 2nd, ... handle (1)
//   initfail <k>        the k-th JCPInit returns NULL
//   mark <index> <path> what JCPGetWatermark answers (default: no mark)
//   progress <done> <total>  what JCPGetRenderProgress answers (none)
// Handles are numbered from 1 in the log; duplicates from 101.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <windows.h>

#include "contracts/jcentry.h"
#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"

// Stands in for a job control behind the JCP functions, giving fixed or configured answers and
// logging many of the calls. JCPInit makes a JcpFake on the heap and hands it out as an opaque
// JcpHandle pointer; later calls cast it back, and JCPFree deletes it. Settings, call counters and
// the running sheet number sit in one State shared by the handles, whose lock also covers the log.
// JCPAnalyzePage turns pages into sheet numbers that run on from one handle to the next.
struct JcpFake {
  int number;
  DWORD pagesPerSheet;
  // Pages taken for the sheet being filled; back to 0 when it completes.
  DWORD slots;
  DWORD sheets;
  DWORD sheetBase;  // sheets of the handles before this one
};

namespace {

struct State {
  std::mutex lock;
  bool loaded = false;
  std::vector<DWORD> pps;
  int initFail = 0;
  int inits = 0;
  int dups = 0;
  int16_t markIndex = -1;
  std::string markPath;
  DWORD progress[2] = {0, 0};
  DWORD sheetsSoFar = 0;
};

State& S() {
  static State s;
  return s;
}

// Opens, appends and closes for each line, so a test can read the log while the library stays
// loaded. If the file cannot be opened the line is dropped and the call goes on. Callers hold the
// State lock, which keeps the lines in call order.
void Log(const std::string& line) {
  std::string path = kv::RootPath() + "/fakejc.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

void Load(State& s) {
  if (s.loaded) return;
  // Set before the file is opened, so a missing file also counts as loaded and leaves the
  // defaults. Settings written later are not seen by this State.
  s.loaded = true;
  std::ifstream in(kv::RootPath() + "/fakejc.cfg");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key;
    l >> key;
    if (key == "pps") {
      DWORD v;
      while (l >> v) s.pps.push_back(v);
    } else if (key == "initfail") {
      l >> s.initFail;
    } else if (key == "mark") {
      l >> s.markIndex >> s.markPath;
    } else if (key == "progress") {
      l >> s.progress[0] >> s.progress[1];
    }
  }
}

JcpFake* F(JcpHandle* h) { return reinterpret_cast<JcpFake*>(h); }
std::string N(JcpHandle* h) { return h ? std::to_string(F(h)->number) : "null"; }

}  // namespace

extern "C" {

JcpHandle* JCPInit(const JcpModulePaths* paths) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  Load(s);
  // Failed calls are counted too: with "initfail 2" and "pps 1 2 4", the third call gives handle 3
  // with 4 pages per sheet.
  ++s.inits;
  Log("Init " + std::to_string(s.inits) + " " + (paths ? paths->path[0] : "null"));
  if (s.inits == s.initFail) return nullptr;
  // The base is fixed here, so the earlier handles must have completed their sheets by now for the
  // numbers to run on.
  auto* f = new JcpFake{s.inits, 1, 0, 0, s.sheetsSoFar};
  if (size_t(s.inits) <= s.pps.size()) f->pagesPerSheet = s.pps[size_t(s.inits) - 1];
  return reinterpret_cast<JcpHandle*>(f);
}

void JCPFree(JcpHandle* h) {
  std::lock_guard<std::mutex> g(S().lock);
  // The number is read from the handle, so the log comes before the delete. A null handle logs as
  // "null" and deletes nothing.
  Log("Free " + N(h));
  delete F(h);
}

BOOL JCPDuplicateHandle(JcpHandle* h, JcpHandle** copy) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!h || !copy) return FALSE;
  // The copy takes over the page and sheet counts as they stand, then counts by itself and needs
  // its own JCPFree.
  auto* f = new JcpFake(*F(h));
  f->number = 100 + ++s.dups;
  Log("Dup " + N(h) + " " + std::to_string(f->number));
  *copy = reinterpret_cast<JcpHandle*>(f);
  return TRUE;
}

DWORD JCPAnalyzePage(JcpHandle* h, LPCSTR path) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!h) {
    Log("Analyze null");
    return 0;
  }
  JcpFake* f = F(h);
  DWORD result = 0;
  // With 2 pages per sheet and a base of 3, four pages give 0, 4, 0, 5; 0 means the sheet is not
  // full yet. A setting of 0 acts like 1.
  if (++f->slots >= f->pagesPerSheet) {
    f->slots = 0;
    result = f->sheetBase + ++f->sheets;
    s.sheetsSoFar = result;
  }
  Log("Analyze " + N(h) + " " + (path ? (path[0] ? path : "\"\"") : "-") + " = " + std::to_string(result));
  return result;
}

BOOL JCPGetPageData(JcpHandle* h, DWORD sheet, LONG* record) {
  std::lock_guard<std::mutex> g(S().lock);
  Log("GetPageData " + N(h) + " " + std::to_string(sheet));
  if (!h || !record) return FALSE;
  const LONG words[6] = {4960, 7016, 100, 120, 100, 150};
  std::memset(record, 0, kJcpPageDataWords * sizeof(LONG));
  std::memcpy(record, words, sizeof(words));
  return TRUE;
}

BOOL JCPGetObjectCount(JcpHandle*, DWORD) { return 1; }
BOOL JCPGetObjectList(JcpHandle*, DWORD, DWORD* out) {
  if (out) *out = 1;
  return 1;
}
BOOL JCPGetObject(JcpHandle*, DWORD, DWORD, DWORD, DWORD) { return 1; }
BOOL JCPSetObject(JcpHandle*, DWORD, DWORD, DWORD) { return 1; }

BOOL JCPGetWatermark(JcpHandle* h, JcpWatermark* mark) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  Load(s);
  Log("GetWatermark " + N(h));
  if (!h || !mark) return FALSE;
  *mark = JcpWatermark{};
  mark->index = s.markIndex;
  std::strncpy(mark->path, s.markPath.c_str(), sizeof(mark->path) - 1);
  return TRUE;
}

BOOL JCPSetWatermark(JcpHandle* h, const JcpWatermark* m) {
  std::lock_guard<std::mutex> g(S().lock);
  // Checked before the log, so a refused call leaves no line, unlike in JCPSetPagePrint.
  if (!h || !m) return FALSE;
  Log("SetWatermark " + N(h) + " " + std::to_string(m->index) + " " + std::to_string(m->kind) + " " +
      std::to_string(m->type) + " " + (m->path[0] ? m->path : "-") + " " + std::to_string(m->color) + " " +
      std::to_string(m->density) + " " + std::to_string(m->position) + " " + std::to_string(m->size) + " " +
      std::to_string(m->offsetX) + " " + std::to_string(m->offsetY));
  return TRUE;
}

BOOL JCPGetPagePrint(JcpHandle*, DWORD, DWORD* print) {
  if (print) *print = 1;
  return TRUE;
}

BOOL JCPSetPagePrint(JcpHandle* h, DWORD sheet, DWORD print) {
  std::lock_guard<std::mutex> g(S().lock);
  Log("SetPagePrint " + N(h) + " " + std::to_string(sheet) + " " + std::to_string(print));
  return h != nullptr;
}

BOOL JCPRenderRect(JcpHandle* h, DWORD sheet, const JcpRenderTarget* target, DWORD, LONG l, LONG t, LONG r, LONG b,
                   float scale) {
  std::lock_guard<std::mutex> g(S().lock);
  Log("Render " + N(h) + " " + std::to_string(sheet) + " " + std::to_string(l) + "," + std::to_string(t) + "," +
      std::to_string(r) + "," + std::to_string(b) + " " + std::to_string(scale));
  // The size check must come before the fill: the first 52 bytes are left as they are and the
  // length is size - 52, so a size of 52 fills nothing.
  if (!h || !target || !target->bitmap || target->size < 52) return FALSE;
  std::memset(target->bitmap + 52, 0, target->size - 52);  // a black sheet
  return TRUE;
}

BOOL JCPRenderRectEx(JcpHandle* h, DWORD sheet, const JcpRenderTarget* target, DWORD unused, LONG l, LONG t, LONG r,
                     LONG b, float scale, DWORD whole) {
  {
    // The inner block releases the lock before JCPRenderRect takes it: std::mutex is not
    // recursive, and still holding it would deadlock. One call thus logs a RenderEx line and then
    // a Render line.
    std::lock_guard<std::mutex> g(S().lock);
    Log("RenderEx " + N(h) + " whole " + std::to_string(whole));
  }
  return JCPRenderRect(h, sheet, target, unused, l, t, r, b, scale);
}

void JCPCancelRender(JcpHandle* h) {
  std::lock_guard<std::mutex> g(S().lock);
  Log("Cancel " + N(h));
}

BOOL JCPGetRenderProgress(JcpHandle* h, DWORD* pair) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  Load(s);
  Log("Progress " + N(h));
  // A total of 0, the default, means there is no progress to report, and the pair is left alone.
  if (!h || !pair || !s.progress[1]) return FALSE;
  pair[0] = s.progress[0];
  pair[1] = s.progress[1];
  return TRUE;
}

}  // extern "C"

// Each function must have exactly the type its PFN_ counterpart declares, so a changed signature
// stops the build here instead of going wrong in a call through a pointer.
static_assert(std::is_same_v<decltype(&JCPInit), PFN_JCPInit>);
static_assert(std::is_same_v<decltype(&JCPFree), PFN_JCPFree>);
static_assert(std::is_same_v<decltype(&JCPDuplicateHandle), PFN_JCPDuplicateHandle>);
static_assert(std::is_same_v<decltype(&JCPAnalyzePage), PFN_JCPAnalyzePage>);
static_assert(std::is_same_v<decltype(&JCPGetPageData), PFN_JCPGetPageData>);
static_assert(std::is_same_v<decltype(&JCPGetObjectCount), PFN_JCPGetObjectCount>);
static_assert(std::is_same_v<decltype(&JCPGetObjectList), PFN_JCPGetObjectList>);
static_assert(std::is_same_v<decltype(&JCPGetObject), PFN_JCPGetObject>);
static_assert(std::is_same_v<decltype(&JCPSetObject), PFN_JCPSetObject>);
static_assert(std::is_same_v<decltype(&JCPGetWatermark), PFN_JCPGetWatermark>);
static_assert(std::is_same_v<decltype(&JCPSetWatermark), PFN_JCPSetWatermark>);
static_assert(std::is_same_v<decltype(&JCPGetPagePrint), PFN_JCPGetPagePrint>);
static_assert(std::is_same_v<decltype(&JCPSetPagePrint), PFN_JCPSetPagePrint>);
static_assert(std::is_same_v<decltype(&JCPRenderRect), PFN_JCPRenderRect>);
static_assert(std::is_same_v<decltype(&JCPRenderRectEx), PFN_JCPRenderRectEx>);
static_assert(std::is_same_v<decltype(&JCPCancelRender), PFN_JCPCancelRender>);
static_assert(std::is_same_v<decltype(&JCPGetRenderProgress), PFN_JCPGetRenderProgress>);

// The 17 entries match the 17 checks above; a function added to the interface needs a line in
// both.
KV_EXPORT_TABLE(KV_EXPORT_NAMED(JCPInit), KV_EXPORT_NAMED(JCPFree), KV_EXPORT_NAMED(JCPAnalyzePage),
                KV_EXPORT_NAMED(JCPGetPageData), KV_EXPORT_NAMED(JCPGetObjectCount),
                KV_EXPORT_NAMED(JCPGetObjectList), KV_EXPORT_NAMED(JCPGetObject), KV_EXPORT_NAMED(JCPSetObject),
                KV_EXPORT_NAMED(JCPGetWatermark), KV_EXPORT_NAMED(JCPSetWatermark),
                KV_EXPORT_NAMED(JCPGetPagePrint), KV_EXPORT_NAMED(JCPSetPagePrint), KV_EXPORT_NAMED(JCPRenderRect),
                KV_EXPORT_NAMED(JCPCancelRender), KV_EXPORT_NAMED(JCPGetRenderProgress),
                KV_EXPORT_NAMED(JCPDuplicateHandle), KV_EXPORT_NAMED(JCPRenderRectEx));
