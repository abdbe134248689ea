// Internals of the window system shared by its sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/kvuiscript.h"
#include "platform/user/kvuser.h"

namespace kv::ui {

struct ThreadQueue;

struct WndClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE inst = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};

// State of a built-in control; each control kind derives from it.
struct ControlState {
  virtual ~ControlState() = default;
};

// Dialog state kept beside the DWL slots.
struct DialogState {
  DLGPROC proc = nullptr;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  int templateId = 0;
  int defId = IDOK;
  HFONT font = nullptr;
  int baseX = 6;   // dialog base units of the dialog's font
  int baseY = 13;
};

struct Window {
  uint16_t index = 0;
  std::shared_ptr<WndClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;   // for child windows
  HWND owner = nullptr;    // for top-level windows
  std::vector<HWND> children;  // in z-order, top first
  RECT rect{};             // child: in the parent's client; top-level: screen
  RECT clientInset{};      // non-client borders and caption
  std::string text;
  UINT_PTR id = 0;
  HINSTANCE inst = nullptr;
  LONG_PTR userData = 0;
  std::vector<uint8_t> extra;
  std::shared_ptr<ThreadQueue> queue;
  std::atomic<bool> destroyed{false};
  bool dirty = false;  // guarded by the queue's mutex
  bool erase = false;
  bool unicode = false;  // created for a wide procedure (property pages)
  HFONT font = nullptr;
  std::unique_ptr<ControlState> ctl;
  std::unique_ptr<DialogState> dlg;
};

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  bool failed = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t due;
};

struct ThreadQueue {
  DWORD tid = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  std::vector<Timer> timers;
  std::vector<HWND> dirty;
  // Thread-owned state (only the owning thread touches these).
  HWND focus = nullptr;
  HWND capture = nullptr;
  HWND active = nullptr;
  std::deque<Script> scripts;
  MSG last{};
};

// Looks up a live window; null for a handle that is not (or no longer) one.
std::shared_ptr<Window> Get(HWND hwnd);
// The calling thread's queue (created on first use).
std::shared_ptr<ThreadQueue> MyQueue();
uint64_t NowMs();
HWND ToHwnd(uint16_t index);

// Control classes are registered on first use of the window system.
void RegisterControlClasses();
// Dialog window class name.
extern const char* const kDialogClass;

// Screen origin of a window's client area.
POINT ClientOrigin(HWND hwnd);
// The deepest window under a screen point (children of `top`, or `top`),
// honouring HTTRANSPARENT and disabled children as the mouse does.
HWND HitWindow(HWND top, POINT screen);

// Text conversions between the ANSI strings kept by windows and UTF-16.
std::string Narrow(LPCWSTR s);
std::u16string Widen(const std::string& s);

// Sends WM_COMMAND with a notification code to a control's parent.
void NotifyParent(HWND ctl, WORD code);

// Parsed dialog template.
struct TemplateControl {
  int id = 0;
  std::string cls;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};
struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  int pointSize = 8;
  std::string face = "MS Shell Dlg";
  std::vector<TemplateControl> controls;
};
bool ParseDialogTemplate(const std::string& text, DialogTemplate* out, std::string* error);
bool FindDialogTemplate(HINSTANCE module, LPCSTR name, DialogTemplate* out);
HWND CreateDialogFromTemplate(const DialogTemplate& t, int templateId, HINSTANCE inst,
                              HWND parent, DLGPROC proc, LPARAM param, bool modal);
INT_PTR RunModal(HWND dlg, HWND owner);

// GDI hooks used by painting (filled in by the drawing part).
HDC WindowDC(HWND hwnd);
void ReleaseWindowDC(HWND hwnd, HDC dc);

}  // namespace kv::ui
