// Message queues: sending, posting, the pump, timers and message hooks.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/base/kvtime.h"
#include "platform/base/kvtime_control.h"
#include "platform/user/wnd.h"

using namespace kv::ui;

namespace {

// Callers hold w while this runs, so the window object survives a procedure that destroys the
// window. The procedure pointer is read once: a subclass installed during the call takes effect
// with the next message.
LRESULT CallProc(const std::shared_ptr<Window>& w, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC p = w->proc;
  if (!p) return DefWindowProcA(h, msg, wp, lp);
  return p(h, msg, wp, lp);
}

// Runs one message that another thread sent to this one. Returns false when
// there was none.
bool RunOneSent(const std::shared_ptr<ThreadQueue>& q) {
  std::shared_ptr<SentMessage> s;
  {
    std::lock_guard<std::mutex> lk(q->m);
    if (q->sent.empty()) return false;
    s = q->sent.front();
    q->sent.pop_front();
  }
  // The queue lock is released before the procedure runs, because the procedure may post or send
  // to this same queue, and locking a std::mutex twice from one thread is undefined.
  LRESULT r = 0;
  bool failed = true;
  if (auto w = Get(s->hwnd)) {
    r = CallProc(w, s->hwnd, s->msg, s->wParam, s->lParam);
    failed = false;
  }
  // The answer is written under the sender's own queue lock, the one SendImpl holds while testing
  // done, so the sender sees result and failed complete and does not miss the wake-up.
  std::lock_guard<std::mutex> lk(s->sender->m);
  s->result = r;
  s->failed = failed;
  s->done = true;
  s->sender->cv.notify_all();
  return true;
}

// With 0 for both bounds the number is not checked; otherwise both ends count. Bounds 0x0200 to
// 0x0209 let mouse messages through and hold back WM_PARENTNOTIFY, 0x0210.
bool InFilter(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd && !IsChild(hwnd, m.hwnd)) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Message hooks of type WH_GETMESSAGE, per thread, newest first.
struct Hook {
  uint32_t handle;
  HOOKPROC proc;
  std::shared_ptr<ThreadQueue> queue;
};
struct Hooks {
  std::mutex m;
  std::vector<Hook> chain;  // newest first, all threads
  uint32_t next = 1;
};
// Created on first use and not deleted, so the list stays usable while static objects are being
// destroyed at exit.
Hooks& H() {
  static Hooks* h = new Hooks;
  return *h;
}

// Calls the first hook at or after start that belongs to queue q; going further is up to that hook
// through CallNextHookEx. With a chain of A (this thread), B (another), C (this), start 0 calls A,
// and A's CallNextHookEx passes start 1, skips B and calls C.
LRESULT RunHooks(const std::shared_ptr<ThreadQueue>& q, size_t start, int code, WPARAM wp, LPARAM lp) {
  HOOKPROC proc = nullptr;
  uint32_t handle = 0;
  {
    std::lock_guard<std::mutex> lk(H().m);
    auto& c = H().chain;
    for (size_t i = start; i < c.size(); ++i)
      if (c[i].queue == q) {
        proc = c[i].proc;
        handle = c[i].handle;
        break;
      }
  }
  (void)handle;
  // Called without the lock, since the hook may take it again in CallNextHookEx or
  // UnhookWindowsHookEx.
  return proc ? proc(code, wp, lp) : 0;
}

void CallGetMessageHooks(const std::shared_ptr<ThreadQueue>& q, MSG* msg, UINT remove) {
  bool any;
  {
    std::lock_guard<std::mutex> lk(H().m);
    any = std::any_of(H().chain.begin(), H().chain.end(), [&](const Hook& h) { return h.queue == q; });
  }
  if (any) RunHooks(q, 0, HC_ACTION, remove & PM_REMOVE, (LPARAM)msg);
}

// One attempt at taking a message. Returns true with *msg filled.
bool TakeMessage(const std::shared_ptr<ThreadQueue>& q, MSG* msg, HWND hwnd, UINT lo, UINT hi,
                 UINT remove, bool* quit) {
  // Messages sent by other threads come before posted ones, whatever the filter says. This has to
  // run before the lock below is taken, as RunOneSent locks the same mutex.
  while (RunOneSent(q)) {
  }
  std::unique_lock<std::mutex> lk(q->m);
  for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
    if (!InFilter(*it, hwnd, lo, hi)) continue;
    *msg = *it;
    if (remove & PM_REMOVE) q->posted.erase(it);
    return true;
  }
  // Matching posted messages go out before the quit request, so work queued ahead of
  // PostQuitMessage is still done.
  if (q->quit && (lo == 0 || (WM_QUIT >= lo && WM_QUIT <= hi))) {
    *msg = MSG{nullptr, WM_QUIT, (WPARAM)q->quitCode, 0, (DWORD)NowMs(), {0, 0}};
    if (remove & PM_REMOVE) q->quit = false;
    *quit = true;
    return true;
  }
  if (lo == 0 || (WM_PAINT >= lo && WM_PAINT <= hi)) {
    // The entry stays in dirty even with PM_REMOVE; validating the window is what ends its
    // WM_PAINT messages.
    for (HWND d : q->dirty) {
      if (!IsWindowVisible(d)) continue;  // hidden windows paint when shown
      MSG m{d, WM_PAINT, 0, 0, (DWORD)NowMs(), {0, 0}};
      if (!InFilter(m, hwnd, lo, hi)) continue;
      *msg = m;
      return true;
    }
  }
  if (lo == 0 || (WM_TIMER >= lo && WM_TIMER <= hi)) {
    uint64_t now = NowMs();
    for (auto& t : q->timers) {
      if (t.due > now) continue;
      MSG m{t.hwnd, WM_TIMER, t.id, (LPARAM)t.proc, (DWORD)now, {0, 0}};
      if (!InFilter(m, hwnd, lo, hi)) continue;
      *msg = m;
      // Counted from now, not from the missed time. A 100 ms timer due at 1000 and taken at 1350
      // is next due at 1450, so missed ticks merge into one message instead of piling up.
      if (remove & PM_REMOVE) t.due = now + t.elapse;
      return true;
    }
  }
  return false;
}

bool AnyPaint(const std::shared_ptr<ThreadQueue>& q) {
  return std::any_of(q->dirty.begin(), q->dirty.end(), [](HWND d) { return IsWindowVisible(d); });
}

// Waits until something may be ready on the queue.
void WaitQueue(const std::shared_ptr<ThreadQueue>& q) {
  // Checking and waiting under one lock closes the gap in which PostImpl could add a message
  // unnoticed. A return does not promise a message; GetMessageImpl tries again in a loop.
  std::unique_lock<std::mutex> lk(q->m);
  if (!q->posted.empty() || !q->sent.empty() || q->quit || AnyPaint(q)) return;
  uint64_t due = UINT64_MAX;
  for (auto& t : q->timers) due = std::min(due, t.due);
  if (due != UINT64_MAX && kv::clock::IsFake()) {
    // A faked clock moves only when the test advances it: look again soon.
    q->cv.wait_for(lk, std::chrono::milliseconds(5));
  } else if (due == UINT64_MAX) {
    q->cv.wait(lk, [&] { return !q->posted.empty() || !q->sent.empty() || q->quit || AnyPaint(q); });
  } else {
    uint64_t now = NowMs();
    // Tested first because due - now is unsigned, and a due time already passed would wrap to a
    // huge wait.
    if (due <= now) return;
    q->cv.wait_for(lk, std::chrono::milliseconds(due - now));
  }
}

BOOL GetMessageImpl(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto q = MyQueue();
  for (;;) {
    bool quit = false;
    if (TakeMessage(q, msg, hwnd, lo, hi, PM_REMOVE, &quit)) {
      // Saved before the hooks run, so GetMessageTime and GetMessagePos show the message as it was
      // taken. quit is settled by then too: a hook that rewrites the message does not change the
      // return value.
      q->last = *msg;
      CallGetMessageHooks(q, msg, PM_REMOVE);
      return quit ? FALSE : TRUE;
    }
    WaitQueue(q);
  }
}

BOOL PeekMessageImpl(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (!msg) return FALSE;
  auto q = MyQueue();
  // Not evaluated afterwards: a quit request is reported as TRUE, and the caller must look for
  // WM_QUIT in msg->message.
  bool quit = false;
  if (!TakeMessage(q, msg, hwnd, lo, hi, remove, &quit)) return FALSE;
  if (remove & PM_REMOVE) q->last = *msg;
  CallGetMessageHooks(q, msg, remove);
  return TRUE;
}

BOOL PostImpl(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  std::shared_ptr<ThreadQueue> q;
  if (!hwnd) {
    q = MyQueue();
  } else {
    auto w = Get(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = w->queue;
  }
  std::lock_guard<std::mutex> lk(q->m);
  if (!q->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  q->posted.push_back(MSG{hwnd, msg, wp, lp, (DWORD)NowMs(), POINT{0, 0}});
  q->cv.notify_all();
  return TRUE;
}

LRESULT SendImpl(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = Get(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto me = MyQueue();
  if (w->queue == me) return CallProc(w, hwnd, msg, wp, lp);
  // Another thread's window: queue the message there and wait for its
  // answer, handling messages sent to us meanwhile. The wait ends with a
  // failure as soon as the window or its thread is gone.
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->wParam = wp;
  s->lParam = lp;
  s->sender = me;
  {
    auto q = w->queue;
    std::lock_guard<std::mutex> lk(q->m);
    if (!q->alive || w->destroyed) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    q->sent.push_back(s);
    q->cv.notify_all();
  }
  // Lets go of the window so that a long wait does not keep its object alive.
  w.reset();
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(me->m);
      me->cv.wait(lk, [&] { return s->done || !me->sent.empty(); });
      if (s->done) break;
    }
    // Without this, two threads whose procedures send to each other would both wait for the
    // other's answer for ever.
    RunOneSent(me);
  }
  if (s->failed) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return s->result;
}

}  // namespace

KVAPI LRESULT WINAPI SendMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return SendImpl(h, m, w, l); }
KVAPI LRESULT WINAPI SendMessageW(HWND h, UINT m, WPARAM w, LPARAM l) { return SendImpl(h, m, w, l); }
KVAPI BOOL WINAPI PostMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return PostImpl(h, m, w, l); }
KVAPI BOOL WINAPI PostMessageW(HWND h, UINT m, WPARAM w, LPARAM l) { return PostImpl(h, m, w, l); }

KVAPI void WINAPI PostQuitMessage(int code) {
  auto q = MyQueue();
  std::lock_guard<std::mutex> lk(q->m);
  // One flag per queue rather than a queued message, so a second call before the first is taken
  // replaces the exit code.
  q->quit = true;
  q->quitCode = code;
  q->cv.notify_all();
}

KVAPI BOOL WINAPI GetMessageA(LPMSG m, HWND h, UINT lo, UINT hi) { return GetMessageImpl(m, h, lo, hi); }
KVAPI BOOL WINAPI GetMessageW(LPMSG m, HWND h, UINT lo, UINT hi) { return GetMessageImpl(m, h, lo, hi); }
KVAPI BOOL WINAPI PeekMessageA(LPMSG m, HWND h, UINT lo, UINT hi, UINT r) { return PeekMessageImpl(m, h, lo, hi, r); }
KVAPI BOOL WINAPI PeekMessageW(LPMSG m, HWND h, UINT lo, UINT hi, UINT r) { return PeekMessageImpl(m, h, lo, hi, r); }

KVAPI LRESULT WINAPI DispatchMessageA(const MSG* m) {
  if (!m) return 0;
  // The callback comes before the window checks, so a thread timer with a null window works too.
  if (m->message == WM_TIMER && m->lParam) {
    ((TIMERPROC)m->lParam)(m->hwnd, WM_TIMER, m->wParam, (DWORD)NowMs());
    return 0;
  }
  if (!m->hwnd) return 0;
  auto w = Get(m->hwnd);
  if (!w) return 0;
  LRESULT r = CallProc(w, m->hwnd, m->message, m->wParam, m->lParam);
  if (m->message == WM_PAINT && NeedsPaint(m->hwnd)) {
    // A window procedure that does not paint must not get WM_PAINT forever.
    ValidateRect(m->hwnd, nullptr);
  }
  return r;
}
KVAPI LRESULT WINAPI DispatchMessageW(const MSG* m) { return DispatchMessageA(m); }

KVAPI BOOL WINAPI TranslateMessage(const MSG* m) {
  if (!m || m->message != WM_KEYDOWN) return FALSE;
  // Letters give their upper-case character: key 0x41 becomes 'A', with Shift and Caps Lock not
  // looked at. Keys such as the arrows leave c at 0 and produce no WM_CHAR.
  WPARAM k = m->wParam;
  char c = 0;
  if (k == VK_RETURN) c = '\r';
  else if (k == VK_BACK) c = '\b';
  else if (k == VK_ESCAPE) c = 27;
  else if (k == VK_TAB) c = '\t';
  else if (k == VK_SPACE) c = ' ';
  else if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z')) c = (char)k;
  if (!c) return FALSE;
  PostMessageA(m->hwnd, WM_CHAR, (WPARAM)(unsigned char)c, m->lParam);
  return TRUE;
}

KVAPI LRESULT WINAPI CallWindowProcA(WNDPROC p, HWND h, UINT m, WPARAM w, LPARAM l) {
  return p ? p(h, m, w, l) : 0;
}

KVAPI DWORD WINAPI GetMessageTime(void) { return MyQueue()->last.time; }
KVAPI DWORD WINAPI GetMessagePos(void) {
  POINT p = MyQueue()->last.pt;
  return (DWORD)MAKELONG((WORD)(SHORT)p.x, (WORD)(SHORT)p.y);
}

KVAPI LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = Get(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = (CREATESTRUCTA*)lp;
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_SETTEXT:
      w->text = lp ? (const char*)lp : "";
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_GETTEXT: {
      if (!lp || wp == 0) return 0;
      // One place is kept for the closing zero; the earlier test for wp == 0 keeps wp - 1 from
      // wrapping to a huge size.
      size_t n = std::min((size_t)wp - 1, w->text.size());
      memcpy((char*)lp, w->text.data(), n);
      ((char*)lp)[n] = 0;
      return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: return (LRESULT)w->text.size();
    case WM_SETFONT:
      w->font = (HFONT)wp;
      if (LOWORD(lp)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return (LRESULT)w->font;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_PAINT:
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SETCURSOR:
      // Children first offer it to their parent, as the system does.
      if (w->parent && SendMessageA(w->parent, WM_SETCURSOR, wp, lp)) return TRUE;
      if (LOWORD(lp) == HTCLIENT && w->cls->cursor) {
        SetCursor(w->cls->cursor);
        return TRUE;
      }
      return FALSE;
    case WM_CONTEXTMENU:
      // wParam keeps the window where the click happened as the message climbs from parent to
      // parent; a window without a parent ends it with 0.
      if (w->parent) return SendMessageA(w->parent, WM_CONTEXTMENU, wp, lp);
      return 0;
    case WM_HELP:
      if (w->parent) return SendMessageA(w->parent, WM_HELP, wp, lp);
      return 0;
    case WM_RBUTTONUP: {
      // The casts through SHORT restore the sign: with the mouse captured a low word of 0xFFFB
      // means x = -5, not 65531.
      POINT p{(SHORT)LOWORD(lp), (SHORT)HIWORD(lp)};
      ClientToScreen(hwnd, &p);
      SendMessageA(hwnd, WM_CONTEXTMENU, (WPARAM)hwnd, MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_MOUSEACTIVATE: return 1;
    case WM_CTLCOLORSTATIC: case WM_CTLCOLORBTN: case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORMSGBOX:
      return (LRESULT)GetSysColorBrush(msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE);
  }
  return 0;
}

KVAPI LRESULT WINAPI DefWindowProcW(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SETTEXT) {
    // A named string, because DefWindowProcA reads its buffer through lParam; it lives until that
    // call has copied the text.
    std::string a = Narrow((LPCWSTR)l);
    return DefWindowProcA(h, m, w, (LPARAM)a.c_str());
  }
  return DefWindowProcA(h, m, w, l);
}

// Timers

KVAPI UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = Get(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    q = w->queue;
  } else {
    q = MyQueue();
  }
  // Intervals under 10 ms are raised to 10, so a 0 ms timer is not due again at once.
  if (elapse < 10) elapse = 10;
  std::lock_guard<std::mutex> lk(q->m);
  if (!hwnd) {
    // Thread timers get a fresh id unless an existing one is named.
    bool exists = id && std::any_of(q->timers.begin(), q->timers.end(),
                                    [&](const Timer& t) { return !t.hwnd && t.id == id; });
    if (!exists) {
      // New thread timer ids start at 0x100 and go one above the highest in use: with 0x100 and
      // 0x101 running, the next is 0x102. The id asked for is dropped, so callers must keep the
      // returned one for KillTimer.
      UINT_PTR next = 0x100;
      for (auto& t : q->timers)
        if (!t.hwnd) next = std::max(next, t.id + 1);
      id = next;
    }
  }
  // The window and id together name a timer; a second call for the same pair changes it and starts
  // its interval afresh.
  for (auto& t : q->timers)
    if (t.hwnd == hwnd && t.id == id) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = NowMs() + elapse;
      q->cv.notify_all();
      return hwnd ? 1 : id;
    }
  q->timers.push_back(Timer{hwnd, id, elapse, proc, NowMs() + elapse});
  q->cv.notify_all();
  return hwnd ? (id ? id : 1) : id;
}

KVAPI BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = Get(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = w->queue;
  } else {
    q = MyQueue();
  }
  std::lock_guard<std::mutex> lk(q->m);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  q->timers.erase(it);
  // A WM_TIMER already posted for it is not delivered any more.
  return TRUE;
}

// Hooks

KVAPI HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE, DWORD tid) {
  if (idHook != WH_GETMESSAGE || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto q = MyQueue();
  if (tid != 0 && tid != q->tid) {
    SetLastError(ERROR_INVALID_PARAMETER);  // hooks on other threads are not offered
    return nullptr;
  }
  std::lock_guard<std::mutex> lk(H().m);
  uint32_t h = H().next++;
  // New hooks go to the front, so they run first and can decide whether older ones run at all.
  H().chain.insert(H().chain.begin(), Hook{h, proc, q});
  return (HHOOK)(uintptr_t)h;
}

KVAPI HHOOK WINAPI SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE m, DWORD tid) {
  return SetWindowsHookExA(idHook, proc, m, tid);
}

KVAPI BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
  std::lock_guard<std::mutex> lk(H().m);
  auto& c = H().chain;
  auto it = std::find_if(c.begin(), c.end(), [&](const Hook& h) { return h.handle == (uint32_t)(uintptr_t)hhk; });
  if (it == c.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  c.erase(it);
  return TRUE;
}

KVAPI LRESULT WINAPI CallNextHookEx(HHOOK hhk, int code, WPARAM wp, LPARAM lp) {
  std::shared_ptr<ThreadQueue> q = MyQueue();
  size_t start = 0;
  {
    std::lock_guard<std::mutex> lk(H().m);
    auto& c = H().chain;
    auto it = std::find_if(c.begin(), c.end(), [&](const Hook& h) { return h.handle == (uint32_t)(uintptr_t)hhk; });
    if (it == c.end()) return 0;  // a removed or unknown hook ends the chain
    // The position is looked up afresh by handle on each call, as hooks added or removed meanwhile
    // shift the indexes.
    start = (size_t)(it - c.begin()) + 1;
  }
  return RunHooks(q, start, code, wp, lp);
}
