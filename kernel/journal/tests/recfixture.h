// A driver block with the journal module's state behind it and an output
// channel that captures the bytes, for calling the module directly.
#pragma once

#include <cstring>
#include <vector>

#include "common/journal/jnlreader.h"
#include "kernel/journal/kvrec.h"
#include "platform/engine/kvengine.h"

namespace kvrectest {

// Stands in for the driver around the journal module: it supplies a zeroed block with the module
// state behind it, a device surface that points to the block, and an output entry that appends the
// written bytes to a vector. Tests call the module's functions on the surface or block, then
// decode the captured bytes into records. Writes can be made to fail after a given number of
// bytes.
class Device {
 public:
  Device() {
    block_ = static_cast<KVPDEV*>(
        EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(sizeof(KVPDEV) + sizeof(kvrec::JnlModuleState)), KV_POOL_TAG));
    block_->magic = KVPDEV_MAGIC;
    block_->glyphCacheCapacity = KV_GLYPHCACHE_CAPACITY;
    block_->printableWidth = 2800;
    block_->printableHeight = 4000;
    block_->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_WRITEBYTE] = reinterpret_cast<KvModuleFn>(&Capture);
    // The channel handle is this object in disguise; Capture casts it back, so the object must
    // stay at one address, which is why copying is deleted.
    block_->channel = reinterpret_cast<KVOUTCHNL*>(this);
    surface_.dhpdev = reinterpret_cast<DHPDEV>(block_);
    surface_.iType = STYPE_DEVICE;
  }
  ~Device() {
    // The module releases its cache and state records first, because it finds them through the
    // block that is freed last.
    kvrec::JnlDisablePDEV(block_);
    if (block_->hPalette) EngDeletePalette(block_->hPalette);
    EngFreeMem(block_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  KVPDEV* pdev() { return block_; }
  kvrec::JnlModuleState* state() { return kvrec::State(block_); }
  SURFOBJ* surface() { return &surface_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  // Writes fail once this many more bytes have gone through (-1: never).
  void FailAfter(long n) { failAfter_ = n; }

  // The records written so far, decoded.
  std::vector<kv::jnl::JnlDecoded> Records() const {
    std::vector<kv::jnl::JnlDecoded> out;
    size_t pos = 0;
    while (pos < bytes_.size()) {
      kv::jnl::JnlDecoded d;
      if (kv::jnl::JnlDecode(bytes_.data() + pos, bytes_.size() - pos, &d) != kv::jnl::JnlStatus::Ok) {
        // Bytes that do not decode end the list with an empty record, so a broken stream shows up
        // in the result instead of looking merely short.
        out.push_back(kv::jnl::JnlDecoded{});
        break;
      }
      out.push_back(d);
      pos += d.length;
    }
    return out;
  }
  std::vector<uint8_t> Kinds() const {
    std::vector<uint8_t> k;
    for (const auto& d : Records()) k.push_back(d.kind);
    return k;
  }

 private:
  static DWORD Capture(KVOUTCHNL* channel, const void* data, DWORD count) {
    auto* self = reinterpret_cast<Device*>(channel);
    if (self->failAfter_ >= 0) {
      // A write that does not fit is refused whole and leaves the allowance as it was: after
      // FailAfter(10), a write of 6 leaves 4, a write of 5 then fails, and a write of 4 would
      // still pass.
      if (static_cast<long>(count) > self->failAfter_) return 0;
      self->failAfter_ -= count;
    }
    const auto* b = static_cast<const uint8_t*>(data);
    self->bytes_.insert(self->bytes_.end(), b, b + count);
    return count;
  }

  KVPDEV* block_ = nullptr;
  SURFOBJ surface_{};
  std::vector<uint8_t> bytes_;
  long failAfter_ = -1;
};

}  // namespace kvrectest
