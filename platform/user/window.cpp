// Window table, classes, window state and geometry.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "platform/base/kvtime.h"
#include "platform/gdi/kvgdi_control.h"
#include "platform/user/wnd.h"

namespace kv::ui {
namespace {

// Handles are small numbers: a slider reports its handle in 16 bits.
constexpr size_t kMaxWindows = 0xFFFF;

// State shared by the threads of the process. A handle is the index of its slot, slot 0 staying
// empty because it would be the null handle. The mutex is recursive because code that holds it
// calls Get, which locks it again. Slots hold shared pointers, so a caller that looked a window up
// can go on using the object after the slot is cleared.
struct Table {
  std::recursive_mutex m;
  std::vector<std::shared_ptr<Window>> windows = std::vector<std::shared_ptr<Window>>(kMaxWindows + 1);
  std::deque<uint16_t> freeList;  // freed handles are reused last
  // Wraps to 0 after 0xFFFF, which CreateWindowExA reads as "no fresh handles left".
  uint16_t next = 1;
  std::map<std::string, std::shared_ptr<WndClass>> classes;  // key: lower-case name
  ATOM nextAtom = 0xC000;
};

Table& T() {
  // Not deleted at exit, so the cleanup of a thread's queue can still lock it during shutdown.
  static Table* t = new Table;
  return *t;
}

std::string Lower(const std::string& s) {
  std::string r = s;
  // Folds ASCII letters alone, independent of locale; FindClass folds the same way, and the two
  // must agree or lookups miss.
  for (char& c : r) c = (char)((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return r;
}

// The desktop: the parent of every top-level window's coordinates.
constexpr int kScreenW = 1280;
constexpr int kScreenH = 1024;

// Ties a thread's queue to the thread's life: the destructor runs at thread exit and cleans up
// after it.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder();
};

void FailPending(const std::shared_ptr<ThreadQueue>& q, HWND only);

QueueHolder::~QueueHolder() {
  // The thread never asked for a queue, so it cannot own windows or have sends waiting.
  if (!q) return;
  {
    std::lock_guard<std::mutex> lk(q->m);
    // Marked dead before the pending sends are failed. In the reverse order, a sender that tests
    // this flag under the lock could still add a message after the sweep and wait for a thread
    // that is gone.
    q->alive = false;
  }
  FailPending(q, nullptr);
  // Windows of a thread die with it.
  std::vector<std::shared_ptr<Window>> mine;
  {
    std::lock_guard<std::recursive_mutex> lk(T().m);
    for (auto& w : T().windows)
      if (w && w->queue == q) mine.push_back(w);
    // No WM_DESTROY goes out here, as the thread can no longer run window procedures. The copies
    // in mine keep the objects alive until the table lock is released.
    for (auto& w : mine) {
      w->destroyed = true;
      T().windows[w->index].reset();
      T().freeList.push_back(w->index);
    }
  }
}

thread_local QueueHolder tQueue;

// Ends waiting sends with a failure, for one window or, when only is null, for the whole queue. It
// works in two passes: entries are taken out under this queue's lock, and then the senders are
// woken under their own locks. Two queue locks are thus not held together, so threads that send to
// each other cannot deadlock here.
void FailPending(const std::shared_ptr<ThreadQueue>& q, HWND only) {
  std::vector<std::shared_ptr<SentMessage>> failed;
  {
    std::lock_guard<std::mutex> lk(q->m);
    for (auto it = q->sent.begin(); it != q->sent.end();) {
      if (!only || (*it)->hwnd == only) {
        failed.push_back(*it);
        it = q->sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : failed) {
    std::lock_guard<std::mutex> lk(s->sender->m);
    // Both flags change under the lock that goes with the sender's condition variable, so the
    // wake-up cannot be missed and done is not seen without failed.
    s->failed = true;
    s->done = true;
    s->sender->cv.notify_all();
  }
}

}  // namespace

const char* const kDialogClass = "#32770";

uint64_t NowMs() { return GetTickCount64(); }

HWND ToHwnd(uint16_t index) { return (HWND)(uintptr_t)index; }

// Creates the queue on the first call of a thread and returns the same one afterwards. Windows
// share ownership of it, so it can outlive the thread.
std::shared_ptr<ThreadQueue> MyQueue() {
  if (!tQueue.q) {
    tQueue.q = std::make_shared<ThreadQueue>();
    tQueue.q->tid = (DWORD)syscall(SYS_gettid);
  }
  return tQueue.q;
}

// Turns a handle into a window, or into an empty pointer when it is null, above 0xFFFF, unused or
// destroyed. The result keeps the object alive but not the window: after sending a message, check
// again, since the handler may have destroyed it. An old handle can name a different window once
// its number is reused.
std::shared_ptr<Window> Get(HWND hwnd) {
  uintptr_t i = (uintptr_t)hwnd;
  if (i == 0 || i > kMaxWindows) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(T().m);
  auto w = T().windows[i];
  if (w && w->destroyed) return nullptr;
  return w;
}

std::string Narrow(LPCWSTR s) {
  std::string r;
  if (!s) return r;
  // Units up to 255 keep their value as one byte and others turn into '?', so a surrogate pair
  // becomes two question marks.
  for (; *s; ++s) r.push_back(*s < 256 ? (char)*s : '?');
  return r;
}

std::u16string Widen(const std::string& s) {
  std::u16string r;
  // The unsigned loop variable matters: byte 0xE9 must become 0x00E9, and a signed char would
  // extend to 0xFFE9.
  for (unsigned char c : s) r.push_back((char16_t)c);
  return r;
}

// Screen position of the client area's corner, summed over the window and its parents. A child at
// (10, 20) without a border, in a captioned window at (100, 50), gives (100 + 3 + 10, 50 + 21 +
// 20) = (113, 91). Owners add nothing, and an invalid handle gives (0, 0).
POINT ClientOrigin(HWND hwnd) {
  POINT p{0, 0};
  for (auto w = Get(hwnd); w; w = Get(w->parent)) {
    p.x += w->rect.left + w->clientInset.left;
    p.y += w->rect.top + w->clientInset.top;
    if (!w->parent) break;
  }
  return p;
}

void NotifyParent(HWND ctl, WORD code) {
  auto w = Get(ctl);
  if (!w || !w->parent) return;
  // Low word the control id, high word the code. The send is synchronous, so the parent may have
  // destroyed the control by the time this returns.
  SendMessageA(w->parent, WM_COMMAND, MAKEWPARAM((WORD)w->id, code), (LPARAM)ctl);
}

}  // namespace kv::ui

using namespace kv::ui;

namespace {

std::shared_ptr<WndClass> FindClass(const char* name) {
  // Names given as small integers, meaning atoms, are not looked up, so the atom from registration
  // cannot be used to create a window.
  if (!name || IS_INTRESOURCE(name)) return nullptr;
  std::string key;
  for (const char* p = name; *p; ++p) key.push_back((char)((*p >= 'A' && *p <= 'Z') ? *p + 32 : *p));
  std::lock_guard<std::recursive_mutex> lk(T().m);
  auto it = T().classes.find(key);
  return it == T().classes.end() ? nullptr : it->second;
}

ATOM AddClass(const WndClass& c) {
  if (!c.proc || c.name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held over both the check and the insertion, so two threads cannot register the same name.
  std::lock_guard<std::recursive_mutex> lk(T().m);
  std::string key = Lower(c.name);
  if (T().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  T().classes[key] = std::make_shared<WndClass>(c);
  return T().nextAtom++;
}

// Set while this thread registers the built-in classes. If that work comes back through
// RegisterClassA, EnsureControls must return early, because entering call_once again on the same
// flag would deadlock.
thread_local bool tRegistering = false;

bool EnsureControls() {
  if (tRegistering) return true;
  static std::once_flag once;
  std::call_once(once, [] {
    tRegistering = true;
    RegisterControlClasses();
    tRegistering = false;
  });
  return true;
}

}  // namespace

KVAPI ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  // Runs first so that the built-in names are already taken; a caller reusing one gets the
  // duplicate error.
  EnsureControls();
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WndClass c;
  c.name = wc->lpszClassName;
  c.style = wc->style;
  c.proc = wc->lpfnWndProc;
  c.clsExtra = wc->cbClsExtra;
  // A negative count becomes 0, since CreateWindowExA casts it to size_t and -1 would turn into a
  // huge allocation.
  c.wndExtra = std::max(0, wc->cbWndExtra);
  c.inst = wc->hInstance;
  c.cursor = wc->hCursor;
  c.background = wc->hbrBackground;
  return AddClass(c);
}

KVAPI ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Filled by position, so the order must match WNDCLASSA. The small icon has no place there and
  // is dropped.
  WNDCLASSA a{wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
              wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName};
  return RegisterClassA(&a);
}

KVAPI BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
  if (!name || IS_INTRESOURCE(name)) return FALSE;
  std::lock_guard<std::recursive_mutex> lk(T().m);
  std::string key = Lower(name);
  auto it = T().classes.find(key);
  if (it == T().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Looks through the whole table for a live window of this class, comparing the class object and
  // not its name.
  for (auto& w : T().windows)
    if (w && !w->destroyed && w->cls == it->second) {
      SetLastError(ERROR_ACCESS_DENIED);  // class still has windows
      return FALSE;
    }
  T().classes.erase(it);
  return TRUE;
}

KVAPI BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR name, LPWNDCLASSA out) {
  EnsureControls();
  auto c = FindClass(name);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = WNDCLASSA{c->style, c->proc, c->clsExtra, c->wndExtra, c->inst, nullptr,
                   c->cursor, c->background, nullptr, name};
  return TRUE;
}

namespace {

// Non-client insets of a window from its styles.
RECT InsetsFor(DWORD style, DWORD exStyle) {
  RECT r{0, 0, 0, 0};
  // For a child, a client edge replaces the thin border and is not added to it: both together give
  // 2, not 3.
  if (style & WS_CHILD) {
    if (style & WS_BORDER) r = {1, 1, 1, 1};
    if (exStyle & WS_EX_CLIENTEDGE) r = {2, 2, 2, 2};
    return r;
  }
  // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so the full mask is compared; one
  // bit alone means a plain frame. A captioned 300 x 200 window keeps a client area of 294 x 176,
  // as 3 + 18 go at the top and 3 on the other sides.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    r = {3, 3 + 18, 3, 3};
  } else if (style & (WS_BORDER | WS_DLGFRAME)) {
    r = {3, 3, 3, 3};
  }
  return r;
}

}  // namespace

// Builds the window privately, puts it in the table, and then lets its procedure accept or refuse
// it through WM_NCCREATE and WM_CREATE. The handle is therefore valid inside those handlers. No
// WM_SIZE or WM_SHOWWINDOW is sent from here; a visible window is just marked for painting.
KVAPI HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName,
                                  DWORD style, int x, int y, int cx, int cy, HWND parent,
                                  HMENU menu, HINSTANCE inst, LPVOID param) {
  EnsureControls();
  auto cls = FindClass(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  if ((style & WS_CHILD) && !Get(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (parent && !Get(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->proc = cls->proc;
  w->style = style;
  w->exStyle = exStyle;
  // The child style decides what the arguments mean: parent and id for a child, owner for a
  // top-level window, whose rectangle is then in screen coordinates.
  if (style & WS_CHILD) {
    w->parent = parent;
    w->id = (UINT_PTR)menu;
  } else {
    w->owner = parent;
  }
  // A default x also discards y, and a default width also discards the height.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (cx == CW_USEDEFAULT) cx = cy = 0;
  w->rect = {x, y, x + std::max(0, cx), y + std::max(0, cy)};
  w->clientInset = InsetsFor(style, exStyle);
  w->text = windowName && !IS_INTRESOURCE(windowName) ? windowName : "";
  w->inst = inst;
  w->extra.assign((size_t)cls->wndExtra, 0);
  // The creating thread becomes the owner, and DestroyWindow refuses other threads.
  w->queue = MyQueue();
  uint16_t idx = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(T().m);
    Table& t = T();
    // Fresh numbers are used up first. After that, the handle freed longest ago is taken, which
    // keeps stale handles from matching a new window for as long as possible.
    if (t.next <= kMaxWindows && t.next != 0) {
      idx = t.next++;
    } else if (!t.freeList.empty()) {
      idx = t.freeList.front();
      t.freeList.pop_front();
    }
    if (idx == 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    w->index = idx;
    t.windows[idx] = w;
    // New children go to the end of the list, which is the bottom of the z-order: index 0 is the
    // top.
    if (auto p = w->parent ? t.windows[(uintptr_t)w->parent] : nullptr) p->children.push_back(ToHwnd(idx));
  }
  HWND h = ToHwnd(idx);
  // The structure lists height before width and y before x. Default positions have already become
  // 0 here, while negative sizes are passed on as given.
  CREATESTRUCTA cs{param, inst, menu, parent, cy, cx, y, x, (LONG)style, windowName, className, exStyle};
  // A zero from WM_NCCREATE skips WM_CREATE, which in turn refuses with -1 alone.
  if (!SendMessageA(h, WM_NCCREATE, 0, (LPARAM)&cs) || SendMessageA(h, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(h);
    // Set after DestroyWindow, which may change the last error itself.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A creation handler may have destroyed the window while still reporting success.
  if (!IsWindow(h)) return nullptr;
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, (WORD)w->id), (LPARAM)h);
  if (style & WS_VISIBLE) InvalidateRect(h, nullptr, TRUE);
  return h;
}

// Takes a window down together with its owned windows and children. Handlers run first, while the
// handle still works; the queue is purged next, and the slot is freed last. Only the thread that
// owns the window may do this.
KVAPI BOOL WINAPI DestroyWindow(HWND hwnd) {
  auto w = Get(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->queue != MyQueue()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Owned top-level windows go first, then the window itself, then children.
  std::vector<HWND> owned;
  {
    // Handles are collected under the lock and destroyed after it is released, because destruction
    // runs handlers that may wait on other threads.
    std::lock_guard<std::recursive_mutex> lk(T().m);
    for (auto& o : T().windows)
      if (o && !o->destroyed && o->owner == hwnd) owned.push_back(ToHwnd(o->index));
  }
  for (HWND o : owned) DestroyWindow(o);
  if (w->style & WS_VISIBLE) w->style &= ~WS_VISIBLE;
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  // A copy, because each destroyed child removes itself from w->children.
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) DestroyWindow(c);
  SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
  // Timers and pending sends die with the window.
  {
    // Without this purge, a leftover timer, paint or posted message could reach a later window
    // that gets the same handle. Messages posted to the thread with a null handle stay.
    auto q = w->queue;
    std::lock_guard<std::mutex> lk(q->m);
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                   [&](const Timer& t) { return t.hwnd == hwnd; }),
                    q->timers.end());
    q->dirty.erase(std::remove(q->dirty.begin(), q->dirty.end(), hwnd), q->dirty.end());
    for (auto it = q->posted.begin(); it != q->posted.end();)
      it = it->hwnd == hwnd ? q->posted.erase(it) : it + 1;
  }
  // Outside the block above, since FailPending locks the same non-recursive mutex.
  FailPending(w->queue, hwnd);
  if (!w->parent) kv::gdi::ForgetSurface(hwnd);
  auto q = MyQueue();
  // Cleared silently: no WM_KILLFOCUS is sent, as the window has had its last message.
  if (q->focus == hwnd) q->focus = nullptr;
  if (q->capture == hwnd) q->capture = nullptr;
  if (q->active == hwnd) q->active = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lk(T().m);
    // Tells code that still holds the object that the window is gone. The local w keeps the memory
    // valid until this function returns.
    w->destroyed = true;
    if (auto p = w->parent ? T().windows[(uintptr_t)w->parent] : nullptr)
      p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
    T().windows[w->index].reset();
    T().freeList.push_back(w->index);
  }
  return TRUE;
}

KVAPI BOOL WINAPI IsWindow(HWND hwnd) { return Get(hwnd) != nullptr; }

KVAPI BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
  if (!parent) return FALSE;
  // Climbs the parent links, so a descendant at any depth counts. A window is not its own child,
  // and an owner is not a parent.
  for (auto w = Get(hwnd); w && w->parent; w = Get(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

KVAPI HWND WINAPI GetParent(HWND hwnd) {
  auto w = Get(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // An owned popup has no parent, so its owner is reported.
  return w->parent ? w->parent : w->owner;
}

KVAPI HWND WINAPI SetParent(HWND child, HWND newParent) {
  auto w = Get(child);
  if (!w) return nullptr;
  HWND old = w->parent;
  std::lock_guard<std::recursive_mutex> lk(T().m);
  if (auto p = Get(old)) p->children.erase(std::remove(p->children.begin(), p->children.end(), child), p->children.end());
  w->parent = newParent;
  // The window joins the bottom of the new parent's z-order. A null parent makes it top-level in
  // the coordinate sums, though its style bits are left alone.
  if (auto p = Get(newParent)) p->children.push_back(child);
  return old;
}

// Null stands for the screen here, as it does in MapWindowPoints.
KVAPI HWND WINAPI GetDesktopWindow(void) { return nullptr; }

KVAPI BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp) {
  if (!fn || !Get(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Depth first, every descendant; the callback's 0 stops the whole walk.
  std::vector<HWND> order;
  // Takes a snapshot of the tree before the first callback, so a callback may create or destroy
  // windows without upsetting the walk. Those destroyed meanwhile are skipped below. std::function
  // lets the lambda call itself.
  std::function<void(HWND)> collect = [&](HWND h) {
    auto x = Get(h);
    if (!x) return;
    for (HWND c : x->children) {
      order.push_back(c);
      collect(c);
    }
  };
  collect(parent);
  for (HWND c : order) {
    if (!IsWindow(c)) continue;
    if (!fn(c, lp)) return FALSE;
  }
  return TRUE;
}

KVAPI int WINAPI GetClassNameA(HWND hwnd, LPSTR out, int max) {
  auto w = Get(hwnd);
  if (!w || !out || max <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // One place is kept for the terminator: a buffer of 4 receives three characters, and a buffer of
  // 1 an empty string.
  size_t n = std::min((size_t)max - 1, w->cls->name.size());
  memcpy(out, w->cls->name.data(), n);
  out[n] = 0;
  return (int)n;
}

namespace {
// Offsets of the extra bytes; dialog slots are pointer-sized.
bool ExtraSlot(Window& w, int index, size_t size, uint8_t** at) {
  if (index < 0) return false;
  // The dialog paths of the callers copy 8 bytes even for a 32-bit access, so the bounds check has
  // to cover 8.
  if (w.dlg && (index == DWLP_MSGRESULT || index == DWLP_DLGPROC || index == DWLP_USER)) size = 8;
  // With 16 extra bytes, offset 12 is accepted for a 4-byte value but not for an 8-byte one, which
  // would end at 20.
  if ((size_t)index + size > w.extra.size()) return false;
  *at = w.extra.data() + index;
  return true;
}

// Negative indexes name window fields and are served by the switch; others are offsets into the
// extra bytes. A 0 may be a stored value or a failure, and the last error is not reset on success.
LONG_PTR GetLongImpl(HWND hwnd, int index, size_t size) {
  auto w = Get(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE: return (LONG_PTR)w->inst;
    case GWLP_HWNDPARENT: return (LONG_PTR)(w->parent ? w->parent : w->owner);
    case GWL_STYLE: return (LONG)w->style;
    case GWL_EXSTYLE: return (LONG)w->exStyle;
    case GWLP_USERDATA: return size == 4 ? (LONG)w->userData : w->userData;
    case GWLP_ID: return (LONG_PTR)w->id;
  }
  uint8_t* at;
  if (!ExtraSlot(*w, index, size, &at)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int64_t v = 0;
  // In a dialog, the aligned offsets up to DWLP_USER are whole 8-byte slots, whichever accessor is
  // used.
  if (w->dlg && index <= DWLP_USER && index % 8 == 0) {
    memcpy(&v, at, 8);
    // The live procedure is kept in the dialog record, so that is returned and not the bytes.
    if (index == DWLP_DLGPROC) return (LONG_PTR)w->dlg->proc;
    return size == 4 ? (LONG)v : (LONG_PTR)v;
  }
  if (size == 4) {
    int32_t v32;
    // Copied bytewise because the caller may choose an unaligned offset.
    memcpy(&v32, at, 4);
    return v32;
  }
  memcpy(&v, at, 8);
  return (LONG_PTR)v;
}

LONG_PTR SetLongImpl(HWND hwnd, int index, LONG_PTR value, size_t size) {
  auto w = Get(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Read before anything changes, since each successful path returns the previous value.
  LONG_PTR old = GetLongImpl(hwnd, index, size);
  switch (index) {
    case GWLP_WNDPROC: w->proc = (WNDPROC)value; return old;
    case GWLP_HINSTANCE: w->inst = (HINSTANCE)value; return old;
    // Just the bits change: no message is sent and nothing is repainted.
    case GWL_STYLE: w->style = (DWORD)value; return old;
    case GWL_EXSTYLE: w->exStyle = (DWORD)value; return old;
    case GWLP_USERDATA: w->userData = value; return old;
    case GWLP_ID: w->id = (UINT_PTR)value; return old;
    case GWLP_HWNDPARENT:
      // Ignored for a child; moving it takes SetParent, which also updates the children lists.
      if (!w->parent) w->owner = (HWND)value;
      return old;
  }
  uint8_t* at;
  if (!ExtraSlot(*w, index, size, &at)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (w->dlg && index <= DWLP_USER && index % 8 == 0) {
    // A 32-bit value is sign-extended to fill the slot, so -5 reads back as -5 at either width.
    int64_t v = size == 4 ? (int64_t)(int32_t)value : (int64_t)value;
    if (index == DWLP_DLGPROC) w->dlg->proc = (DLGPROC)value;
    memcpy(at, &v, 8);
    return old;
  }
  if (size == 4) {
    // Writes four bytes and leaves the next four alone, so two 32-bit values can sit side by side.
    int32_t v32 = (int32_t)value;
    memcpy(at, &v32, 4);
  } else {
    int64_t v = value;
    memcpy(at, &v, 8);
  }
  return old;
}
}  // namespace

// The 32-bit forms cut pointers to their low half; procedures and other pointers need the LongPtr
// forms.
KVAPI LONG WINAPI GetWindowLongA(HWND h, int i) { return (LONG)GetLongImpl(h, i, 4); }
KVAPI LONG WINAPI SetWindowLongA(HWND h, int i, LONG v) { return (LONG)SetLongImpl(h, i, v, 4); }
KVAPI LONG_PTR WINAPI GetWindowLongPtrA(HWND h, int i) { return GetLongImpl(h, i, 8); }
KVAPI LONG_PTR WINAPI SetWindowLongPtrA(HWND h, int i, LONG_PTR v) { return SetLongImpl(h, i, v, 8); }

KVAPI BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR s) {
  if (!Get(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Goes through the window procedure, so a control can react to its text or store it in its own
  // way. Null is sent as an empty string.
  return (BOOL)SendMessageA(hwnd, WM_SETTEXT, 0, (LPARAM)(s ? s : ""));
}

KVAPI BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR s) {
  std::string a = Narrow(s);
  return SetWindowTextA(hwnd, a.c_str());
}

KVAPI int WINAPI GetWindowTextA(HWND hwnd, LPSTR out, int max) {
  if (!Get(hwnd) || !out || max <= 0) return 0;
  return (int)SendMessageA(hwnd, WM_GETTEXT, (WPARAM)max, (LPARAM)out);
}

KVAPI int WINAPI GetWindowTextW(HWND hwnd, LPWSTR out, int max) {
  if (!Get(hwnd) || !out || max <= 0) return 0;
  // Fetches the whole narrow text first and shortens it after widening. A byte becomes one 16-bit
  // unit, so the lengths agree.
  int len = (int)SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::string a((size_t)len + 1, '\0');
  SendMessageA(hwnd, WM_GETTEXT, (WPARAM)len + 1, (LPARAM)a.data());
  a.resize(strlen(a.c_str()));
  std::u16string wide = Widen(a);
  size_t n = std::min((size_t)max - 1, wide.size());
  memcpy(out, wide.data(), n * 2);
  out[n] = 0;
  return (int)n;
}

KVAPI int WINAPI GetWindowTextLengthA(HWND hwnd) {
  if (!Get(hwnd)) return 0;
  return (int)SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0);
}

KVAPI BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT r) {
  auto w = Get(hwnd);
  if (!w || !r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT o{0, 0};
  // A child's rectangle is stored relative to its parent's client area; a top-level one is already
  // in screen coordinates.
  if (w->parent) o = ClientOrigin(w->parent);
  *r = {w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
  return TRUE;
}

KVAPI BOOL WINAPI GetClientRect(HWND hwnd, LPRECT r) {
  auto w = Get(hwnd);
  if (!w || !r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A captioned window 4 wide would come to 4 - 6 = -2, hence the clamp to 0 below.
  LONG cx = w->rect.right - w->rect.left - w->clientInset.left - w->clientInset.right;
  LONG cy = w->rect.bottom - w->rect.top - w->clientInset.top - w->clientInset.bottom;
  *r = {0, 0, std::max<LONG>(0, cx), std::max<LONG>(0, cy)};
  return TRUE;
}

KVAPI BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
  if (!Get(hwnd) || !p) return FALSE;
  POINT o = ClientOrigin(hwnd);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

KVAPI BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
  if (!Get(hwnd) || !p) return FALSE;
  POINT o = ClientOrigin(hwnd);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

KVAPI int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n) {
  POINT a = from ? ClientOrigin(from) : POINT{0, 0};
  POINT b = to ? ClientOrigin(to) : POINT{0, 0};
  if ((from && !Get(from)) || (to && !Get(to))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The shift is the difference of the two client origins. From a child at (113, 91) to its parent
  // at (103, 71) it is (10, 20), so the child's corner maps to (10, 20).
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; pts && i < n; ++i) {
    pts[i].x += dx;
    pts[i].y += dy;
  }
  // Packs the shift as two signed 16-bit halves. A result of 0 can mean failure or two equal
  // origins.
  return MAKELONG((WORD)(SHORT)dx, (WORD)(SHORT)dy);
}

KVAPI BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  auto w = Get(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT r = w->rect;
  if (!(flags & SWP_NOMOVE)) {
    LONG wdt = r.right - r.left, hgt = r.bottom - r.top;
    r = {x, y, x + wdt, y + hgt};
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + std::max(0, cx);
    r.bottom = r.top + std::max(0, cy);
  }
  // Both comparisons come before the new rectangle is stored; they decide which messages follow.
  bool moved = r.left != w->rect.left || r.top != w->rect.top;
  bool sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
               (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
  w->rect = r;
  // Restacking applies to children. The window is removed first, so the position of after is found
  // without it; if after is not a sibling, the window goes to the bottom.
  if (!(flags & SWP_NOZORDER) && w->parent) {
    if (auto p = Get(w->parent)) {
      std::lock_guard<std::recursive_mutex> lk(T().m);
      auto& k = p->children;
      k.erase(std::remove(k.begin(), k.end(), hwnd), k.end());
      if (after == HWND_BOTTOM) {
        k.push_back(hwnd);
      } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        k.insert(k.begin(), hwnd);
      } else {
        auto it = std::find(k.begin(), k.end(), after);
        k.insert(it == k.end() ? k.end() : it + 1, hwnd);
      }
    }
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (moved) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  if (sized) {
    // The client size is read again here, as the WM_MOVE handler may have changed the window.
    RECT c;
    GetClientRect(hwnd, &c);
    SendMessageA(hwnd, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
  }
  if ((moved || sized) && !(flags & SWP_NOREDRAW)) InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

KVAPI BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  // SWP_NOZORDER is needed because a null after equals HWND_TOP and would raise the window.
  return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

KVAPI BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
  auto w = Get(hwnd);
  if (!w) return FALSE;
  BOOL was = (w->style & WS_VISIBLE) != 0;
  // SW_HIDE hides and other commands show; there is no minimised or maximised state.
  bool show = cmd != SW_HIDE;
  if (show != (bool)was) {
    // Sent before the style bit changes, so the handler still sees the old visibility.
    SendMessageA(hwnd, WM_SHOWWINDOW, show, 0);
    if (show) {
      w->style |= WS_VISIBLE;
      InvalidateRect(hwnd, nullptr, TRUE);
    } else {
      w->style &= ~WS_VISIBLE;
      // The parent has to repaint the area the child covered.
      if (w->parent) InvalidateRect(w->parent, nullptr, TRUE);
      auto q = MyQueue();
      // Also drops a focus held by a descendant, without sending WM_KILLFOCUS.
      if (q->focus == hwnd || IsChild(hwnd, q->focus)) q->focus = nullptr;
    }
  }
  return was;
}

KVAPI BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  auto w = Get(hwnd);
  if (!w) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  // Equal values mean a real change: enabling a disabled window, or disabling an enabled one.
  // Other calls send nothing.
  if ((bool)enable == (bool)wasDisabled) {
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
    if (!enable) {
      auto q = MyQueue();
      if (q->focus == hwnd) SetFocus(nullptr);
    }
    SendMessageA(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  return wasDisabled;
}

KVAPI BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  auto w = Get(hwnd);
  // Looks at the window's own bit; a disabled parent does not count, unlike in IsWindowVisible.
  return w && !(w->style & WS_DISABLED);
}

KVAPI BOOL WINAPI IsWindowVisible(HWND hwnd) {
  auto w = Get(hwnd);
  if (!w) return FALSE;
  for (; w; w = Get(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) break;
  }
  return TRUE;
}

KVAPI HWND WINAPI SetFocus(HWND hwnd) {
  auto q = MyQueue();
  HWND old = q->focus;
  if (hwnd && !Get(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (old == hwnd) return old;
  // Stored before the messages go out, so a WM_KILLFOCUS handler that calls GetFocus sees the new
  // window.
  q->focus = hwnd;
  if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
  // If that handler moved the focus elsewhere, the stale WM_SETFOCUS is left out.
  if (hwnd && q->focus == hwnd) SendMessageA(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
  return old;
}

KVAPI HWND WINAPI GetFocus(void) {
  auto q = MyQueue();
  if (q->focus && !IsWindow(q->focus)) q->focus = nullptr;
  return q->focus;
}

KVAPI HWND WINAPI GetActiveWindow(void) { return MyQueue()->active; }
KVAPI HWND WINAPI SetCapture(HWND hwnd) {
  auto q = MyQueue();
  HWND old = q->capture;
  // Capture belongs to the calling thread. The handle is stored unchecked, and no message tells
  // the old holder.
  q->capture = hwnd;
  return old;
}
KVAPI BOOL WINAPI ReleaseCapture(void) {
  MyQueue()->capture = nullptr;
  return TRUE;
}
KVAPI HWND WINAPI GetCapture(void) { return MyQueue()->capture; }

// Marks the whole window, whatever rectangle is passed. The dirty flag keeps a window from being
// listed twice, so several calls before a paint lead to one paint. A request to erase sticks even
// if a later call passes FALSE.
KVAPI BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  auto w = Get(hwnd);
  if (!w) return hwnd == nullptr;
  std::lock_guard<std::mutex> lk(w->queue->m);
  if (erase) w->erase = true;
  if (!w->dirty) {
    w->dirty = true;
    w->queue->dirty.push_back(hwnd);
  }
  // The owner may be waiting for messages on another thread and has to wake up to paint.
  w->queue->cv.notify_all();
  return TRUE;
}

KVAPI BOOL WINAPI ValidateRect(HWND hwnd, const RECT*) {
  auto w = Get(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lk(w->queue->m);
  w->dirty = false;
  w->erase = false;
  // The flag and the list entry must go together; a leftover entry would describe a window that is
  // no longer dirty.
  auto& d = w->queue->dirty;
  d.erase(std::remove(d.begin(), d.end(), hwnd), d.end());
  return TRUE;
}

KVAPI BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT r, BOOL) {
  bool dirty = NeedsPaint(hwnd);
  if (r) {
    // Nothing finer than the whole client area is tracked, so the answer is that or an empty
    // rectangle.
    if (dirty) GetClientRect(hwnd, r);
    else *r = RECT{0, 0, 0, 0};
  }
  return dirty;
}

KVAPI BOOL WINAPI UpdateWindow(HWND hwnd) {
  auto w = Get(hwnd);
  if (!w) return FALSE;
  // Paints at once instead of waiting for the queue. NeedsPaint has released the queue lock by
  // now, which matters because the handler will take it to validate.
  if (NeedsPaint(hwnd) && (w->style & WS_VISIBLE)) SendMessageA(hwnd, WM_PAINT, 0, 0);
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) UpdateWindow(c);
  return TRUE;
}

namespace kv::ui {

bool NeedsPaint(HWND hwnd) {
  auto w = Get(hwnd);
  if (!w) return false;
  std::lock_guard<std::mutex> lk(w->queue->m);
  return w->dirty;
}

// Descends to the deepest window under a screen point. The caller must already know that the point
// is inside top, which is returned when no child claims it.
HWND HitWindow(HWND top, POINT screen) {
  auto w = Get(top);
  if (!w) return nullptr;
  // Children in z-order, top first.
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) {
    auto k = Get(c);
    if (!k || !(k->style & WS_VISIBLE)) continue;
    RECT r;
    GetWindowRect(c, &r);
    if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) continue;
    if (k->style & WS_DISABLED) return top;  // the parent gets a disabled child's mouse
    // A child may answer HTTRANSPARENT to let the point through to the sibling below it.
    LRESULT hit = SendMessageA(c, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (hit == HTTRANSPARENT) continue;
    return HitWindow(c, screen);
  }
  return top;
}

}  // namespace kv::ui

KVAPI HWND WINAPI ChildWindowFromPoint(HWND parent, POINT pt) {
  auto w = Get(parent);
  if (!w) return nullptr;
  POINT s = pt;
  ClientToScreen(parent, &s);
  // Tests direct children alone, hidden and disabled ones included, and asks them nothing, unlike
  // HitWindow.
  for (HWND c : w->children) {
    RECT r;
    GetWindowRect(c, &r);
    if (s.x >= r.left && s.x < r.right && s.y >= r.top && s.y < r.bottom) return c;
  }
  RECT c;
  GetClientRect(parent, &c);
  if (pt.x < 0 || pt.y < 0 || pt.x >= c.right || pt.y >= c.bottom) return nullptr;
  return parent;
}

KVAPI HWND WINAPI WindowFromPoint(POINT pt) {
  // The topmost visible top-level window of this thread under the point.
  std::vector<HWND> tops;
  {
    std::lock_guard<std::recursive_mutex> lk(T().m);
    for (auto& w : T().windows)
      if (w && !w->destroyed && !w->parent && (w->style & WS_VISIBLE)) tops.push_back(ToHwnd(w->index));
  }
  // Slot order stands in for z-order: the highest handle is tried first, and the first rectangle
  // that contains the point decides.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    RECT r;
    GetWindowRect(*it, &r);
    if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return HitWindow(*it, pt);
  }
  return nullptr;
}

namespace {
struct CursorState {
  // Guards the current cursor and the map in Cursors().
  std::mutex m;
  HCURSOR current = nullptr;
};
CursorState& Cur() {
  static CursorState* c = new CursorState;
  return *c;
}
// Cursors are numbered tokens; nothing is shown.
std::map<std::pair<HINSTANCE, uintptr_t>, uintptr_t>& Cursors() {
  static auto* m = new std::map<std::pair<HINSTANCE, uintptr_t>, uintptr_t>;
  return *m;
}
}  // namespace

KVAPI HCURSOR WINAPI SetCursor(HCURSOR c) {
  std::lock_guard<std::mutex> lk(Cur().m);
  HCURSOR old = Cur().current;
  Cur().current = c;
  return old;
}

KVAPI HCURSOR WINAPI GetCursor(void) {
  std::lock_guard<std::mutex> lk(Cur().m);
  return Cur().current;
}

KVAPI HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name) {
  if (!name) return nullptr;
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  uintptr_t id = (uintptr_t)name;
  // Without a module, the id must lie in the range of the predefined cursors; with one, any number
  // is accepted.
  if (!inst && (id < 32512 || id > 32651)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lk(Cur().m);
  auto& m = Cursors();
  auto key = std::make_pair(inst, id);
  auto it = m.find(key);
  if (it != m.end()) return (HCURSOR)it->second;
  // Entries are not removed, so the count gives unique tokens: 0x7001, then 0x7002. Asking again
  // for the same pair finds the stored one.
  uintptr_t token = 0x7000 + m.size() + 1;
  m[key] = token;
  return (HCURSOR)token;
}

KVAPI BOOL WINAPI GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  *p = MyQueue()->last.pt;
  return TRUE;
}

KVAPI DWORD WINAPI GetSysColor(int i) {
  static const DWORD colours[] = {
      RGB(200, 200, 200), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128),
      RGB(192, 192, 192), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(0, 0, 0),       RGB(255, 255, 255), RGB(192, 192, 192), RGB(192, 192, 192),
      RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255), RGB(192, 192, 192),
      RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
      RGB(255, 255, 255), RGB(64, 64, 64),    RGB(223, 223, 223), RGB(0, 0, 0),
      RGB(255, 255, 225)};
  // Out of range gives 0, the same value as black. In range, the index follows the COLOR_
  // constants, so COLOR_WINDOW (5) is white.
  if (i < 0 || i >= (int)(sizeof colours / sizeof colours[0])) return 0;
  return colours[i];
}

KVAPI int WINAPI GetSystemMetrics(int i) {
  // Caption 18 and dialog frame 3 must agree with InsetsFor, or callers that compute a frame size
  // will miss the real client area. Unlisted metrics give 0.
  switch (i) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return kScreenW;
    case SM_CYSCREEN: case SM_CYFULLSCREEN: return kScreenH;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 16;
    case SM_CYCAPTION: return 18;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CMONITORS: return 1;
  }
  return 0;
}

// Width 8 in the low word and height 16 in the high word. Horizontal dialog units are quarters of
// the first and vertical ones eighths of the second, so 40 x 10 units come to 80 x 20 pixels.
KVAPI LONG WINAPI GetDialogBaseUnits(void) { return MAKELONG(8, 16); }

KVAPI DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  auto w = Get(hwnd);
  if (!w) return 0;
  if (pid) *pid = (DWORD)getpid();
  // The id was recorded when the owner's queue was created, so it is right from whichever thread
  // this is called.
  return w->queue->tid;
}
