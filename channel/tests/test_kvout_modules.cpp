// The two channel modules as the driver and the spooler side bind them.
#include <gtest/gtest.h>

#include <windows.h>

#include "contracts/kvout.h"
#include "contracts/kvmodtable.h"
#include "platform/testing/kvtest_modules.h"

namespace {

// Loads each channel module and enters it as its client does, the user build through export
// ordinal 1 and the kernel build through the table KvEnable fills, then calls the start function
// with an empty request, which must answer KVOUT_NO_PRINTER.
TEST(ChannelModules, UserBuildOpensByOrdinalOne) {
  HMODULE m = LoadLibraryA(kv::test::InstallModule("kvoutu.so", "C:\\drivers\\").c_str());
  ASSERT_NE(m, nullptr);
  auto start = reinterpret_cast<PFN_KVOUTStartPrinter>(GetProcAddress(m, MAKEINTRESOURCEA(1)));
  ASSERT_NE(start, nullptr);
  EXPECT_NE(GetProcAddress(m, MAKEINTRESOURCEA(100)), nullptr);
  KVOUTREQ req{};
  KVOUTCHNL* c = nullptr;
  EXPECT_EQ(start(&req, &c), KVOUT_NO_PRINTER);
  FreeLibrary(m);
}

TEST(ChannelModules, KernelBuildFillsTheOutputTable) {
  HMODULE m = LoadLibraryA(kv::test::InstallModule("kvoutk.so", "C:\\drivers\\").c_str());
  ASSERT_NE(m, nullptr);
  auto enable = reinterpret_cast<PFN_KvEnable>(GetProcAddress(m, "KvEnable"));
  ASSERT_NE(enable, nullptr);
  KvModuleTable table{};
  EXPECT_EQ(enable(&table), 1u);
  // Callers index the table by fixed position, so the gap at 8 and 9 has to stay: moving entry 10
  // down would break them. The table starts zeroed, so unfilled slots read as null.
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 10}) EXPECT_NE(table.entry[i], nullptr) << i;
  for (int i : {8, 9, 11, 63}) EXPECT_EQ(table.entry[i], nullptr) << i;
  auto start = reinterpret_cast<PFN_KVOUTStartPrinter>(table.entry[0]);
  KVOUTREQ req{};
  KVOUTCHNL* c = nullptr;
  EXPECT_EQ(start(&req, &c), KVOUT_NO_PRINTER);
  FreeLibrary(m);
}

}  // namespace
