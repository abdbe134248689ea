// Test double of the printer-interface library's job-structure functions:
// CreateStruct (ordinal 100) and DestroyStruct (ordinal 101), with a count
// of the structures alive and a kind that can be made to fail.
#include <cstdlib>
#include <type_traits>
#include <cstring>

#include "contracts/rasterapi.h"
#include "platform/modules/kvmodules.h"

namespace {
// Only kinds 0, 1 and 2 are counted, so a test that pairs each creation with a destruction reads 0
// at the end.
int g_live = 0;
// The initial 0xFFFF matches no case in the switch, so no kind is forced to fail until
// StubFailKind names one.
DWORD g_failKind = 0xFFFF;
}  // namespace

extern "C" {
LPVOID WINAPI StubCreateStruct(DWORD kind, tagKVDEVMODE*, LPCSTR, LPCSTR, ULONG_PTR value, ULONG_PTR* pair) {
  // Tested before anything is allocated, so a forced failure leaves g_live unchanged.
  if (kind == g_failKind) return nullptr;
  switch (kind) {
    case 0: {
      ++g_live;
      return std::calloc(1, 56);
    }
    case 1: {
      auto* p = static_cast<tagPRTSTRUCT3*>(std::calloc(1, sizeof(tagPRTSTRUCT3)));
      p->version = 1;
      p->seven = 7;
      p->resolutionX = p->resolutionY = 360;
      ++g_live;
      return p;
    }
    case 2: {
      auto* o = static_cast<tagOPTION*>(std::calloc(1, sizeof(tagOPTION)));
      o->value = value;
      o->value2 = pair ? pair[0] : 0;
      ++g_live;
      return o;
    }
    case 10:
      // Kind 10 returns a number in a pointer, not memory: high word 0x0012, low word 0x0034. It
      // must not be dereferenced, and StubDestroyStruct skips it because it frees only kinds up to
      // 2.
      return reinterpret_cast<LPVOID>(ULONG_PTR(0x00120034));
    default:
      return nullptr;
  }
}
BOOL WINAPI StubDestroyStruct(DWORD kind, LPVOID record) {
  if (record && kind <= 2) {
    std::free(record);
    --g_live;
  }
  return TRUE;
}
int StubLive() { return g_live; }
void StubFailKind(DWORD kind) { g_failKind = kind; }
}

KV_EXPORT_TABLE(KV_EXPORT_ORDINAL(100, StubCreateStruct), KV_EXPORT_ORDINAL(101, StubDestroyStruct),
                KV_EXPORT_NAMED(StubLive), KV_EXPORT_NAMED(StubFailKind));

static_assert(std::is_same_v<decltype(&StubCreateStruct), PFN_CreateStruct>);
static_assert(std::is_same_v<decltype(&StubDestroyStruct), PFN_DestroyStruct>);
