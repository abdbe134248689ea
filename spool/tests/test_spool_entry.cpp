// The entry points on their own: start-of-document records in any pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <windows.h>

#include "spool/splentry.h"
#include "spool/spljob.h"

namespace {

std::string Record(uint8_t kind, uint16_t privateSize, int16_t copies) {
  std::string r(4 + 1200 + ((privateSize + 3u) & ~3u), '\0');
  r[0] = static_cast<char>(kind);
  r[2] = static_cast<char>(privateSize & 0xFF);
  r[3] = static_cast<char>(privateSize >> 8);
  r[4 + 40] = static_cast<char>(copies);
  r[4 + 658 + 1] = 0x08;  // reverse order
  std::strcpy(r.data() + 4 + 56, "C:\\EVIL\\evil.dat");
  return r;
}

TEST(SpoolEntry, ARecordCutIntoPiecesIsPutBackTogether) {
  for (DWORD piece : {1u, 3u, 5u, 1000u}) {
    auto* job = static_cast<SplJob*>(DrvSplStartDoc(nullptr, 4100 + piece));
    ASSERT_NE(job, nullptr);
    std::string r = Record(17, 578, 3);
    size_t done = 0;
    while (done < r.size()) {
      DWORD n = static_cast<DWORD>(std::min<size_t>(piece, r.size() - done)), taken = 0;
      // The buffer is exactly n bytes: nothing past it may be read (ASan).
      std::string buffer = r.substr(done, n);
      ASSERT_TRUE(DrvSplWritePrinter(job, buffer.data(), n, &taken)) << piece << " at " << done;
      ASSERT_GT(taken, 0u);
      ASSERT_LE(taken, n);
      done += taken;
    }
    EXPECT_EQ(job->copies, 3);
    EXPECT_TRUE(HasFlag(job, SPLJOB_REVERSE));
    EXPECT_NE(job->devmodeFile[0], '\0');
    // The header kept does not name the stream's data file.
    EXPECT_STRNE(job->docHeader.dataFileName, "C:\\EVIL\\evil.dat");
    std::string devmode = job->devmodeFile;
    DrvSplEndDoc(job);
    DrvSplClose(job);
    EXPECT_EQ(GetFileAttributesA(devmode.c_str()), INVALID_FILE_ATTRIBUTES) << devmode;
  }
}

TEST(SpoolEntry, OtherRecordsOutsideAPageAreRefused) {
  auto* job = static_cast<SplJob*>(DrvSplStartDoc(nullptr, 4200));
  ASSERT_NE(job, nullptr);
  const char page[8] = {19, 0, 0, 0, 0, 0, 0, 0};
  DWORD taken = 0;
  EXPECT_FALSE(DrvSplWritePrinter(job, const_cast<char*>(page), sizeof(page), &taken));
  EXPECT_FALSE(DrvSplWritePrinter(nullptr, const_cast<char*>(page), sizeof(page), &taken));
  EXPECT_FALSE(DrvSplStartPage(nullptr));
  EXPECT_FALSE(DrvSplEndPage(nullptr));
  DrvSplEndDoc(nullptr);
  DrvSplClose(nullptr);
  DrvSplEndDoc(job);
  DrvSplClose(job);
}

}  // namespace
