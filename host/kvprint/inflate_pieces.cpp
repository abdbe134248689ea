// Inflating a zlib stream held whole, in pieces on threads of their own.
// Each piece after the first looks for a block's start in its share of the
// data (as the check of the blocks does) and inflates from there without
// the 32 KB of bytes before it: what a match copies from before the
// piece's start is kept as a mark naming the byte of that window it copies.
// This first pass gives each piece the length of what it makes and its last
// 32 KB in bytes and marks. From the first piece's bytes on, each piece's
// window follows from the one before, and a second pass inflates every
// piece again, now with its window, into its place in the buffer. The first
// piece makes its bytes in the first pass, from the start of the data.
//
// Every walk refuses what the check of the blocks doubts, and a match that
// reaches before the data's start; the pieces' walks meet as the check's
// do, so the bytes are those of the walk from the start. Where anything is
// in doubt, or the lengths, the end or the checksum do not come out, the
// caller inflates the data another way.
#include <libdeflate.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/kvprocessors.h"
#include "host/kvprint/deflate_walk.h"
#include "host/kvprint/kvprint.h"

namespace kv::print {
namespace {

using namespace deflate;

constexpr size_t kWindow = 32768;
constexpr uint32_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint32_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// A code's look-up for making bytes: each entry holds the symbol's kind,
// its value (the literal, or the base of a length or a distance), the
// length of its code and the number of its extra bits. Codes longer than
// the look-up, and symbols that are refused, are left to the code itself.
template <int kBits>
class Lookup {
 public:
  enum Kind : uint32_t { kLiteralSymbol = 0, kBase = 1, kEndSymbol = 2, kOther = 3 };
  static constexpr uint32_t kPair = 1u << 10;
  void Build(const Code<kBits>& code, bool distances) {
    for (uint32_t i = 0; i < (1u << kBits); ++i) {
      const uint32_t e = code.Entry(i), s = e >> 16, bits = e & 0xFF;
      uint32_t kind = kOther, value = 0, extra = 0;
      if (e == 0) {
        // No code of the look-up's length: the code decodes it.
      } else if (distances) {
        if (s < 30) kind = kBase, value = kDistanceBase[s], extra = kDistanceExtra[s];
      } else if (s < 256) {
        kind = kLiteralSymbol, value = s;
      } else if (s == 256) {
        kind = kEndSymbol;
      } else if (s < 286) {
        kind = kBase, value = kLengthBase[s - 257], extra = kLengthExtra[s - 257];
      }
      table_[i] = value << 16 | kind << 8 | extra << 4 | (kind == kOther ? 0 : bits - extra);
    }
  }
  // Literals two to an entry where both codes lie within the look-up's
  // bits: the second literal's value above the first's, kPair set, the
  // bits of both codes (each entry is read before it is joined).
  void JoinLiteralPairs() {
    for (uint32_t i = 1u << kBits; i-- > 0;) {
      const uint32_t e = table_[i];
      if (KindOf(e) != kLiteralSymbol) continue;
      const uint32_t next = table_[i >> CodeBits(e)];
      if (KindOf(next) != kLiteralSymbol || (next & kPair) || CodeBits(e) + CodeBits(next) > kBits) continue;
      table_[i] = (e & 0xFF0000) | (next & 0xFF0000) << 8 | kPair | static_cast<uint32_t>(CodeBits(e) + CodeBits(next));
    }
  }
  uint32_t operator[](uint32_t bits) const { return table_[bits]; }
  static uint32_t KindOf(uint32_t e) { return e >> 8 & 3; }
  static int CodeBits(uint32_t e) { return static_cast<int>(e & 15); }
  static int ExtraBits(uint32_t e) { return static_cast<int>(e >> 4 & 15); }

 private:
  uint32_t table_[1u << kBits];
};

using LitlenLookup = Lookup<kJoinedBits>;
using DistanceLookup = Lookup<kTableBits>;

// The symbols of one block, to its end, made by `out`; false on doubt.
template <class Out>
inline __attribute__((always_inline)) bool InflateSymbolsHere(BitReader* in, const Code<kJoinedBits>& litlenCode,
                                                              const Code<>& distCode, Out* out);

// The bit reader and the output are taken into locals for the block (the
// bytes written could otherwise be their fields, as far as the compiler
// knows, and every step would load them again).
template <class Out>
bool InflateSymbols(BitReader* in, const Code<kJoinedBits>& litlenCode, const Code<>& distCode, Out* out) {
  BitReader bits = *in;
  Out made = *out;
  const bool ok = InflateSymbolsHere(&bits, litlenCode, distCode, &made);
  *in = bits;
  *out = made;
  return ok;
}

template <class Out>
inline __attribute__((always_inline)) bool InflateSymbolsHere(BitReader* in, const Code<kJoinedBits>& litlenCode,
                                                              const Code<>& distCode, Out* out) {
  LitlenLookup litlen;
  DistanceLookup dist;
  litlen.Build(litlenCode, false);
  litlen.JoinLiteralPairs();
  dist.Build(distCode, true);
  for (;;) {
    // A length and a distance, codes and extra bits: at most 48 bits.
    if (in->Count() < 48) in->Refill();
    uint32_t e = litlen[in->Peek(kJoinedBits)];
    uint32_t length;
    switch (LitlenLookup::KindOf(e)) {
      case LitlenLookup::kLiteralSymbol:
        in->Drop(LitlenLookup::CodeBits(e));
        if (!out->Literals(e >> 16, (e & LitlenLookup::kPair) ? 2 : 1)) return false;
        // More literals from the bits at hand.
        e = litlen[in->Peek(kJoinedBits)];
        if (LitlenLookup::KindOf(e) == LitlenLookup::kLiteralSymbol) {
          in->Drop(LitlenLookup::CodeBits(e));
          if (!out->Literals(e >> 16, (e & LitlenLookup::kPair) ? 2 : 1)) return false;
        }
        continue;
      case LitlenLookup::kBase:
        in->Drop(LitlenLookup::CodeBits(e));
        length = (e >> 16) + in->Take(LitlenLookup::ExtraBits(e));
        break;
      case LitlenLookup::kEndSymbol:
        in->Drop(LitlenLookup::CodeBits(e));
        return !in->Overrun();
      default: {
        const int s = litlenCode.Symbol(in);
        if (s < 0 || s > 285) return false;
        if (s < 256) {
          if (!out->Literal(static_cast<uint8_t>(s))) return false;
          continue;
        }
        if (s == 256) return !in->Overrun();
        length = kLengthBase[s - 257] + in->Take(kLengthExtra[s - 257]);
      }
    }
    const uint32_t d = dist[in->Peek(kTableBits)];
    uint32_t distance;
    if (DistanceLookup::KindOf(d) == DistanceLookup::kBase) {
      in->Drop(DistanceLookup::CodeBits(d));
      distance = (d >> 16) + in->Take(DistanceLookup::ExtraBits(d));
    } else {
      const int s = distCode.Symbol(in);
      if (s < 0 || s > 29) return false;
      distance = kDistanceBase[s] + in->Take(kDistanceExtra[s]);
    }
    if (in->Overrun() || !out->Match(length, distance)) return false;
  }
}

// The walk's policy for the blocks' contents: `Out` makes them.
template <class Out>
struct MadeBy {
  Out* out;
  bool Stored(BitReader* in, size_t n) const {
    bool ok = true;
    return in->TakeBytes(n, [&](const uint8_t* p, size_t k) { ok = ok && out->Stored(p, k); }) && ok;
  }
  template <class Litlen>
  bool Symbols(BitReader* in, const Litlen& litlen, const Code<>& dist) const {
    return InflateSymbols(in, litlen, dist, out);
  }
};

// Bytes made into at most `room` bytes from `out` on, the `windowSize`
// bytes before them (at most 32 KB, none at the data's start) given apart.
class Bytes {
 public:
  Bytes(uint8_t* out, size_t room, const uint8_t* window, size_t windowSize)
      : out_(out), room_(room), window_(window), windowSize_(windowSize) {}
  bool Literal(uint8_t b) {
    if (made_ == room_) return false;
    out_[made_++] = b;
    return true;
  }
  // One or two literals, the first in the low byte of `values`.
  bool Literals(uint32_t values, size_t count) {
    if (room_ - made_ < 2) return count == 1 && Literal(static_cast<uint8_t>(values));
    out_[made_] = static_cast<uint8_t>(values);
    out_[made_ + 1] = static_cast<uint8_t>(values >> 8);
    made_ += count;
    return true;
  }
  bool Match(uint32_t length, uint32_t distance) {
    if (length > room_ - made_) return false;
    uint8_t* to = out_ + made_;
    if (distance <= made_) {
      const uint8_t* from = to - distance;
      if (distance >= 8 && made_ + length + 8 <= room_) {
        // Eight bytes a step, each read before it is written over; up to
        // seven bytes past the match are written, and written again later.
        for (uint32_t i = 0; i < length; i += 8) {
          uint64_t w;
          std::memcpy(&w, from + i, 8);
          std::memcpy(to + i, &w, 8);
        }
      } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
      }
    } else {
      if (distance > made_ + windowSize_) return false;  // before the data's start
      for (uint32_t i = 0; i < length; ++i) {
        const size_t at = made_ + i;
        to[i] = at >= distance ? out_[at - distance] : window_[windowSize_ - (distance - at)];
      }
    }
    made_ += length;
    return true;
  }
  bool Stored(const uint8_t* p, size_t n) {
    if (n > room_ - made_) return false;
    std::memcpy(out_ + made_, p, n);
    made_ += n;
    return true;
  }
  size_t Made() const { return made_; }

 private:
  uint8_t* out_;
  size_t room_;
  const uint8_t* window_;
  size_t windowSize_;
  size_t made_ = 0;
};

// What a piece makes without the 32 KB before it: bytes, and for each byte
// copied from before the piece's start the mark kMark | i of the window's
// byte i. The last 64 KB are kept, in a ring; at first it holds the marks
// of the window.
class Marks {
 public:
  // `ring` holds kRing entries.
  Marks(uint16_t* ring, size_t room) : ring_(ring), room_(room) {
    for (size_t i = 0; i < kWindow; ++i) ring_[kWindow + i] = static_cast<uint16_t>(kMark | i);
  }
  static constexpr size_t kRing = 2 * kWindow;
  bool Literal(uint8_t b) {
    if (made_ == room_) return false;
    ring_[made_++ & kMask] = b;
    return true;
  }
  // One or two literals, the first in the low byte of `values` (the entry
  // after a single one is the oldest of the ring, no longer copied from).
  bool Literals(uint32_t values, size_t count) {
    if (count > room_ - made_) return false;
    ring_[made_ & kMask] = static_cast<uint8_t>(values);
    ring_[(made_ + 1) & kMask] = static_cast<uint8_t>(values >> 8);
    made_ += count;
    return true;
  }
  // A distance reaches 32 KB back at most.
  bool Match(uint32_t length, uint32_t distance) {
    if (length > room_ - made_) return false;
    for (uint32_t i = 0; i < length; ++i, ++made_) ring_[made_ & kMask] = ring_[(made_ - distance) & kMask];
    return true;
  }
  bool Stored(const uint8_t* p, size_t n) {
    if (n > room_ - made_) return false;
    for (size_t i = 0; i < n; ++i) ring_[made_++ & kMask] = p[i];
    return true;
  }
  size_t Made() const { return made_; }
  // The last 32 KB made, in bytes, given the window before the piece.
  void LastWindow(const uint8_t* before, uint8_t* window) const {
    for (size_t i = 0; i < kWindow; ++i) {
      const uint16_t v = ring_[(made_ - kWindow + i) & kMask];
      window[i] = (v & kMark) ? before[v & (kWindow - 1)] : static_cast<uint8_t>(v);
    }
  }

 private:
  static constexpr uint16_t kMark = 0x8000;
  static constexpr size_t kMask = kRing - 1;
  uint16_t* ring_;
  size_t room_;
  size_t made_ = 0;
};

struct Pieces;

// A piece: its share of the data (the bits where its start is looked
// for), and what its two passes found.
struct Piece {
  size_t from = 0, to = 0;
  std::atomic<size_t> start{kSearching};
  // The first pass: how it ended, the piece whose start it met, the bit it
  // ended at, the bytes it made and (after the first piece) their marks.
  Walked walked = Walked::kDoubt;
  size_t next = 0;
  size_t end = 0;
  size_t made = 0;
  std::vector<uint16_t> ring;
  std::unique_ptr<Marks> marks;
  // The second pass: where its bytes go, the 32 KB before them (of which
  // the last `windowSize` are bytes of the data), whether it made them
  // again as the first pass did, and their checksum.
  bool again = false;
  size_t offset = 0;
  std::vector<uint8_t> window;
  size_t windowSize = 0;
  bool remade = false;
  uint32_t adler = 1;
};

struct Pieces {
  const uint8_t* data;  // the deflate data
  size_t n;
  uint8_t* out;
  size_t size;
  std::vector<Piece> all;
  // The first passes done, the plan of the second made, the second passes
  // done.
  std::mutex mu;
  std::condition_variable changed;
  size_t firstDone = 0, secondDone = 0;
  bool planned = false;

  // The first pass of piece `k`; the first piece makes its bytes.
  void First(size_t k) {
    Piece& p = all[k];
    const size_t at = k == 0 ? 0 : FindBlockStart(data, n, p.from, p.to);
    p.start.store(at, std::memory_order_release);
    if (at == kNone) return;
    BitReader in(data, n, at);
    size_t j = k + 1;
    auto stop = [&](size_t position) { return MeetsLaterStart(all, position, &j, &p.next); };
    if (k == 0) {
      Bytes bytes(out, size, nullptr, 0);
      p.walked = WalkBlocks<Code<kJoinedBits>>(in, false, stop, MadeBy<Bytes>{&bytes});
      p.made = bytes.Made();
    } else {
      p.ring.resize(Marks::kRing);
      p.marks = std::make_unique<Marks>(p.ring.data(), size);
      p.walked = WalkBlocks<Code<kJoinedBits>>(in, false, stop, MadeBy<Marks>{p.marks.get()});
      p.made = p.marks->Made();
    }
    p.end = in.Position();
  }

  // The second pass of a piece after the first, into its place.
  void Second(size_t k) {
    Piece& p = all[k];
    BitReader in(data, n, p.start.load(std::memory_order_acquire));
    const size_t stopAt = p.walked == Walked::kStopped ? p.end : kNone;
    Bytes bytes(out + p.offset, p.made, p.window.data() + kWindow - p.windowSize, p.windowSize);
    const Walked walked =
        WalkBlocks<Code<kJoinedBits>>(in, false, [&](size_t position) { return position == stopAt; }, MadeBy<Bytes>{&bytes});
    p.remade = walked == p.walked && in.Position() == p.end && bytes.Made() == p.made;
    if (p.remade) p.adler = libdeflate_adler32(1, out + p.offset, p.made);
  }

  // The pieces the walk from the start goes through, their places and
  // windows; false when the data is in doubt or does not fill the buffer.
  bool Plan() {
    size_t k = 0, offset = 0;
    for (;;) {
      Piece& p = all[k];
      if (p.walked == Walked::kDoubt) return false;
      p.offset = offset;
      offset += p.made;
      if (p.walked == Walked::kFinal) break;
      // The next piece's window: where the data so far is shorter, its
      // start is no byte (a match that reaches there is refused when the
      // piece is made again).
      Piece& next = all[p.next];
      next.again = true;
      next.window.assign(kWindow, 0);
      next.windowSize = std::min(offset, kWindow);
      if (k == 0) std::memcpy(next.window.data() + kWindow - next.windowSize, out + offset - next.windowSize, next.windowSize);
      else p.marks->LastWindow(p.window.data(), next.window.data());
      k = p.next;
    }
    // The data ends with the final block's byte.
    return offset == size && (all[k].end + 7) / 8 == n;
  }

  void Run(size_t k) {
    First(k);
    std::unique_lock<std::mutex> lock(mu);
    ++firstDone;
    changed.notify_all();
    changed.wait(lock, [&] { return planned; });
    if (!all[k].again) return;
    lock.unlock();
    Second(k);
    lock.lock();
    ++secondDone;
    changed.notify_all();
  }
  // A thread's piece.
  struct Job {
    Pieces* pieces;
    size_t k;
  };
  static DWORD WINAPI Thread(LPVOID self) {
    const Job* job = static_cast<const Job*>(self);
    job->pieces->Run(job->k);
    return 0;
  }
};

constexpr int kFewestProcessors = 6;

}  // namespace

// The pieces make the data twice over (the first pass of all but the
// first), at about two thirds of the whole-buffer inflater's speed: they
// are faster from six processors on (on four, about as fast; bench_picture).
int InflatePieces(size_t n) {
  const int processors = KVProcessorsOffered();
  if (processors < kFewestProcessors) return 1;
  return static_cast<int>(std::clamp<size_t>(n / (size_t{4} << 20), 1, static_cast<size_t>(std::min(processors, 16))));
}

bool InflateInPieces(const uint8_t* in, size_t n, uint8_t* out, size_t size, int pieces) {
  // The zlib header: deflate with the 32 KB window, its check, no preset
  // dictionary.
  if (n < 6 || in[0] != 0x78 || (in[0] * 256u + in[1]) % 31 != 0 || (in[1] & 0x20) != 0) return false;
  Pieces job;
  job.data = in + 2;
  job.n = n - 6;
  job.out = out;
  job.size = size;
  const size_t count = static_cast<size_t>(std::clamp(pieces, 1, 64));
  job.all = std::vector<Piece>(count);
  // Shares alike: the second passes start when every first pass is done,
  // the first piece's (which makes its bytes) among them.
  for (size_t k = 0; k < count; ++k) {
    job.all[k].from = job.n * k / count * 8;
    job.all[k].to = k + 1 == count ? job.n * 8 : job.n * (k + 1) / count * 8;
  }
  std::vector<Pieces::Job> jobs(count);
  std::vector<HANDLE> threads(count, nullptr);
  size_t started = 0;
  for (size_t k = 1; k < count; ++k) {
    jobs[k] = {&job, k};
    threads[k] = CreateThread(nullptr, 0, &Pieces::Thread, &jobs[k], 0, nullptr);
    if (threads[k]) {
      ++started;
    } else {
      job.all[k].start.store(kNone, std::memory_order_release);
    }
  }
  job.First(0);
  bool ok = false;
  {
    std::unique_lock<std::mutex> lock(job.mu);
    job.changed.wait(lock, [&] { return job.firstDone == started; });
    ok = job.Plan();
    if (!ok)
      for (Piece& p : job.all) p.again = false;
    job.planned = true;
    job.changed.notify_all();
  }
  uint32_t adler = ok ? libdeflate_adler32(1, out, job.all[0].made) : 0;
  size_t again = 0;
  for (const Piece& p : job.all) again += p.again;
  {
    std::unique_lock<std::mutex> lock(job.mu);
    job.changed.wait(lock, [&] { return job.secondDone == again; });
  }
  for (size_t k = 1; k < count; ++k) {
    if (!threads[k]) continue;
    WaitForSingleObject(threads[k], INFINITE);
    CloseHandle(threads[k]);
  }
  if (!ok) return false;
  for (const Piece& p : job.all) {
    if (!p.again) continue;
    if (!p.remade) return false;
    adler = static_cast<uint32_t>(adler32_combine(adler, p.adler, static_cast<z_off_t>(p.made)));
  }
  const uint8_t* t = in + n - 4;
  return adler == (uint32_t{t[0]} << 24 | uint32_t{t[1]} << 16 | uint32_t{t[2]} << 8 | t[3]);
}

}  // namespace kv::print
