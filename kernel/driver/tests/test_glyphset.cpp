// The shared glyph sets: devices that ask at the same time get one set,
// built once under the driver's semaphore.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "kernel/driver/tests/ppres.h"
#include "platform/engine/kvengine_control.h"

using namespace kvdrv;

namespace {

TEST(GlyphSet, BuiltOnceForDevicesAskingTogether) {
  DRVENABLEDATA ded{};
  ASSERT_TRUE(DrvEnableDriver(KVDRV_DDI_VERSION, sizeof ded, &ded));
  kv::test::PageResources r;
  ASSERT_TRUE(r.ok());
  constexpr int kDevices = 8;
  std::vector<std::unique_ptr<KVPDEV>> devices;
  for (int i = 0; i < kDevices; ++i) {
    auto p = std::make_unique<KVPDEV>();
    std::memset(p.get(), 0, sizeof(KVPDEV));
    p->magic = KVPDEV_MAGIC;
    p->slot[KVSLOT_RESOURCE].hModule = r.h;
    p->deviceFontCount = 2;
    p->deviceFont[0].index = 1;
    p->deviceFont[1].index = 2;
    p->deviceFont[1].glyphSetKind = 20;  // double-byte, on a system without such a code page
    devices.push_back(std::move(p));
  }
  const size_t pool = kv::engine::PoolBlocksAll();
  std::vector<PVOID> sets(kDevices * 2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    threads.emplace_back([&, i] {
      ULONG_PTR id = 0;
      DHPDEV dh = reinterpret_cast<DHPDEV>(devices[i].get());
      sets[2 * i] = DrvQueryFontTree(dh, 0, 1 + i % 2, QFT_GLYPHSET, &id);
      sets[2 * i + 1] = DrvQueryFontTree(dh, 0, 2 - i % 2, QFT_GLYPHSET, &id);
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(sets[0], nullptr);
  for (PVOID s : sets) EXPECT_EQ(s, sets[0]);
  // One set, and no more built by later queries.
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool + 1);
  ULONG_PTR id = 0;
  DrvQueryFontTree(reinterpret_cast<DHPDEV>(devices[0].get()), 0, 2, QFT_GLYPHSET, &id);
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool + 1);
}

}  // namespace
