// The four-ink form's screening of the colour and halftone chain (see
// inkchain.h).
#include <algorithm>

#include "contracts/kvtone.h"
#include "outside/band_output/inkchain.h"

namespace kvband {
namespace t = kv::tone;

bool InkChain::rowByRow_ = false;
void InkChain::ScreenRowByRow(bool on) { rowByRow_ = on; }

// A call's rows are converted first into the next of the blocks, spread
// over the conversion threads by rows; then each ink's halftone object
// screens them in page order on an ink thread of its own (its lane), while
// the call returns and the caller goes on to the next rows. An ink thread
// goes on to the next block when it is done with one, whatever the others
// have done. Each object sees the same calls in the same order whatever the
// number of threads, so the dots do not depend on it. The blocks all the
// inks have screened are handed on in order at the next calls (a block at
// the latest before it is filled again), or before this call returns when
// there are no ink threads.
bool InkChain::FourInkRows(const uint8_t* bgrx, size_t stride, int32_t first, int32_t count,
                           const RowSink& sink) {
  constexpr int32_t kRowsPerJob = 4;
  if (count < 0) return false;
  InkBlock& b = Block(given_);
  // The rows the block held go on first.
  bool ok = true;
  if (b.pending) {
    if (inks_.running()) inks_.Wait(given_ - kBlocks + 1);
    ok = HandOnScreened(given_ - kBlocks + 1, sink);
  }
  const size_t w = size_t(width_), rows = size_t(count), planeStep = rows * rowBytes_;
  b.first = first;
  b.count = count;
  b.grey.resize(4 * rows * w);
  b.white.resize(rows);
  b.planes.resize(4 * planeStep);
  workers_.Run((count + kRowsPerJob - 1) / kRowsPerJob, [&](int job) {
    for (int32_t r = job * kRowsPerJob; r < std::min(count, (job + 1) * kRowsPerJob); ++r) {
      const size_t i = size_t(r);
      const uint8_t* row = bgrx + i * stride;
      b.white[i] = White(row);
      if (b.white[i]) {
        Blank(b.planes.data() + i * rowBytes_, planeStep, 1);
        continue;
      }
      uint8_t* const ink[4] = {Grey(b, 0, i), Grey(b, 1, i), Grey(b, 2, i), Grey(b, 3, i)};
      FourInkLine(row, ink);
    }
  });
  std::fill(std::begin(b.failed), std::end(b.failed), false);
  b.pending = true;
  ++given_;
  if (inks_.running()) {
    inks_.Give();
    // What every ink has screened already goes on, in order.
    while (ok && handed_ < given_ && inks_.Done(handed_ + 1)) ok = HandOnScreened(handed_ + 1, sink);
    return ok;
  }
  for (int k = 0; k < 4; ++k) ScreenInk(k, b);
  return HandOnScreened(given_, sink) && ok;
}

// Ink k of a block's rows: each run of rows that are not white goes to the
// ink's object in calls of up to kRowsPerCall rows, which it may screen
// together.
void InkChain::ScreenInk(int k, InkBlock& b) {
  constexpr int32_t kRowsPerCall = 16;
  auto halftone = As<PFN_Halftone>(fn_[kOrdHalftone]);
  const size_t planeStep = size_t(b.count) * rowBytes_;
  for (int32_t r = 0; r < b.count && !b.failed[k];) {
    if (b.white[size_t(r)]) {
      ++r;
      continue;
    }
    const uint8_t* in[kRowsPerCall];
    uint8_t* out[kRowsPerCall];
    int32_t n = 0;
    for (; n < (rowByRow_ ? 1 : kRowsPerCall) && r + n < b.count && !b.white[size_t(r + n)]; ++n) {
      const size_t i = size_t(r + n);
      in[n] = Grey(b, k, i);
      out[n] = b.planes.data() + size_t(k) * planeStep + i * rowBytes_;
    }
    b.failed[k] = halftone(ht_[size_t(k)], in, out, 0, 0, width_, 0, n, b.first + r, 0, 0) != t::kToneOk;
    r += n;
  }
}

// Without ink threads a block is handed on in the call that fills it, so
// one block does.
InkChain::InkBlock& InkChain::Block(uint64_t n) { return blocks_[inks_.running() ? n % kBlocks : 0]; }

uint8_t* InkChain::Grey(InkBlock& b, int k, size_t row) const {
  return b.grey.data() + (size_t(k) * size_t(b.count) + row) * size_t(width_);
}

// Hands on the blocks given before block `end` that are still pending, in
// order (every ink is done with them); false at a block that failed, whose
// rows and those after it do not go on.
bool InkChain::HandOnScreened(uint64_t end, const RowSink& sink) {
  for (; handed_ < end; ++handed_) {
    InkBlock& b = Block(handed_);
    if (!b.pending) continue;
    b.pending = false;
    if (std::find(std::begin(b.failed), std::end(b.failed), true) != std::end(b.failed)) {
      ++handed_;
      return false;
    }
    if (b.count != 0 && !sink({b.first, b.count, rowBytes_, size_t(b.count) * rowBytes_, b.planes.data()})) {
      ++handed_;
      return false;
    }
  }
  return true;
}

bool InkChain::HandOn(const RowSink& sink) {
  if (form_ != Form::kFourInk) return true;
  if (inks_.running()) inks_.Wait(given_);
  return HandOnScreened(given_, sink);
}

void InkChain::ForgetScreened() {
  if (inks_.running()) inks_.Wait(given_);
  for (InkBlock& b : blocks_) b.pending = false;
  handed_ = given_;
}

void InkChain::DropPage() {
  ForgetScreened();
  heldLine_ = -1;
}

}  // namespace kvband
