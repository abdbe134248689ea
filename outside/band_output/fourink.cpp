// The four-ink form's screening of the colour and halftone chain (see
// inkchain.h).
#include <algorithm>

#include "contracts/kvtone.h"
#include "outside/band_output/inkchain.h"

namespace kvband {
namespace t = kv::tone;

bool InkChain::rowByRow_ = false;
void InkChain::ScreenRowByRow(bool on) { rowByRow_ = on; }

// A call's rows are converted first, spread over the conversion threads by
// rows; then each ink's halftone object screens them in page order on an ink
// thread of its own, while the call returns and the caller goes on to the
// next rows, which are converted into the other block. Each object sees the
// same calls in the same order whatever the number of threads, so the dots
// do not depend on it. The rows screened are handed on at the next call, or
// before this one returns when there are no ink threads.
bool InkChain::FourInkRows(const uint8_t* bgrx, size_t stride, int32_t first, int32_t count,
                           const RowSink& sink) {
  constexpr int32_t kRowsPerJob = 4;
  if (count < 0) return false;
  InkBlock& b = blocks_[block_];
  const size_t w = size_t(width_), rows = size_t(count), planeStep = rows * rowBytes_;
  b.first = first;
  b.count = count;
  b.grey.resize(4 * rows * w);
  b.white.resize(rows);
  b.planes.resize(4 * planeStep);
  auto grey = [&b, w, rows](int k, size_t r) { return b.grey.data() + (size_t(k) * rows + r) * w; };
  workers_.Run((count + kRowsPerJob - 1) / kRowsPerJob, [&](int job) {
    for (int32_t r = job * kRowsPerJob; r < std::min(count, (job + 1) * kRowsPerJob); ++r) {
      const size_t i = size_t(r);
      const uint8_t* row = bgrx + i * stride;
      b.white[i] = White(row);
      if (b.white[i]) {
        Blank(b.planes.data() + i * rowBytes_, planeStep, 1);
        continue;
      }
      uint8_t* const ink[4] = {grey(0, i), grey(1, i), grey(2, i), grey(3, i)};
      FourInkLine(row, ink);
    }
  });
  inks_.Wait();  // the rows of the call before are screened
  std::fill(std::begin(b.failed), std::end(b.failed), false);
  b.pending = true;
  // Each run of rows that are not white goes to the object in calls of up
  // to kRowsPerCall rows, which it may screen together.
  inks_.Begin(4, [this, &b, grey, planeStep](int k) {
    constexpr int32_t kRowsPerCall = 16;
    auto halftone = As<PFN_Halftone>(fn_[kOrdHalftone]);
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
        in[n] = grey(k, i);
        out[n] = b.planes.data() + size_t(k) * planeStep + i * rowBytes_;
      }
      b.failed[k] = halftone(ht_[size_t(k)], in, out, 0, 0, width_, 0, n, b.first + r, 0, 0) != t::kToneOk;
      r += n;
    }
  });
  block_ ^= 1;
  // The rows of the call before are packed while the inks screen these.
  bool ok = HandOnBlock(blocks_[block_], sink);
  if (inks_.threads() == 0) ok = HandOn(sink) && ok;  // screened before Begin returned
  return ok;
}

bool InkChain::HandOn(const RowSink& sink) {
  if (form_ != Form::kFourInk) return true;
  inks_.Wait();
  return HandOnBlock(blocks_[block_ ^ 1], sink);  // the block screened last
}

bool InkChain::HandOnBlock(InkBlock& b, const RowSink& sink) {
  if (!b.pending) return true;
  b.pending = false;
  if (std::find(std::begin(b.failed), std::end(b.failed), true) != std::end(b.failed)) return false;
  return b.count == 0 || sink({b.first, b.count, rowBytes_, size_t(b.count) * rowBytes_, b.planes.data()});
}

void InkChain::ForgetScreened() {
  inks_.Wait();
  for (InkBlock& b : blocks_) b.pending = false;
}

void InkChain::DropPage() {
  ForgetScreened();
  heldLine_ = -1;
}

}  // namespace kvband
