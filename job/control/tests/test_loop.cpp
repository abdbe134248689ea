// The object list's blocks and the page loop's pause and cancel polling.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/ppsm/ppsm.h"
#include "job/control/jnlobjects.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "job/control/tests/jobtest.h"
#include "platform/sync/kvsync.h"

using namespace jobtest;

namespace {

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPrinter();
    ResetRecorder();
    header_ = MakeHeader();
  }
  std::vector<uint8_t> header_;
};

// The page heap of a sheet: (complexity + 1) MB, lowered in 4 MB steps
// while above the free memory, 1 MB once a step would go below 4 MB. The
// print path and the preview share the rule.
TEST(PageHeapSize, FollowsTheFreeMemoryIn4MbSteps) {
  constexpr uint64_t MB = 1u << 20;
  struct Case {
    uint64_t complexity, available, expected;
  } cases[] = {
      {0, 1024 * MB, 1 * MB},      // an empty sheet
      {508, 1024 * MB, 509 * MB},  // four pages of 127, room enough
      {508, 300 * MB, 297 * MB},   // lowered until it fits
      {2, 3 * MB, 3 * MB},         // exactly the free memory fits
      {7, 5 * MB, 4 * MB},         // 8 MB lowered once to 4 MB
      {7, 3 * MB, 1 * MB},         // 4 MB does not fit either
      {5, 5 * MB / 2, 1 * MB},     // 6 MB with 2.5 MB free: not 2 MB
      {2, 2 * MB, 1 * MB},         // below 4 MB from the start
  };
  for (const Case& k : cases)
    EXPECT_EQ(JcPageHeapSizeFor(k.complexity, k.available), k.expected)
        << "complexity " << k.complexity << ", free " << k.available;
}

TEST_F(LoopTest, ChunkedListCrossesBlockBoundaries) {
  JobContext* c = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  static BYTE record[4] = {19, 0, 0, 0};
  for (DWORD cells : {4u, 4096u}) {
    auto* list = new ChunkedPtrList(cells);
    std::vector<JournalObject*> objects;
    DWORD n = 2 * (cells - 1) + 1;
    for (DWORD i = 0; i < n; ++i) {
      JournalObject* o = new (c) StructuralObject(reinterpret_cast<uintptr_t>(record), c, nullptr);
      ASSERT_TRUE(list->Add(o));
      objects.push_back(o);
      if (i == cells - 2) {
        EXPECT_EQ(list->Blocks(), 1u) << cells;
      }
      if (i == cells - 1) {
        EXPECT_EQ(list->Blocks(), 2u) << cells;
      }
    }
    EXPECT_EQ(list->Blocks(), 3u);
    EXPECT_EQ(list->Count(), n);
    for (DWORD i = 0; i < n; ++i) ASSERT_EQ(list->Get(i), objects[i]) << i;
    EXPECT_EQ(list->Get(n), nullptr);
    list->Get(cells - 2);
    EXPECT_EQ(list->Next(), objects[cells - 2]);
    EXPECT_EQ(list->Next(), objects[cells - 1]);
    delete list;  // destroys the objects too
  }
  JCEndDoc(c);
}

// The arena of a journal's objects: its pieces are zero-filled, aligned,
// apart from one another, left alone by JcFree and zero again after a
// clear; a request too large for a piece is a page-heap block of its own.
TEST_F(LoopTest, ArenaPiecesAreZeroAlignedAndApart) {
  JobContext* c = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  auto zero = [](const BYTE* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (p[i]) return false;
    return true;
  };
  {
    JcArena arena(c);
    std::vector<std::pair<BYTE*, size_t>> pieces;
    for (size_t i = 0; i < 5000; ++i) {
      const size_t n = 1 + (i * 37) % 300;
      auto* p = static_cast<BYTE*>(arena.Take(n));
      ASSERT_NE(p, nullptr) << i;
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << i;
      ASSERT_TRUE(zero(p, n)) << i;
      std::memset(p, static_cast<int>(i % 255 + 1), n);
      JcFree(p);  // a piece: nothing happens
      pieces.push_back({p, n});
    }
    for (size_t i = 0; i < pieces.size(); ++i)
      for (size_t k = 0; k < pieces[i].second; ++k) ASSERT_EQ(pieces[i].first[k], i % 255 + 1) << i;
    auto* big = static_cast<BYTE*>(arena.Take(100000));
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(zero(big, 100000));
    JcFree(big);
    arena.Clear();
    for (int i = 0; i < 100; ++i) {
      auto* p = static_cast<BYTE*>(arena.Take(200));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(zero(p, 200)) << i;
      std::memset(p, 0x5A, 200);
    }
  }
  JCEndDoc(c);
}

// The progress meter's status, scripted: every pause wait takes the next.
std::vector<LONG> g_script;
PPSMSharedMemory* g_meter = nullptr;
JobContext* g_context = nullptr;
int g_waits = 0;
void ScriptedWait(DWORD) {
  ++g_waits;
  if (g_script.empty()) return;
  LONG next = g_script.front();
  g_script.erase(g_script.begin());
  if (next == 99) g_context->renderFlags |= JCR_CANCEL;
  else g_meter->PPSMSetPMUIStatus(next);
}

TEST_F(LoopTest, PauseResumesOrCancels) {
  struct Case {
    const char* name;
    std::vector<LONG> script;
    BOOL wantResult;
    bool wantDrawn;
    int wantWaits;
  } cases[] = {
      {"run", {}, TRUE, true, 0},
      {"pause then run", {1, 0}, TRUE, true, 2},
      {"pause then cancel", {3}, FALSE, false, 1},
      {"pause until the job is cancelled", {1, 99}, FALSE, false, 2},
  };
  std::string base = "KVJOBTEST" + std::to_string(GetCurrentProcessId());
  void (*savedWait)(DWORD) = g_jcPauseWait;
  g_jcPauseWait = ScriptedWait;
  for (const Case& k : cases) {
    ResetRecorder();
    PPSMSharedMemory meter(base.c_str(), TRUE);
    ASSERT_TRUE(meter.PPSMIsOpen());
    meter.PPSMSetPMUIStatus(k.script.empty() ? PMUI_RUN : PMUI_PAUSE);
    g_meter = &meter;
    g_script = k.script;
    g_waits = 0;
    JobContext* c = JCStartDoc(header_.data(), nullptr, nullptr, &meter, 0);
    ASSERT_NE(c, nullptr);
    g_context = c;
    c->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
    PageBuilder b;
    kv::jnl::WriteSetTextColor(b.sink(), 0xFF);
    std::string page = WritePage("pause.dsp", b.Finish());
    EXPECT_EQ(JCSendPage(c, page.c_str(), 0, 1), k.wantResult) << k.name;
    EXPECT_EQ(Calls("SetTextColor").size(), k.wantDrawn ? 1u : 0u) << k.name;
    EXPECT_EQ(g_waits, k.wantWaits) << k.name;
    EXPECT_EQ(Calls("EndPage").size(), 1u) << k.name;
    POINT progress{};
    meter.PPSMGetPageProgress(&progress);
    EXPECT_EQ(progress.x, 1) << k.name;
    JCEndDoc(c);
  }
  g_jcPauseWait = savedWait;
}

// A second thread holds the progress meter's mutex, so that its status
// cannot be read: a pause then ends after a few polls and the sheet prints.
struct Holder {
  std::string name;
  HANDLE take = nullptr, taken = nullptr, release = nullptr;
};
DWORD WINAPI HoldMeter(LPVOID p) {
  auto* h = static_cast<Holder*>(p);
  WaitForSingleObject(h->take, INFINITE);
  HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, h->name.c_str());
  if (m) WaitForSingleObject(m, INFINITE);
  SetEvent(h->taken);
  WaitForSingleObject(h->release, INFINITE);
  if (m) {
    ReleaseMutex(m);
    CloseHandle(m);
  }
  return 0;
}
Holder* g_holder = nullptr;
void TakeMeterWait(DWORD) {
  ++g_waits;
  if (g_waits == 1) {
    SetEvent(g_holder->take);
    WaitForSingleObject(g_holder->taken, INFINITE);
  }
}

TEST_F(LoopTest, PauseEndsWhenTheStatusCannotBeRead) {
  std::string base = "KVJOBBUSY" + std::to_string(GetCurrentProcessId());
  PPSMSharedMemory meter(base.c_str(), TRUE);
  ASSERT_TRUE(meter.PPSMIsOpen());
  meter.PPSMSetPMUIStatus(PMUI_PAUSE);
  Holder holder;
  holder.name = base + "_PMSM";
  holder.take = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  holder.taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  holder.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, HoldMeter, &holder, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  g_holder = &holder;
  g_waits = 0;
  void (*savedWait)(DWORD) = g_jcPauseWait;
  g_jcPauseWait = TakeMeterWait;
  JobContext* c = JCStartDoc(header_.data(), nullptr, nullptr, &meter, 0);
  ASSERT_NE(c, nullptr);
  c->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
  PageBuilder b;
  kv::jnl::WriteSetTextColor(b.sink(), 0xFF);
  std::string page = WritePage("busy.dsp", b.Finish());
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  EXPECT_EQ(Calls("SetTextColor").size(), 1u);
  EXPECT_EQ(g_waits, static_cast<int>(kJcPauseBusyPolls) + 1);
  SetEvent(holder.release);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  for (HANDLE e : {holder.take, holder.taken, holder.release}) CloseHandle(e);
  g_jcPauseWait = savedWait;
  JCEndDoc(c);
}

}  // namespace
