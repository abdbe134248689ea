/*
 * Loads the built kvdata.so the way a driver would and checks what it carries, down to single
 * bytes and pixel statistics. The fixture installs and loads the module before each test; the
 * tests then read resources either as copies through the Win32-style calls or in place through the
 * kv helpers. The checks run from the resource and export tables to the version block, the model
 * record with its ID range, and the texture bitmaps. Sizes are asserted before bytes at fixed
 * offsets are read, because a short resource would otherwise be read past its end.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/kvendian.h"
#include "platform/modules/kvmodules.h"
#include "platform/modules/kvmodules_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"

namespace {

class KvData : public ::testing::Test {
 protected:
  // When the assertion fails, gtest skips the test body but still runs TearDown, which is why
  // TearDown tests module_ for null.
  void SetUp() override {
    path_ = kv::test::InstallModule("kvdata.so", "C:\\Windows\\System32\\spool\\drivers\\kv");
    module_ = LoadLibraryA(path_.c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // Copies the bytes out, so the result does not depend on the module staying loaded. A resource
  // that is not found gives an empty vector, which callers catch by checking the size first.
  std::vector<unsigned char> Resource(uint32_t type, uint32_t id) {
    HRSRC r = FindResourceA(module_, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
    if (!r) return {};
    const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(module_, r)));
    return std::vector<unsigned char>(p, p + SizeofResource(module_, r));
  }

  kv::test::FreshRoot root_;
  std::string path_;
  HMODULE module_ = nullptr;
};

TEST_F(KvData, HoldsExactlyItsResources) {
  const KvResourceTable* table = kv::ModuleResources(module_);
  ASSERT_NE(table, nullptr);
  struct Entry {
    uint32_t type, id, size;
    bool operator==(const Entry&) const = default;
  };
  // Filled in table order and compared as a sequence, so a reordered table fails as well as a
  // missing, extra or resized entry.
  std::vector<Entry> found;
  for (uint32_t i = 0; i < table->count; ++i)
    found.push_back({table->entries[i].type, table->entries[i].id, table->entries[i].size});
  EXPECT_EQ(found, (std::vector<Entry>{{16, 1, 584},
                                       {514, 16384, 210},
                                       {521, 1028, 12},
                                       {1001, 1, 17464},
                                       {1001, 2, 17464},
                                       {1001, 3, 17464},
                                       {1001, 4, 66616}}));
  // Nothing is exported: the table holds the entry point alone, which
  // accepts every call.
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "DllMain"), nullptr);
  // RTLD_NOLOAD yields a handle only if the library is already loaded, so this inspects the
  // instance LoadLibraryA brought in. It still takes a reference, which the dlclose at the end
  // gives back.
  void* native = dlopen(kv::ModuleNativePath(module_).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(native, nullptr);
  const auto* exports = static_cast<const KvExportTable*>(dlsym(native, "KvModuleExports"));
  ASSERT_NE(exports, nullptr);
  ASSERT_EQ(exports->count, 1u);
  EXPECT_EQ(exports->entries[0].ordinal, 0u);
  EXPECT_EQ(exports->entries[0].name, nullptr);
  auto entry = reinterpret_cast<KV_DLLMAIN>(const_cast<void*>(exports->entries[0].address));
  // The detach reasons are sent while the module remains in use; that does no harm only because
  // this entry point returns TRUE and does nothing else.
  for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH})
    EXPECT_TRUE(entry(module_, reason, nullptr));
  dlclose(native);
}

// The version resource: the fixed file information of a DLL of version
// 4.00 and the string table that names it.
TEST_F(KvData, CarriesItsVersion) {
  std::vector<unsigned char> v = Resource(16, 1);
  ASSERT_EQ(v.size(), 584u);
  EXPECT_EQ(kv::LoadLE16(v.data()), v.size());  // the whole block
  EXPECT_EQ(kv::LoadLE16(v.data() + 2), 52u);   // VS_FIXEDFILEINFO
  // Reads UTF-16LE text up to a zero unit or the end of the block, keeping the low byte of each
  // unit, which is enough for ASCII.
  auto wide = [&](size_t at) {
    std::string out;
    for (; at + 1 < v.size() && kv::LoadLE16(v.data() + at); at += 2) out.push_back(static_cast<char>(v[at]));
    return out;
  };
  EXPECT_EQ(wide(6), "VS_VERSION_INFO");
  // The key starts at 6 and takes 15 characters plus a terminator, 32 bytes, ending at 38;
  // alignment to 4 bytes puts the fixed information at 40.
  const unsigned char* fixed = v.data() + 40;
  EXPECT_EQ(kv::LoadLE32(fixed), 0xFEEF04BDu);
  EXPECT_EQ(kv::LoadLE32(fixed + 8), 0x00040000u);   // file version 4.0
  EXPECT_EQ(kv::LoadLE32(fixed + 12), 0u);
  EXPECT_EQ(kv::LoadLE32(fixed + 36), 2u);           // VFT_DLL
  // The strings follow as key and value pairs.
  std::string text;
  // Starts at 92, which is 40 + 52, just after the fixed information. Zero units become '|', so
  // the two bars after an 11-letter key such as CompanyName are its terminator and one unit of
  // padding.
  for (size_t at = 92; at + 1 < v.size(); at += 2) text.push_back(v[at] ? static_cast<char>(v[at]) : '|');
  for (const char* s : {"StringFileInfo", "CompanyName||KAVRO", "FileVersion||4.00", "ProductName||kvprinter",
                        "VarFileInfo", "Translation"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
}

TEST_F(KvData, ModelRecordAndPrinterIdRange) {
  std::vector<unsigned char> record = Resource(514, 0x4000);
  ASSERT_EQ(record.size(), 210u);
  std::vector<unsigned char> expected(210, 0);
  // Bytes 2 and 3 form the little-endian ID 0x4000. The zero at byte 10 makes the model name
  // empty, which the search below relies on.
  expected[3] = 0x40;
  EXPECT_EQ(record, expected);

  std::vector<unsigned char> range = Resource(521, 1028);
  ASSERT_EQ(range.size(), 12u);
  const uint16_t words[] = {0x4000, 0x4000, 1, 0x4000, 10, 0x4000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kv::LoadLE16(range.data() + 2 * i), words[i]) << i;

  // The driver's printer-ID search: scan the model records of the range
  // for the model name; the ink-jet family passes the empty name.
  auto search = [&](const char* model) -> int {
    uint32_t size = 0;
    const unsigned char* r = kv::FindModuleResource(module_, 521, 1028, &size);
    if (!r || size < 4) return -1;
    bool missing = false;
    // Both ends are included, so 0x4000 to 0x4000 scans one record. The 32-bit counter can pass an
    // upper end of 0xFFFF, where a 16-bit one would wrap and never stop.
    for (uint32_t id = kv::LoadLE16(r); id <= kv::LoadLE16(r + 2); ++id) {
      const unsigned char* m = kv::FindModuleResource(module_, 514, id, &size);
      if (!m) {
        // A gap does not stop the scan: a later match still wins, and only a search without a
        // match reports -1 instead of 0.
        missing = true;
        continue;
      }
      const char* name = reinterpret_cast<const char*>(m + 10);
      // The size test comes first because size - 10 is unsigned and would wrap. strnlen then
      // proves that a terminator lies inside the record before strcmp runs.
      if (size > 10 && strnlen(name, size - 10) < size - 10 && std::strcmp(name, model) == 0) return kv::LoadLE16(m + 2);
    }
    return missing ? -1 : 0;
  };
  EXPECT_EQ(search(""), 0x4000);
  EXPECT_EQ(search("Another Model"), 0);
}

// Correlation of the pixel values with those `dx`, `dy` away (wrapping).
double Correlation(const unsigned char* px, int n, int dx, int dy) {
  double mean = 0;
  for (int i = 0; i < n * n; ++i) mean += px[i];
  mean /= n * n;
  double var = 0, cov = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double a = px[y * n + x] - mean;
      // Offsets must not be negative, as % would then give a negative index. With n = 128, x = 126
      // and dx = 4 the partner is column 2.
      double b = px[((y + dy) % n) * n + (x + dx) % n] - mean;
      var += a * a;
      cov += a * b;
    }
  // Wrapping makes the shifted values the same set of pixels, so one variance serves both sides
  // and lag 0 gives 1. A map of a single grey would divide by zero.
  return cov / var;
}

TEST_F(KvData, TextureMapsAreGreyBitmapsWithTheirStatistics) {
  struct Map {
    uint32_t id;
    int size, lo, hi;
    double mean, sd;
  } maps[] = {
      {1, 128, 130, 252, 186.2, 24.3},
      {2, 128, 130, 255, 188.1, 25.8},
      {3, 128, 130, 251, 186.5, 21.9},
      {4, 256, 126, 255, 198.5, 15.8},
  };
  for (const Map& m : maps) {
    SCOPED_TRACE("texture " + std::to_string(m.id));
    std::vector<unsigned char> bmp = Resource(1001, m.id);
    const uint32_t pixels = static_cast<uint32_t>(m.size * m.size);
    // 1078 is 14 + 40 + 1024 for the two headers and the palette. A 128-pixel map gives 1078 +
    // 16384 + 2 = 17464.
    ASSERT_EQ(bmp.size(), 1078 + pixels + 2);
    const unsigned char* b = bmp.data();
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(kv::LoadLE32(b + 2), bmp.size());
    EXPECT_EQ(kv::LoadLE32(b + 6), 0u);
    EXPECT_EQ(kv::LoadLE32(b + 10), 1078u);
    EXPECT_EQ(kv::LoadLE32(b + 14), 40u);
    EXPECT_EQ(kv::LoadLES32(b + 18), m.size);
    EXPECT_EQ(kv::LoadLES32(b + 22), m.size);
    EXPECT_EQ(kv::LoadLE16(b + 26), 1u);
    EXPECT_EQ(kv::LoadLE16(b + 28), 8u);
    EXPECT_EQ(kv::LoadLE32(b + 30), 0u);
    EXPECT_EQ(kv::LoadLE32(b + 34), 0u);
    EXPECT_EQ(kv::LoadLES32(b + 38), 2834);
    EXPECT_EQ(kv::LoadLES32(b + 42), 2834);
    EXPECT_EQ(kv::LoadLE32(b + 46), 0u);
    EXPECT_EQ(kv::LoadLE32(b + 50), 0u);
    for (int k = 0; k < 256; ++k) {
      const unsigned char* q = b + 54 + 4 * k;
      // The identity palette makes each pixel byte its own grey level, so the statistics below can
      // work on the raw bytes.
      ASSERT_TRUE(q[0] == k && q[1] == k && q[2] == k && q[3] == 0) << "palette entry " << k;
    }
    EXPECT_EQ(b[1078 + pixels], 0);
    EXPECT_EQ(b[1078 + pixels + 1], 0);

    const unsigned char* px = b + 1078;
    int lo = 255, hi = 0;
    double mean = 0;
    for (uint32_t i = 0; i < pixels; ++i) {
      lo = std::min<int>(lo, px[i]);
      hi = std::max<int>(hi, px[i]);
      mean += px[i];
    }
    mean /= pixels;
    double var = 0;
    for (uint32_t i = 0; i < pixels; ++i) var += (px[i] - mean) * (px[i] - mean);
    EXPECT_EQ(lo, m.lo);
    EXPECT_EQ(hi, m.hi);
    EXPECT_NEAR(mean, m.mean, 0.05);
    EXPECT_NEAR(std::sqrt(var / pixels), m.sd, 0.05);
    // No large-scale shading: every block of a 4 x 4 division is within 3
    // levels of the whole map's mean.
    const int bs = m.size / 4;
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 4; ++bx) {
        double s = 0;
        for (int y = by * bs; y < (by + 1) * bs; ++y)
          for (int x = bx * bs; x < (bx + 1) * bs; ++x) s += px[y * m.size + x];
        EXPECT_NEAR(s / (bs * bs), mean, 3.0) << "block " << bx << "," << by;
      }

    // The structure of each map, in both directions.
    for (int axis = 0; axis < 2; ++axis) {
      auto r = [&](int lag) { return Correlation(px, m.size, axis ? 0 : lag, axis ? lag : 0); };
      SCOPED_TRACE(axis ? "vertical" : "horizontal");
      switch (m.id) {
        case 1:  // a regular grid of period 4 with noise
          EXPECT_GT(r(4), 0.5);
          EXPECT_GT(r(8), 0.5);
          // The peak at lag 4 must stand clear of its neighbours; a plain blur would also
          // correlate at short lags, but without that peak.
          for (int lag : {1, 2, 3, 5}) EXPECT_LT(r(lag), r(4) - 0.25) << lag;
          break;
        case 2:  // a grain of about 4 pixels, weakly periodic every 4
          EXPECT_GT(r(1), 0.6);
          EXPECT_GT(r(4), r(5) + 0.1);
          EXPECT_GT(r(8), r(6) + 0.15);
          EXPECT_LT(r(4), 0.5);
          break;
        case 3:  // smooth mottle: neighbours strongly alike
          EXPECT_GT(r(1), 0.9);
          EXPECT_GT(r(2), 0.7);
          break;
        default:  // fine grain, likeness gone within about 4 pixels
          EXPECT_GT(r(1), 0.6);
          EXPECT_LT(std::fabs(r(4)), 0.1);
          EXPECT_LT(std::fabs(r(6)), 0.1);
          break;
      }
    }
  }
}

TEST_F(KvData, MapsAsADataFileForTheKernel) {
  // The kernel side maps the module as data and reads the same table.
  HMODULE data = LoadLibraryExA(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // The data-file load returns the handle already held, yet counts as a load of its own: the
  // FreeLibrary below balances it, and TearDown releases the fixture's.
  ASSERT_EQ(data, module_);
  uint32_t size = 0;
  const unsigned char* map = kv::FindModuleResource(data, 1001, 4, &size);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(size, 66616u);
  EXPECT_EQ(kv::FindModuleResource(data, 1001, 5, &size), nullptr);
  EXPECT_TRUE(FreeLibrary(data));
}

}  // namespace
