// Test controls of the graphics engine's services: pool accounting, the
// code pages it reports, floating-point objects as doubles.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <cstddef>

#include "platform/engine/kvengine.h"

namespace kv::engine {

// Pool accounting: live blocks and bytes of one tag, and of every tag.
KV_EXPORT size_t PoolBlocks(ULONG tag);
KV_EXPORT size_t PoolBytes(ULONG tag);
KV_EXPORT size_t PoolBlocksAll();

// The code pages the engine reports (OEM, ANSI) are the process's (437 and
// 1252 unless changed); this sets both, as kv::SetCodePages does.
KV_EXPORT void SetCurrentCodePages(USHORT oem, USHORT ansi);

// Double value of a floating-point object.
KV_EXPORT double FloatObjValue(const FLOATOBJ* pf);

}  // namespace kv::engine
