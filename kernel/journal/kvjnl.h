// Shared machinery of the journal module's hooks: state records kept for
// repeat suppression, counted record writing.
#pragma once

#include <vector>

#include "kernel/journal/kvrec.h"

namespace kvrec {

// A pool copy of a record's bytes, or null.
StateRecord* MakeRecord(const std::vector<uint8_t>& bytes);
// The bytes of a record written by one of the common writers.
template <typename F>
std::vector<uint8_t> RecordBytes(F&& write) {
  kv::jnl::JnlVectorSink v;
  if (!write(v.sink())) v.bytes.clear();
  return std::move(v.bytes);
}

// The page-default pen: solid black, cosmetic, 1 pixel wide, mitre limit 10.
kv::jnl::JnlPen DefaultPen();
StateRecord* MakePenRecord(const kv::jnl::JnlPen& pen);
StateRecord* MakeSolidBrushRecord(ULONG color);

// Counts one record of the page (bit-block transfers count 2).
inline void CountObject(KVPDEV* p, ULONG n = 1) { State(p)->objectCount += n; }

}  // namespace kvrec
