// Job data for the renderers: margins in device pixels, edge and trimming
// offsets, the CreateStruct records and their release, and the module's
// entry points by ordinal.
#include <cstring>
#include <thread>
#include <type_traits>

#include "platform/base/kvtime_control.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvspooler_control.h"
#include "ui/services/tests/ui_fixture.h"
#include "ui/services/tests/packed_value.h"

// A copy of a field of a packed record, for the comparisons.

namespace {

// The fixture holds one valid A4 devmode at 720 dpi in dm_, which each test alters before it calls
// the job functions. Those functions find the model through a data file path, so Job and JobEx
// give out fresh records with the path already filled in.
class JobData : public uitest::PrinterTest {
 protected:
  void SetUp() override {
    uitest::PrinterTest::SetUp();
    // The A4 paper of this model has margins 42/0/42/42 (left/top/right/bottom).
    std::string dat = ReadDriverFile("kvmodel.dat");
    // Clears four bytes at offset 14 of the first paper record, which follows the 32-byte header.
    // One zero margin beside three equal ones shows which edge moves when the page is turned. The
    // file is written back before the defaults are taken from it.
    kv::StoreLE32(&dat[32 + 14], 0);
    WriteDriverFile("kvmodel.dat", dat);
    kv::locale::SetMeasure(0);
    ASSERT_EQ(KVGetDefDevmode(&dm_, printer_), 1);
    ASSERT_EQ(PK(dm_.dm.dmPaperSize), DMPAPER_A4);
    // The margins of 42 count dots at 360 dpi, so at 720 dpi the tests expect 42 * 720 / 360 = 84.
    dm_.resolutionX = dm_.resolutionY = 720;
  }
  tagDRVUIDATA Job() {
    tagDRVUIDATA job{};
    std::snprintf(job.dataFile, sizeof job.dataFile, "%s", DataFile().c_str());
    return job;
  }
  tagDRVUIDATAEX JobEx() {
    tagDRVUIDATAEX job{};
    // Version 1 is accepted; ExtendedJobData shows that the same record with version 2 is refused.
    job.version = 1;
    std::snprintf(job.dataFile, sizeof job.dataFile, "%s", DataFile().c_str());
    return job;
  }
  // Building the vector copies the fields, so no reference to a packed member is formed, and a
  // mismatch prints all four margins.
  static std::vector<LONG> M(const tagDRVUIDATA& j) { return {j.left, j.top, j.right, j.bottom}; }
  static std::vector<LONG> M(const tagDRVUIDATAEX& j) { return {j.left, j.top, j.right, j.bottom}; }

  alignas(8) tagKVDEVMODE dm_{};
};

TEST_F(JobData, MarginsInPixelsInBothOrientations) {
  tagDRVUIDATA job = Job();
  ASSERT_TRUE(DRVUIGetJobData(&dm_, &job));
  EXPECT_EQ(M(job), (std::vector<LONG>{84, 0, 84, 84}));
  dm_.dm.dmOrientation = DMORIENT_LANDSCAPE;
  // A fresh record for each call, so that margins left by the call before cannot satisfy the
  // check.
  job = Job();
  ASSERT_TRUE(DRVUIGetJobData(&dm_, &job));
  // Landscape turns the page: the zero moves from the top edge to the left.
  EXPECT_EQ(M(job), (std::vector<LONG>{0, 84, 84, 84}));
  // Two pages per sheet turn the portrait page instead.
  dm_.layoutMode = 2;
  job = Job();
  ASSERT_TRUE(DRVUIGetJobData(&dm_, &job));
  // Still landscape, but with layout mode 2 the zero is back at the top, as on the plain portrait
  // page.
  EXPECT_EQ(M(job), (std::vector<LONG>{84, 0, 84, 84}));
  dm_.dm.dmOrientation = DMORIENT_PORTRAIT;
  dm_.rotate180 = 1;
  job = Job();
  ASSERT_TRUE(DRVUIGetJobData(&dm_, &job));
  // Turning by 180 degrees exchanges top and bottom, so the zero is now last. Left and right are
  // equal and show no change.
  EXPECT_EQ(M(job), (std::vector<LONG>{84, 84, 0, 84}));

  EXPECT_FALSE(DRVUIGetJobData(nullptr, &job));
  // The devmode is still good here, so the refusal comes from the data file path alone.
  std::snprintf(job.dataFile, sizeof job.dataFile, "C:\\nowhere\\kvprn.dat");
  EXPECT_FALSE(DRVUIGetJobData(&dm_, &job));
}

TEST_F(JobData, ExtendedJobData) {
  tagDRVUIDATAEX job = JobEx();
  ASSERT_TRUE(DRVUIGetJobDataEx(&dm_, &job));
  EXPECT_EQ(M(job), (std::vector<LONG>{84, 0, 84, 84}));
  EXPECT_EQ(PK(job.edgeOffset), 0);
  EXPECT_EQ(PK(job.edgeMode), 0);
  EXPECT_EQ(PK(job.watermarkFlag), 1);  // the model supports watermarks
  EXPECT_EQ(PK(job.outputPaper), DMPAPER_A4);
  dm_.dm.dmOrientation = DMORIENT_LANDSCAPE;
  job = JobEx();
  ASSERT_TRUE(DRVUIGetJobDataEx(&dm_, &job));
  EXPECT_EQ(M(job), (std::vector<LONG>{0, 84, 84, 84}));
  job.version = 2;
  EXPECT_FALSE(DRVUIGetJobDataEx(&dm_, &job));
}

TEST_F(JobData, BorderlessEdgeAndTrimming) {
  // This is the bit that ModifyCheckBin sets for a borderless source; here it is set directly,
  // without a merge.
  dm_.sourceFlags = 0x4;
  tagDRVUIDATAEX job = JobEx();
  ASSERT_TRUE(DRVUIGetJobDataEx(&dm_, &job));
  EXPECT_EQ(M(job), (std::vector<LONG>{0, 0, 0, 0}));
  // Portrait: the paper width in pixels less 71 dots; trims by the rule.
  EXPECT_EQ(PK(job.edgeOffset), 2976 * 2 - 142);
  EXPECT_EQ((std::vector<LONG>{job.trim[0], job.trim[1], job.trim[2], job.trim[3]}),
            (std::vector<LONG>{-70, -84, -70, -142}));
  dm_.sourceFlags = 0x1 | 0x80;
  job = JobEx();
  ASSERT_TRUE(DRVUIGetJobDataEx(&dm_, &job));
  EXPECT_EQ(PK(job.edgeMode), 3);
  // A zero resolution gives zero pixels, not a fault.
  dm_.resolutionX = dm_.resolutionY = 0;
  job = JobEx();
  ASSERT_TRUE(DRVUIGetJobDataEx(&dm_, &job));
  EXPECT_EQ(PK(job.edgeOffset), 0);
}

TEST_F(JobData, HalftoneRecordWithHeadIdTable) {
  // The first argument selects the kind of record: 0 halftone, 1 print, 2 options. The result is
  // untyped, so the cast must match the kind, and DestroyStruct is given the same number.
  auto* ht = static_cast<tagHTSTRUCT3*>(CreateStruct(0, &dm_, DataFile().c_str(), nullptr, 0, nullptr));
  ASSERT_NE(ht, nullptr);
  EXPECT_EQ(PK(ht->version), 1);
  EXPECT_EQ(PK(ht->colorCorrection), 10);
  EXPECT_EQ(PK(ht->dither), 2);
  EXPECT_EQ(PK(ht->inkLimit), 150);
  ASSERT_NE(PK(ht->idTable), nullptr);
  // Six head IDs stand at indexes 4 to 9, between four leading bytes and the closing 0xFE 0xFF.
  // With no printer named, each has the default 0x32.
  const BYTE expected[12] = {'C', 'W', ':', 3, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0xFE, 0xFF};
  EXPECT_EQ(std::memcmp(ht->idTable, expected, sizeof expected), 0);
  EXPECT_EQ(PK(ht->idTable[12]), 0);
  EXPECT_TRUE(DestroyStruct(0, ht));

  // Stored head IDs are used for the printer named; a null name (the page
  // module on the ink-jet path) gives the defaults.
  printinf00 record{};
  record.valid = 1;
  record.count = 6;
  // The values exceed a byte on purpose: 0x140 arrives as 0x40 and 0x145 as 0x45. Ten are stored
  // but count is 6, so index 10 must hold the end mark 0xFE and not a seventh ID.
  for (int k = 0; k < 10; ++k) record.values[k] = 0x140 + k;
  StoreHeadId(record);
  ht = static_cast<tagHTSTRUCT3*>(CreateStruct(0, &dm_, DataFile().c_str(), name_.c_str(), 0, nullptr));
  ASSERT_NE(ht, nullptr);
  EXPECT_EQ(PK(ht->idTable[4]), 0x40);
  EXPECT_EQ(PK(ht->idTable[9]), 0x45);
  EXPECT_EQ(PK(ht->idTable[10]), 0xFE);
  DestroyStruct(0, ht);
  // The stored record is still there; without the printer name it has no effect.
  ht = static_cast<tagHTSTRUCT3*>(CreateStruct(0, &dm_, DataFile().c_str(), nullptr, 0, nullptr));
  ASSERT_NE(ht, nullptr);
  EXPECT_EQ(PK(ht->idTable[4]), 0x32);
  DestroyStruct(0, ht);
}

TEST_F(JobData, PrintRecord) {
  dm_.resolutionX = dm_.resolutionY = 360;
  dm_.preset.QualityCode = 8;
  // The second element carries the flags that the duplex case below depends on. The first is a
  // plain value, which the option record returns as value2.
  ULONG_PTR pair[2] = {0, 0x5};
  auto* prt = static_cast<tagPRTSTRUCT3*>(CreateStruct(1, &dm_, DataFile().c_str(), nullptr, 0, pair));
  ASSERT_NE(prt, nullptr);
  EXPECT_EQ(PK(prt->version), 1);
  EXPECT_EQ(PK(prt->seven), 7);
  EXPECT_EQ(PK(prt->printFormat), 3);  // ink set 6
  EXPECT_EQ(PK(prt->outResolutionX), 2880);
  EXPECT_EQ(PK(prt->outResolutionY), 720);
  EXPECT_EQ(PK(prt->paperWidth), 2976);
  EXPECT_EQ(PK(prt->paperLength), 4209);
  // Both side margins come off the width: 2976 - 42 - 42 = 2892. The length loses just the bottom
  // margin, since the top one is zero: 4209 - 42 = 4167.
  EXPECT_EQ(PK(prt->printWidth1), 2976 - 84);
  EXPECT_EQ(PK(prt->printLength1), 4209 - 42);
  EXPECT_EQ(PK(prt->copies), 1);
  EXPECT_EQ(PK(prt->sourceId), 7);
  EXPECT_EQ(PK(prt->paperId), DMPAPER_A4);
  EXPECT_EQ(PK(prt->htBits), 2);  // plain paper at 360 dpi prints two bits
  // 0xFFFF means that no weave id is stored for the printer.
  EXPECT_EQ(PK(prt->weaveId), 0xFFFF);
  DestroyStruct(1, prt);

  // Duplex option bits come from the pair's flags.
  dm_.dm.dmDuplex = 2;
  prt = static_cast<tagPRTSTRUCT3*>(CreateStruct(1, &dm_, DataFile().c_str(), nullptr, 0, pair));
  ASSERT_NE(prt, nullptr);
  EXPECT_EQ(PK(prt->exOption), 0x1000u | 0x2000u | 0x8000u | 0x200u);
  DestroyStruct(1, prt);

  // A weave id stored for the printer.
  printinf00 record{};
  // The record's valid member stays 0, so the weave id counts by its own flag and does not depend
  // on stored head IDs.
  record.weavePresent = 1;
  record.weaveId = 12;
  StoreHeadId(record);
  prt = static_cast<tagPRTSTRUCT3*>(CreateStruct(1, &dm_, DataFile().c_str(), name_.c_str(), 0, pair));
  ASSERT_NE(prt, nullptr);
  EXPECT_EQ(PK(prt->weaveId), 12);
  DestroyStruct(1, prt);
}

TEST_F(JobData, ZeroResolutionsGiveZeroPixels) {
  dm_.resolutionX = dm_.resolutionY = 0;
  dm_.dm.dmPaperSize = KV_PAPER_CUSTOM;
  dm_.outputPaper = KV_PAPER_CUSTOM;
  auto* prt = static_cast<tagPRTSTRUCT3*>(CreateStruct(1, &dm_, DataFile().c_str(), nullptr, 0, nullptr));
  ASSERT_NE(prt, nullptr);
  EXPECT_EQ(prt->paperWidth, 0);
  EXPECT_EQ(prt->paperId, KV_PAPER_CUSTOM);
  DestroyStruct(1, prt);
}

TEST_F(JobData, DevmodesOutOfRangeGiveNoJobData) {
  struct Case {
    const char* what;
    // The value is written by offset, so one loop can spoil any LONG member, aligned or not.
    size_t offset;
    LONG value;
  };
  const Case cases[] = {
      {"resolution", offsetof(tagKVDEVMODE, resolutionX), 1 << 20},
      {"negative resolution", offsetof(tagKVDEVMODE, resolutionY), -1},
      {"paper width", offsetof(tagKVDEVMODE, paperWidthDots), 0x7FFFFFFF},
      {"output length", offsetof(tagKVDEVMODE, outputPrintLength), -0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case, so that exactly one member is out of range at a time.
    alignas(8) tagKVDEVMODE dm = dm_;
    kv::StoreLE32(reinterpret_cast<BYTE*>(&dm) + c.offset, static_cast<uint32_t>(c.value));
    tagDRVUIDATA job = Job();
    EXPECT_FALSE(DRVUIGetJobData(&dm, &job));
    tagDRVUIDATAEX ex = JobEx();
    EXPECT_FALSE(DRVUIGetJobDataEx(&dm, &ex));
    // The check is the same at all three entry points: the two job calls return false and
    // CreateStruct returns null, which leaves nothing to release.
    EXPECT_EQ(CreateStruct(1, &dm, DataFile().c_str(), nullptr, 0, nullptr), nullptr);
  }
}

TEST_F(JobData, OptionRecordAndModelId) {
  ULONG_PTR pair[2] = {0x1234, 0};
  auto* option = static_cast<tagOPTION*>(CreateStruct(2, &dm_, DataFile().c_str(), nullptr, 0x99, pair));
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(std::string(option->halftoneModule), WinPath("kvtone.so"));
  EXPECT_EQ(std::string(option->weaveModule), WinPath("kvweave.so"));
  // The data file names one resource and a count of 2. The later name comes from raising the digit
  // at the end of the stem: kvrsc0.bin, then kvrsc1.bin.
  ASSERT_EQ(PK(option->resourceCount), 2);
  EXPECT_EQ(std::string(option->resourceNames[0]), WinPath("kvrsc0.bin"));
  EXPECT_EQ(std::string(option->resourceNames[1]), WinPath("kvrsc1.bin"));
  EXPECT_EQ(PK(option->value), 0x99u);
  EXPECT_EQ(PK(option->value2), 0x1234u);
  EXPECT_TRUE(DestroyStruct(2, option));

  // Kind 10 returns a number in the pointer's place, so it must be neither dereferenced nor passed
  // to DestroyStruct.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CreateStruct(10, &dm_, DataFile().c_str(), nullptr, 0, nullptr)),
            0x4B560064u);
  EXPECT_EQ(CreateStruct(20, &dm_, DataFile().c_str(), nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(CreateStruct(3, &dm_, DataFile().c_str(), nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(CreateStruct(0, nullptr, DataFile().c_str(), nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(CreateStruct(0, &dm_, WinPath("missing.dat").c_str(), nullptr, 0, nullptr), nullptr);
  EXPECT_FALSE(DestroyStruct(0, nullptr));
  EXPECT_FALSE(DestroyStruct(20, nullptr));
}

TEST_F(JobData, ShortResourceNamesAreNotNumbered) {
  std::string prn = ReadDriverFile("kvprn.dat");
  // If the text is not found, replace throws out_of_range, so a changed sample file fails the test
  // instead of leaving the data unpatched.
  auto replace = [&prn](const std::string& from, const std::string& to) {
    prn.replace(prn.find(from), from.size(), to);
  };
  replace("OutPutResource=kvrsc0.bin", "OutPutResource=ab.bin");
  // The key is spelled as the data file spells it; the search is exact.
  replace("OutPutResouceNum=2", "OutPutResouceNum=3");
  WriteDriverFile("kvprn.dat", prn);
  auto* option = static_cast<tagOPTION*>(CreateStruct(2, &dm_, DataFile().c_str(), nullptr, 0, nullptr));
  ASSERT_NE(option, nullptr);
  ASSERT_EQ(PK(option->resourceCount), 3);
  // The stem "ab" is too short to carry a number, so the count of 3 repeats the same name.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(option->resourceNames[i]), WinPath("ab.bin"));
  DestroyStruct(2, option);
}

TEST_F(JobData, SeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread writes its own element, and the elements are distinct objects, so no lock is
  // needed.
  std::vector<int> done(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t, &done] {
      alignas(8) tagKVDEVMODE dm = dm_;
      for (int i = 0; i < 10; ++i) {
        LPVOID ht = CreateStruct(0, &dm, DataFile().c_str(), nullptr, 0, nullptr);
        tagDRVUIDATAEX job = JobEx();
        if (ht && DRVUIGetJobDataEx(&dm, &job) && job.left == 84) ++done[t];
        // This also runs when ht is null; DestroyStruct then just returns false.
        DestroyStruct(0, ht);
      }
    });
  // Joining comes before done is read, and before the vector goes, since destroying a joinable
  // std::thread ends the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, (std::vector<int>{10, 10, 10, 10}));
}

TEST_F(JobData, ModuleExportsByOrdinal) {
  CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvui.so", "kvui.so");
  HMODULE module = LoadLibraryA(WinPath("kvui.so").c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  using Create = LPVOID(WINAPI*)(DWORD, tagKVDEVMODE*, LPCSTR, LPCSTR, ULONG_PTR, ULONG_PTR*);
  using Destroy = BOOL(WINAPI*)(DWORD, LPVOID);
  // MAKEINTRESOURCEA puts the ordinal in place of the name pointer. The cast has no type check
  // behind it, so Create and Destroy must match the exported signatures.
  auto create = reinterpret_cast<Create>(GetProcAddress(module, MAKEINTRESOURCEA(100)));
  auto destroy = reinterpret_cast<Destroy>(GetProcAddress(module, MAKEINTRESOURCEA(101)));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(103)), nullptr);
  EXPECT_EQ(GetProcAddress(module, "DRVUIGetJobDataEx"), GetProcAddress(module, MAKEINTRESOURCEA(104)));
  LPVOID ht = create(0, &dm_, DataFile().c_str(), nullptr, 0, nullptr);
  ASSERT_NE(ht, nullptr);
  // The module that made the record also releases it, and it must do so before FreeLibrary unloads
  // its code.
  destroy(0, ht);
  FreeLibrary(module);
}

}  // namespace
