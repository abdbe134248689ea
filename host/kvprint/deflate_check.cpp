// A walk over the blocks of deflate data that decodes every symbol but
// writes nothing, to find what the whole-buffer inflater would take and
// zlib's inflater refuses: more than 286 literal/length or 30 distance
// codes in a block's header, code lengths repeated past the header's end,
// and the literal/length codes 286 and 287 of the fixed code (none of them
// is ever written by an encoder). Anything else it does not expect (a code
// that is not complete, a pattern that names no symbol, data that ends
// early) is doubt as well: the caller then leaves the data to zlib. Where
// it finds no doubt, the whole-buffer inflater's verdict is zlib's.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "host/kvprint/deflate_walk.h"
#include "host/kvprint/kvprint.h"

namespace kv::print {
namespace {

using namespace deflate;

// One piece of the walk in pieces: each but the first looks for a block's
// start in its share of the data and walks from there; a piece's walk stops
// where it meets the start that a later piece found, whose walk then goes
// on from there. A start found wrongly is never met at a block's start,
// and the piece before walks on past it.
struct Piece {
  const uint8_t* data;
  size_t n;
  size_t from, to;  // the bits where its start is looked for
  std::vector<Piece>* all;
  size_t index;
  std::atomic<size_t> start{kSearching};
  Walked walked = Walked::kDoubt;
  size_t next = 0;  // the piece it stopped at

  void Run() {
    size_t at = index == 0 ? 0 : FindBlockStart(data, n, from, to);
    start.store(at, std::memory_order_release);
    if (at == kNone) return;
    BitReader in(data, n, at);
    size_t j = index + 1;
    walked = WalkBlocks<Code<kJoinedBits>>(in, true,
                                           [&](size_t position) { return MeetsLaterStart(*all, position, &j, &next); });
  }
  static DWORD WINAPI Thread(LPVOID self) {
    static_cast<Piece*>(self)->Run();
    return 0;
  }
};

}  // namespace

bool DeflateBlocksAgreeInPieces(const uint8_t* data, size_t n, int pieces) {
  const size_t count = static_cast<size_t>(std::clamp(pieces, 1, 64));
  if (count == 1) return DeflateBlocksAgree(data, n);
  std::vector<Piece> all(count);
  for (size_t k = 0; k < count; ++k) {
    Piece& p = all[k];
    p.data = data;
    p.n = n;
    p.from = n / count * k * 8;
    p.to = k + 1 == count ? n * 8 : n / count * (k + 1) * 8;
    p.all = &all;
    p.index = k;
  }
  std::vector<HANDLE> threads(count, nullptr);
  for (size_t k = 1; k < count; ++k) {
    threads[k] = CreateThread(nullptr, 0, &Piece::Thread, &all[k], 0, nullptr);
    if (!threads[k]) all[k].start.store(kNone, std::memory_order_release);
  }
  all[0].Run();
  for (size_t k = 1; k < count; ++k) {
    if (!threads[k]) continue;
    WaitForSingleObject(threads[k], INFINITE);
    CloseHandle(threads[k]);
  }
  // The walk from the data's start, piece after piece where one stopped.
  size_t k = 0;
  while (all[k].walked == Walked::kStopped) k = all[k].next;
  return all[k].walked == Walked::kFinal;
}

bool DeflateBlocksAgree(const uint8_t* data, size_t n) {
  BitReader in(data, n);
  return WalkBlocks<Code<kJoinedBits>>(in, true, [](size_t) { return false; }) == Walked::kFinal;
}

bool DeflateBlocksAgreeOneByOne(const uint8_t* data, size_t n) {
  BitReader in(data, n);
  return WalkBlocks<Code<>>(in, false, [](size_t) { return false; }) == Walked::kFinal;
}

}  // namespace kv::print
