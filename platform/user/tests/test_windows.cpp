// Windows, queues, cross-thread sends, timers and message hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/kvtime.h"
#include "platform/base/kvtime_control.h"
#include "platform/user/kvuiscript.h"
#include "platform/user/kvuser.h"

namespace {

// Drives the window and message API from the caller's side and checks what comes back. Most tests
// create windows of one logging class through MakeTop, then send, post, pump or advance time, and
// read the results from return values or from the vector that tLog points to. The window procedure
// runs on the thread that owns the window, so the cross-thread tests start an owner thread and
// coordinate through atomics. Tests on the main thread share one message queue, so a test has to
// drain what it posts, destroy its windows and clear tLog, gHooked and the faked clock before it
// ends.
struct Seen {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
// Per thread, so windows owned by a worker thread find null here and do not write into the main
// thread's vector. It points at a local of the running test and must be null again before that
// local goes out of scope.
thread_local std::vector<Seen>* tLog = nullptr;

// WM_USER + 1 answers wParam + 1, so a handled send is distinguishable from the 0 of a failed one:
// 41 gives 42, and even 0 gives 1.
LRESULT CALLBACK LogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (tLog && m != WM_NCHITTEST && m != WM_SETCURSOR) tLog->push_back({m, w, l});
  if (m == WM_USER + 1) return (LRESULT)(w + 1);
  return DefWindowProcA(h, m, w, l);
}

void RegisterLogClass() {
  // The static initialiser registers the class a single time per process. A second registration
  // would fail as a duplicate, and the tests share the class.
  static bool once = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = LogProc;
    // Room for two pointer-sized slots, at offsets 0 and 8; offset 16 is the first one out of
    // range.
    wc.cbWndExtra = 16;
    wc.lpszClassName = "KvTestLog";
    return RegisterClassA(&wc) != 0;
  }();
  // ASSERT macros need a function returning void, which is why this check is not inside MakeTop. A
  // failure leaves this helper, not the calling test.
  ASSERT_TRUE(once);
}

HWND MakeTop() {
  RegisterLogClass();
  return CreateWindowExA(0, "KvTestLog", "top", WS_POPUP | WS_CAPTION, 100, 50, 300, 200, nullptr, nullptr,
                         nullptr, nullptr);
}

TEST(Windows, TableClassesAndState) {
  HWND top = MakeTop();
  ASSERT_NE(top, nullptr);
  EXPECT_LE((uintptr_t)top, 0xFFFFu);  // fits the high word of a slider's lParam
  // For a child window the menu argument carries the control id, here 77.
  HWND child = CreateWindowExA(0, "KvTestLog", "child", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 20, 50, 30, top,
                               (HMENU)77, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(IsChild(top, child));
  EXPECT_FALSE(IsChild(child, top));
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetDlgCtrlID(child), 77);
  EXPECT_EQ(GetDlgItem(top, 77), child);

  char name[64];
  EXPECT_EQ(GetClassNameA(child, name, sizeof name), 9);
  EXPECT_STREQ(name, "KvTestLog");
  EXPECT_EQ(RegisterClassA(nullptr), 0);
  WNDCLASSA dup{};
  dup.lpfnWndProc = LogProc;
  dup.lpszClassName = "kvtestlog";  // names compare without case
  EXPECT_EQ(RegisterClassA(&dup), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

  char text[16];
  // The size includes the terminator, so 4 leaves room for three characters of "child".
  EXPECT_EQ(GetWindowTextA(child, text, 4), 3);
  EXPECT_STREQ(text, "chi");
  EXPECT_TRUE(SetWindowTextA(child, "abc"));
  EXPECT_EQ(GetWindowTextLengthA(child), 3);

  // Extra bytes: 32-bit and pointer-sized accessors.
  SetWindowLongPtrA(child, 8, (LONG_PTR)0x123456789abcLL);
  EXPECT_EQ(GetWindowLongPtrA(child, 8), (LONG_PTR)0x123456789abcLL);
  SetWindowLongA(child, 0, -5);
  EXPECT_EQ(GetWindowLongA(child, 0), -5);
  // Four bytes at offset 16 would end at 20, past the 16 extra bytes of the class.
  EXPECT_EQ(GetWindowLongA(child, 16), 0);  // out of range
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  // Visibility follows the parent; enabling is the window's own.
  EXPECT_FALSE(IsWindowVisible(child));
  ShowWindow(top, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  // The result is the previous disabled state: FALSE here because the child was enabled, TRUE
  // below because it was not.
  EXPECT_FALSE(EnableWindow(child, FALSE));
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_TRUE(EnableWindow(child, TRUE));

  // Geometry: client of a captioned popup is inside its frame.
  RECT wr, cr;
  GetWindowRect(top, &wr);
  GetClientRect(top, &cr);
  EXPECT_EQ(wr.left, 100);
  // The caption style takes 3 pixels on the left and on the right, so the client width is 294 of
  // 300.
  EXPECT_LT(cr.right, 300);
  RECT chr;
  GetWindowRect(child, &chr);
  POINT p{chr.left, chr.top};
  ScreenToClient(top, &p);
  // The client origin of top is (100 + 3, 50 + 21) = (103, 71) and the child's screen corner is
  // (113, 91), which brings back the (10, 20) it was created with.
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  POINT q{0, 0};
  MapWindowPoints(child, top, &q, 1);
  EXPECT_EQ(q.x, 10);
  EXPECT_EQ(q.y, 20);
  MoveWindow(child, 5, 6, 7, 8, TRUE);
  GetWindowRect(child, &chr);
  EXPECT_EQ(chr.right - chr.left, 7);

  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  // A handle that outlived its window is looked up and not found, so it yields null instead of old
  // data.
  EXPECT_EQ(GetParent(child), nullptr);
}

BOOL CALLBACK Collect(HWND h, LPARAM lp) {
  auto* v = (std::vector<HWND>*)lp;
  v->push_back(h);
  // Asks to stop once two handles are stored, which makes the enumeration itself report FALSE.
  return v->size() < 2 ? TRUE : FALSE;
}

TEST(Windows, EnumChildWindowsWalksDescendantsAndStops) {
  HWND top = MakeTop();
  HWND a = CreateWindowExA(0, "KvTestLog", "", WS_CHILD, 0, 0, 1, 1, top, (HMENU)1, nullptr, nullptr);
  HWND aa = CreateWindowExA(0, "KvTestLog", "", WS_CHILD, 0, 0, 1, 1, a, (HMENU)2, nullptr, nullptr);
  // This sibling of a comes after the grandchild in a depth-first walk. A breadth-first walk would
  // put it second and fail the check on got[1].
  CreateWindowExA(0, "KvTestLog", "", WS_CHILD, 0, 0, 1, 1, top, (HMENU)3, nullptr, nullptr);
  std::vector<HWND> got;
  EXPECT_FALSE(EnumChildWindows(top, Collect, (LPARAM)&got));  // stopped after two
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], aa);
  DestroyWindow(top);
}

TEST(Messages, PostGetDispatchAndQuit) {
  std::vector<Seen> log;
  tLog = &log;
  HWND top = MakeTop();
  EXPECT_EQ(SendMessageA(top, WM_USER + 1, 41, 0), 42);
  PostMessageA(top, WM_USER + 2, 1, 2);
  PostMessageA(top, WM_USER + 3, 3, 4);
  // The quit is reported after the messages already posted, so the loop still sees both of them.
  PostQuitMessage(7);
  MSG m;
  std::vector<UINT> order;
  // GetMessageA returns 0 for WM_QUIT, which ends the loop before the quit can be added to order.
  while (GetMessageA(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
    order.push_back(m.message);
  }
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], (UINT)WM_USER + 2);
  // The quit was consumed by the loop, so nothing remains for the next test on this thread.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // This value is inside the handle range but its slot is empty, because handles are given out
  // upwards from 1.
  EXPECT_FALSE(PostMessageA((HWND)(uintptr_t)0xFFF0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(top);
  tLog = nullptr;
}

TEST(Messages, CrossThreadSendBlocksUntilHandled) {
  std::atomic<HWND> win{nullptr};
  std::atomic<bool> ready{false};
  std::thread owner([&] {
    HWND h = MakeTop();
    win = h;
    // Set after win, so the main thread cannot read a null handle once it sees ready.
    ready = true;
    // The loop below tests IsWindow first. Once WM_CLOSE has destroyed the window, it ends without
    // blocking in GetMessageA on an empty queue.
    MSG m;
    while (IsWindow(h) && GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  });
  while (!ready) std::this_thread::yield();
  // Handled by the owner thread while this one waits.
  EXPECT_EQ(SendMessageA(win, WM_USER + 1, 9, 0), 10);
  EXPECT_TRUE(PostMessageA(win, WM_CLOSE, 0, 0));  // DefWindowProc destroys it
  owner.join();
  EXPECT_FALSE(IsWindow(win));
  // Sending to a window that is gone fails at once.
  EXPECT_EQ(SendMessageA(win, WM_USER + 1, 1, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

LRESULT CALLBACK DestroyOnUser(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 5) {
    DestroyWindow(h);
    return 1;
  }
  return DefWindowProcA(h, m, w, l);
}

TEST(Messages, PendingSendFailsWhenWindowDies) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DestroyOnUser;
  wc.lpszClassName = "KvTestDies";
  RegisterClassA(&wc);
  std::atomic<HWND> win{nullptr};
  std::atomic<int> stage{0};
  std::thread owner([&] {
    win = CreateWindowExA(0, "KvTestDies", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Stays alive after win is gone, so the owner still has a window while it drains its queue.
    HWND second = CreateWindowExA(0, "KvTestDies", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    stage = 1;
    // The window dies before the owner ever reads its queue again.
    while (stage < 2) std::this_thread::yield();
    DestroyWindow(win);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    DestroyWindow(second);
  });
  while (stage < 1) std::this_thread::yield();
  std::thread sender([&] {
    // Must come before the send. The send can block until the owner acts, and the owner spins
    // until stage is 2, so the reverse order could deadlock.
    stage = 2;
    LRESULT r = SendMessageA(win, WM_USER + 7, 0, 0);
    // The result is 0 whether the send arrives before, during or after the destruction. The main
    // point is that the sender returns at all.
    EXPECT_EQ(r, 0);
  });
  sender.join();
  owner.join();
}

TEST(Messages, ThreadEndFailsSends) {
  std::atomic<HWND> win{nullptr};
  // The thread ends without destroying its window or pumping; its queue is torn down before join
  // returns.
  std::thread owner([&] { win = MakeTop(); });
  owner.join();
  EXPECT_FALSE(IsWindow(win));  // a thread's windows die with it
  EXPECT_EQ(SendMessageA(win, WM_USER + 1, 0, 0), 0);
}

std::atomic<int> gTimerCalls{0};
void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) { ++gTimerCalls; }

TEST(Messages, TimersFireThroughThePump) {
  std::vector<Seen> log;
  tLog = &log;
  HWND top = MakeTop();
  EXPECT_EQ(SetTimer(top, 5, 10, nullptr), 5u);
  MSG m;
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));  // waits for the timer
  EXPECT_EQ(m.message, (UINT)WM_TIMER);
  EXPECT_EQ(m.wParam, 5u);
  DispatchMessageA(&m);
  EXPECT_TRUE(KillTimer(top, 5));
  EXPECT_FALSE(KillTimer(top, 5));
  // With no window the given id is not kept; a new nonzero one is returned, and dispatching the
  // message calls OnTimer.
  UINT_PTR id = SetTimer(nullptr, 0, 10, OnTimer);
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  DispatchMessageA(&m);
  EXPECT_EQ(gTimerCalls.load(), 1);
  KillTimer(nullptr, id);
  DestroyWindow(top);
  tLog = nullptr;
}

TEST(Messages, TimersFollowTheFakedClock) {
  // Freezes time so that the period can be tested to the millisecond: nothing at 999, due at 999 +
  // 1 = 1000.
  kv::clock::Fake(kv::clock::FileTimeValue{133000000000000000ull});
  HWND top = MakeTop();
  SetTimer(top, 9, 1000, nullptr);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  kv::clock::Advance(999);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  kv::clock::Advance(1);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_EQ(m.hwnd, top);
  // The next one is due a whole period later.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  DestroyWindow(top);  // its timers go with it
  kv::clock::Advance(5000);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // Back to real time, since timers in later tests depend on a clock that moves.
  kv::clock::Real();
}

std::vector<UINT>* gHooked = nullptr;
HHOOK gFirst = nullptr, gSecond = nullptr;
LRESULT CALLBACK FirstHook(int code, WPARAM w, LPARAM l) {
  if (code >= 0 && gHooked) gHooked->push_back(((MSG*)l)->message);
  return CallNextHookEx(gFirst, code, w, l);
}
LRESULT CALLBACK SecondHook(int code, WPARAM w, LPARAM l) {
  // The added 1000 marks entries from this hook, so WM_MOUSEMOVE (512) is stored as 1512 here and
  // as 512 by FirstHook.
  if (code >= 0 && gHooked) gHooked->push_back(((MSG*)l)->message + 1000);
  return CallNextHookEx(gSecond, code, w, l);
}

TEST(Messages, GetMessageHooksRunNewestFirst) {
  std::vector<UINT> seen;
  gHooked = &seen;
  HWND top = MakeTop();
  gFirst = SetWindowsHookExA(WH_GETMESSAGE, FirstHook, nullptr, 0);
  gSecond = SetWindowsHookExA(WH_GETMESSAGE, SecondHook, nullptr, 0);
  ASSERT_NE(gFirst, nullptr);
  PostMessageA(top, WM_MOUSEMOVE, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (UINT)WM_MOUSEMOVE + 1000);
  EXPECT_EQ(seen[1], (UINT)WM_MOUSEMOVE);
  EXPECT_TRUE(UnhookWindowsHookEx(gSecond));
  EXPECT_FALSE(UnhookWindowsHookEx(gSecond));
  // With the newer hook removed, the last entry has to be the plain message number.
  PostMessageA(top, WM_LBUTTONDOWN, 0, 0);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(seen.back(), (UINT)WM_LBUTTONDOWN);
  EXPECT_EQ(SetWindowsHookExA(99, FirstHook, nullptr, 0), nullptr);
  UnhookWindowsHookEx(gFirst);
  DestroyWindow(top);
  gHooked = nullptr;
}

TEST(Messages, PaintComesWhenQueueIsIdleAndOnce) {
  std::vector<Seen> log;
  tLog = &log;
  HWND top = MakeTop();
  ShowWindow(top, SW_SHOW);
  // Uses up the paint caused by showing the window, so the count below covers just the explicit
  // invalidation.
  kv::ui::PumpPending();
  log.clear();
  InvalidateRect(top, nullptr, FALSE);
  kv::ui::PumpPending();
  int paints = 0;
  for (auto& s : log) paints += s.msg == WM_PAINT;
  EXPECT_EQ(paints, 1);
  DestroyWindow(top);
  tLog = nullptr;
}

TEST(Windows, FocusMessagesAndSystemValues) {
  std::vector<Seen> log;
  tLog = &log;
  HWND top = MakeTop();
  HWND a = CreateWindowExA(0, "KvTestLog", "", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, top, (HMENU)1, nullptr, nullptr);
  HWND b = CreateWindowExA(0, "KvTestLog", "", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, top, (HMENU)2, nullptr, nullptr);
  SetFocus(a);
  // Drops the creation and first focus messages. What follows is the pair for moving from a to b,
  // the loss being told before the gain.
  log.clear();
  EXPECT_EQ(SetFocus(b), a);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].msg, (UINT)WM_KILLFOCUS);
  EXPECT_EQ(log[1].msg, (UINT)WM_SETFOCUS);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  EXPECT_EQ(LOWORD(GetDialogBaseUnits()), 8);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  SetCursor(arrow);
  EXPECT_EQ(GetCursor(), arrow);
  DestroyWindow(top);
  // Destroying top also destroys b, which held the focus, so no stale handle is left.
  EXPECT_EQ(GetFocus(), nullptr);
  tLog = nullptr;
}

}  // namespace
