// State records of the page (pen and brush) as the bytes that were sent.
#include <cstring>

#include "kernel/journal/kvjnl.h"

namespace kvrec {

// Builds the pen and brush state records by running the stream's own writers into a memory sink,
// so the kept bytes match those of a sent record. A failed write leaves an empty vector, which
// MakeRecord answers with null, as it does a failed allocation. The caller owns the block and
// releases it with EngFreeMem.
StateRecord* MakeRecord(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return nullptr;
  auto* r = static_cast<StateRecord*>(
      EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(offsetof(StateRecord, bytes) + bytes.size()), KV_POOL_TAG));
  if (!r) return nullptr;
  r->size = static_cast<ULONG>(bytes.size());
  std::memcpy(r->bytes, bytes.data(), bytes.size());
  return r;
}

kv::jnl::JnlPen DefaultPen() {
  kv::jnl::JnlPen pen{};
  pen.miterLimit = kv::jnl::kDefaultMiterLimit;
  pen.width = kv::jnl::kDefaultPenWidth;
  pen.color = kv::jnl::kDefaultPenColor;
  return pen;
}

StateRecord* MakePenRecord(const kv::jnl::JnlPen& pen) {
  return MakeRecord(RecordBytes([&](const kv::jnl::JnlSink& s) { return kv::jnl::WriteSetPen(s, pen); }));
}

StateRecord* MakeSolidBrushRecord(ULONG color) {
  kv::jnl::JnlBrush brush{};
  brush.kind = kv::jnl::kBrushSolid;
  brush.color = color;
  return MakeRecord(RecordBytes([&](const kv::jnl::JnlSink& s) { return kv::jnl::WriteSetBrush(s, brush); }));
}

}  // namespace kvrec
