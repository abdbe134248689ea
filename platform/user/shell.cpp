// Help and the file-open dialog: recorded and answered from queued answers.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/user/kvcommdlg.h"
#include "platform/user/wnd.h"

using namespace kv::ui;

namespace {
// The Windows calls below write what they were asked into this record, and the kv::ui functions at
// the end queue answers beforehand and take the records out afterwards. The mutex m guards every
// other field.
struct Recorder {
  std::mutex m;
  std::vector<HelpCall> help;
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> titles;
  // Set by GetOpenFileNameA and left at 0 by a cancel, so CommDlgExtendedError can tell a cancel
  // from a failure.
  DWORD lastError = 0;
};
Recorder& R() {
  // Allocated once and not deleted, so it stays usable while other statics are destroyed at exit.
  static Recorder* r = new Recorder;
  return *r;
}
}  // namespace

KVAPI BOOL WINAPI WinHelpA(HWND hwnd, LPCSTR file, UINT cmd, ULONG_PTR data) {
  HelpCall c{hwnd, file ? file : "", cmd, data, {}};
  if ((cmd == HELP_WM_HELP || cmd == HELP_CONTEXTMENU) && data) {
    // The table of {control, topic} pairs ends with {0, 0}.
    const DWORD* p = (const DWORD*)data;
    // The cap of 4096 pairs bounds the walk when no end pair turns up. A pair with a single zero,
    // such as {500, 0}, is still recorded.
    for (size_t i = 0; i < 4096 && (p[0] || p[1]); ++i, p += 2) {
      c.ids.push_back(p[0]);
      c.ids.push_back(p[1]);
    }
  }
  std::lock_guard<std::mutex> lk(R().m);
  R().help.push_back(std::move(c));
  return TRUE;
}

KVAPI BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn) {
  std::optional<std::string> answer;
  {
    std::lock_guard<std::mutex> lk(R().m);
    R().lastError = 0;
    if (!ofn || ofn->lStructSize < sizeof(OPENFILENAMEA) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
      R().lastError = 0xFFFF;  // bad structure
      return FALSE;
    }
    R().titles.push_back(ofn->lpstrTitle ? ofn->lpstrTitle : "");
    if (!R().answers.empty()) {
      // The answer is used up here, even when the size check below refuses the buffer.
      answer = R().answers.front();
      R().answers.pop_front();
    }
  }
  if (!answer) return FALSE;  // the user cancelled
  const std::string& path = *answer;
  if (path.size() + 1 > ofn->nMaxFile) {
    // Too small a buffer: the needed size goes into its first word.
    if (ofn->nMaxFile >= 2) *(WORD*)ofn->lpstrFile = (WORD)std::min<size_t>(path.size() + 1, 0xFFFF);
    std::lock_guard<std::mutex> lk(R().m);
    R().lastError = 0x3003;  // buffer too small
    return FALSE;
  }
  memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.find_last_of("\\/");
  size_t name = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  ofn->nFileOffset = (WORD)name;
  // A dot counts as an extension only after the name's first character. For C:\pics\logo.bmp the
  // offsets are 8 and 13; without an extension the offset is that of the terminating zero.
  ofn->nFileExtension = (WORD)(dot != std::string::npos && dot > name ? dot + 1 : path.size());
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::string t = path.substr(name);
    size_t n = std::min<size_t>(t.size(), ofn->nMaxFileTitle - 1);
    memcpy(ofn->lpstrFileTitle, t.data(), n);
    ofn->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}

KVAPI DWORD WINAPI CommDlgExtendedError(void) {
  std::lock_guard<std::mutex> lk(R().m);
  return R().lastError;
}

namespace kv::ui {

std::vector<HelpCall> TakeHelpCalls() {
  std::lock_guard<std::mutex> lk(R().m);
  std::vector<HelpCall> r;
  r.swap(R().help);
  return r;
}

// An empty optional queues a cancel, the same result as an empty queue.
void PushOpenFileAnswer(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lk(R().m);
  R().answers.push_back(std::move(path));
}

std::vector<std::string> TakeOpenFileTitles() {
  std::lock_guard<std::mutex> lk(R().m);
  std::vector<std::string> r;
  r.swap(R().titles);
  return r;
}

}  // namespace kv::ui
