// Threads loading, using and freeing the same modules at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/modules/kvmodules.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"

namespace {

using AddFn = int(WINAPI*)(int, int);

// Runs four threads through 50 rounds each of loading, calling and freeing. Every successful load
// is paired with a free, so kvtestmod.so must be gone at the end, while the reference in held
// keeps the resource module loaded.
TEST(ModuleThreads, LoadAndFreeFromManyThreads) {
  kv::test::FreshRoot root;
  const std::string path = kv::test::InstallModule("kvtestmod.so", "C:\\drivers");
  const std::string data = kv::test::InstallModule("kvtestresonly.so", "C:\\drivers");
  // One reference held throughout keeps one module loaded while the others
  // come and go.
  HMODULE held = LoadLibraryA(data.c_str());
  ASSERT_NE(held, nullptr);
  // The threads count their mismatches here, and the main thread checks the total once after the
  // joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        HMODULE m = LoadLibraryA(path.c_str());
        auto add = m ? reinterpret_cast<AddFn>(GetProcAddress(m, "TestAdd")) : nullptr;
        if (!add || add(i, 1) != i + 1) ++failures;
        HMODULE d = LoadLibraryExA(data.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        char text[32];
        // Loading an already loaded module as a data file must give back the same handle, and its
        // string 1 must be five characters long.
        if (d != held || LoadStringA(d, 1, text, sizeof text) != 5) ++failures;
        if (!FreeLibrary(d) || !m || !FreeLibrary(m)) ++failures;
      }
    });
  }
  // The threads capture held, path and failures by reference, so they must end before the checks
  // and the last free.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(GetModuleHandleA("kvtestmod.so"), nullptr);
  EXPECT_TRUE(FreeLibrary(held));
}

}  // namespace
