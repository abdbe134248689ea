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

// The job's flags from the first start-of-document record: driver copies
// come from layout bit 14 with more than one copy, booklets included.
TEST(SpoolEntry, TheFirstRecordSetsTheOrderOfSheets) {
  const struct {
    const char* name;
    int16_t copies;
    uint16_t collate, layoutFlags, layoutKind;
    uint32_t flags;  // of the order flags below
    uint32_t pagesPerSheet;
  } cases[] = {
      {"plain", 1, 0, 0, 0, 0, 1},
      {"driver copies", 3, 0, 0x4000, 0, SPLJOB_DRVCOPIES, 1},
      {"driver copies of one copy", 1, 0, 0x4000, 0, 0, 1},
      {"copies rendered again", 3, 0, 0, 0, 0, 1},
      {"collated driver copies", 2, 1, 0x4000, 0, SPLJOB_DRVCOPIES | SPLJOB_COLLATE, 1},
      {"two-up", 2, 0, 0x8, 1, 0, 2},
      {"booklet with driver copies", 3, 1, 0x4000 | 0x8 | 0x4, 2,
       SPLJOB_DRVCOPIES | SPLJOB_COLLATE | SPLJOB_BOOKLET | SPLJOB_MANUALDUPLEX, 4},
      {"booklet without the duplex bit", 2, 0, 0x4000 | 0x8, 2, SPLJOB_DRVCOPIES | SPLJOB_BOOKLET, 4},
      {"reversed booklet", 1, 0, 0x800 | 0x8 | 0x4, 2, SPLJOB_BOOKLET | SPLJOB_MANUALDUPLEX, 4},
      {"reverse", 1, 0, 0x800, 0, SPLJOB_REVERSE, 1},
  };
  const uint32_t order = SPLJOB_DRVCOPIES | SPLJOB_COLLATE | SPLJOB_BOOKLET | SPLJOB_MANUALDUPLEX | SPLJOB_REVERSE;
  DWORD id = 4300;
  for (const auto& c : cases) {
    auto* job = static_cast<SplJob*>(DrvSplStartDoc(nullptr, ++id));
    ASSERT_NE(job, nullptr) << c.name;
    std::string r = Record(17, 578, c.copies);
    auto put16 = [&](int offset, uint16_t v) {
      r[4 + offset] = static_cast<char>(v & 0xFF);
      r[4 + offset + 1] = static_cast<char>(v >> 8);
    };
    put16(46, c.collate);
    put16(658, c.layoutFlags);
    put16(682, c.layoutKind);
    DWORD taken = 0;
    ASSERT_TRUE(DrvSplWritePrinter(job, r.data(), static_cast<DWORD>(r.size()), &taken)) << c.name;
    EXPECT_EQ(taken, r.size()) << c.name;
    EXPECT_EQ(job->flags.load() & order, c.flags) << c.name;
    EXPECT_EQ(job->copies, c.copies) << c.name;
    EXPECT_EQ(job->pagesPerSheet.load(), c.pagesPerSheet) << c.name;
    DrvSplEndDoc(job);
    DrvSplClose(job);
  }
}

// An ink-jet printer cannot take a sheet once and print it again: driver
// copies that a stream of its asks for are ordinary copies, and the header
// handed to the job control no longer asks for them.
TEST(SpoolEntry, DriverCopiesOfAnInkJetDocumentAreOrdinaryCopies) {
  for (uint16_t method : {0, 3}) {
    auto* job = static_cast<SplJob*>(DrvSplStartDoc(nullptr, 4500 + method));
    ASSERT_NE(job, nullptr);
    std::string r = Record(17, 578, 3);
    r[4 + 646] = static_cast<char>(method);
    r[4 + 658] = 0;
    r[4 + 659] = 0x40;
    DWORD taken = 0;
    ASSERT_TRUE(DrvSplWritePrinter(job, r.data(), static_cast<DWORD>(r.size()), &taken));
    EXPECT_EQ(HasFlag(job, SPLJOB_DRVCOPIES), method != 3) << method;
    EXPECT_EQ((job->docHeader.Devmode().layoutFlags & 0x4000) != 0, method != 3) << method;
    EXPECT_EQ(job->copies, 3);
    DrvSplEndDoc(job);
    DrvSplClose(job);
  }
}

// The copies a stream asks for are at most 9999, as on every settings road,
// and at least one.
TEST(SpoolEntry, CopiesAreCappedAsOnEverySettingsRoad) {
  const struct {
    int16_t asked;
    int32_t copies;
  } cases[] = {{0x7FFF, 9999}, {10000, 9999}, {9999, 9999}, {2, 2}, {0, 1}, {-5, 1}};
  DWORD id = 4400;
  for (const auto& c : cases) {
    auto* job = static_cast<SplJob*>(DrvSplStartDoc(nullptr, ++id));
    ASSERT_NE(job, nullptr);
    std::string r = Record(17, 578, 0);
    r[4 + 40] = static_cast<char>(c.asked & 0xFF);
    r[4 + 41] = static_cast<char>((c.asked >> 8) & 0xFF);
    DWORD taken = 0;
    ASSERT_TRUE(DrvSplWritePrinter(job, r.data(), static_cast<DWORD>(r.size()), &taken)) << c.asked;
    EXPECT_EQ(job->copies, c.copies) << c.asked;
    DrvSplEndDoc(job);
    DrvSplClose(job);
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
