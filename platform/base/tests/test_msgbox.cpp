/*
 * Checks message boxes that return an answer from code and keep a record instead of waiting for a
 * user. A test calls MessageBoxA or MessageBoxW, then reads back the answer, the records, the
 * count or the echoed text. Records, scripted answers and the echo switch outlive a single call,
 * so the fixture resets them around the tests.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <windows.h>

#include "platform/base/kvmsgbox_control.h"

namespace {

class MessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override { kv::msgbox::Clear(); }
  void TearDown() override {
    // Clearing here as well keeps records and unused answers from reaching tests outside this
    // fixture. Echo is switched off separately, even when a test ends early.
    kv::msgbox::Clear();
    kv::msgbox::SetEcho(false);
  }
};

TEST_F(MessageBoxes, AreRecordedAndAnswerTheDefaultButton) {
  EXPECT_EQ(MessageBoxA(nullptr, "size = 1234", "Memory error!", MB_OK | MB_ICONSTOP), IDOK);
  // MB_DEFBUTTON2 makes the second button the default, so a Yes/No box answers IDNO.
  EXPECT_EQ(MessageBoxW(nullptr, u"Caf\u00e9", u"Fatal Error", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "\xe9t\xe9", nullptr, MB_OKCANCEL), IDOK);
  auto r = kv::msgbox::Records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].caption, "Memory error!");
  EXPECT_EQ(r[0].text, "size = 1234");
  EXPECT_EQ(r[0].flags, MB_OK | MB_ICONSTOP);
  EXPECT_FALSE(r[0].wide);
  EXPECT_EQ(r[1].text, "Caf\xc3\xa9");
  EXPECT_TRUE(r[1].wide);
  EXPECT_EQ(r[1].answer, IDNO);
  // The third box passed a null caption, which is recorded as "Error".
  EXPECT_EQ(r[2].caption, "Error");
  EXPECT_EQ(r[2].text, "\xc3\xa9t\xc3\xa9");  // ANSI text kept as UTF-8
  EXPECT_EQ(kv::msgbox::Count(), 3u);
}

TEST_F(MessageBoxes, ScriptedAnswersComeInOrder) {
  kv::msgbox::ScriptAnswers({IDCANCEL, IDRETRY});
  EXPECT_EQ(MessageBoxA(nullptr, "a", "c", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "b", "c", MB_RETRYCANCEL), IDRETRY);
  EXPECT_EQ(MessageBoxA(nullptr, "c", "c", MB_YESNOCANCEL), IDYES);  // script used up
  EXPECT_EQ(kv::msgbox::Records()[1].answer, IDRETRY);
}

TEST_F(MessageBoxes, EchoGoesToStandardError) {
  kv::msgbox::SetEcho(true);
  // Capture has to start before the box is shown, and reading the captured text ends it, so the
  // quiet case below starts a new one.
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "Printer not found", "Print", MB_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Print: Printer not found\n");
  kv::msgbox::SetEcho(false);
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "quiet", "Print", MB_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(MessageBeep(MB_OK));
}

TEST_F(MessageBoxes, ThreadsRecordEveryBox) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) MessageBoxA(nullptr, "text", "caption", MB_OK);
    });
  // All threads must finish before the count is read: 4 threads with 50 boxes each give 200.
  for (auto& t : threads) t.join();
  EXPECT_EQ(kv::msgbox::Count(), 200u);
  EXPECT_EQ(kv::msgbox::Records().size(), 200u);
}

}  // namespace
