// The pieces of a walk over deflate data (RFC 1951) shared by the check of
// the blocks and the inflater in pieces: the bit reader, the canonical
// codes and their look-ups, a dynamic block's header, the walk over the
// blocks, and the search for a block's start in the middle of the data.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv::print::deflate {

inline constexpr int kTableBits = 10;
// The look-up of the fast form's literal/length codes.
inline constexpr int kJoinedBits = 12;

// Bits taken least significant first; past the end the data reads as
// zeros, and `Overrun` tells that more was taken than there was.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : begin_(p), p_(p), end_(p + n) {}
  // From bit `start` of the data (not past its end).
  BitReader(const uint8_t* p, size_t n, size_t start) : begin_(p), p_(p + start / 8), end_(p + n) {
    Refill();
    Drop(static_cast<int>(start % 8));
  }

  void Refill() {
    if (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      bits_ |= w << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (p_ < end_) bits_ |= uint64_t{*p_++} << count_;
      else ++past_;
      count_ += 8;
    }
  }
  // Up to 32 bits at a time; Refill must have left them at hand.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }
  void Drop(int n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t Take(int n) {
    if (count_ < n) Refill();
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  int Count() const { return count_; }
  // The bits taken from the data's start.
  size_t Position() const { return (static_cast<size_t>(p_ - begin_) + past_) * 8 - static_cast<size_t>(count_); }
  // The bytes taken beyond the data's end (refilled zeros still at hand
  // are not taken).
  bool Overrun() const { return past_ != 0 && past_ * 8 > static_cast<size_t>(count_); }
  // To the next byte: the bytes at hand go back to the data.
  void AlignToByte() {
    Drop(count_ & 7);
  }
  // Takes `n` whole bytes after AlignToByte, handing them to
  // `take(bytes, count)` in runs; false past the end (where nothing past
  // the data is handed).
  template <class Take>
  bool TakeBytes(size_t n, Take take) {
    uint8_t atHand[8];
    size_t k = 0;
    while (n > 0 && count_ >= 8) atHand[k++] = static_cast<uint8_t>(bits_), Drop(8), --n;
    if (Overrun()) return false;
    if (k > 0) take(atHand, k);
    if (n == 0) return true;
    // The bytes read ahead beyond those at hand are passed over.
    bits_ &= (uint64_t{1} << count_) - 1;
    const size_t left = static_cast<size_t>(end_ - p_);
    if (n > left) return false;
    take(p_, n);
    p_ += n;
    return true;
  }
  // Skips `n` whole bytes after AlignToByte; false past the end.
  bool SkipBytes(size_t n) {
    return TakeBytes(n, [](const uint8_t*, size_t) {});
  }

 private:
  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  int count_ = 0;
  size_t past_ = 0;  // zero bytes added past the end
};

inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// What a symbol is, in a look-up entry's second byte.
enum Kind : uint32_t { kLiteral = 1, kMatch = 2, kEnd = 4, kRefused = 8 };

// Of the literal/length alphabet (286 and 287 are refused) and of the
// distance alphabet (30 and 31): what a symbol is, and the extra bits after
// its code.
struct Alphabet {
  Kind kind[288];
  uint8_t extra[288];
};
constexpr Alphabet MakeLitlen() {
  Alphabet a{};
  for (int s = 0; s < 288; ++s) {
    a.kind[s] = s < 256 ? kLiteral : s == 256 ? kEnd : s < 286 ? kMatch : kRefused;
    a.extra[s] = s > 256 && s < 286 ? kLengthExtra[s - 257] : 0;
  }
  return a;
}
constexpr Alphabet MakeDistance() {
  Alphabet a{};
  for (int s = 0; s < 288; ++s) {
    a.kind[s] = s < 30 ? kMatch : kRefused;
    a.extra[s] = s < 30 ? kDistanceExtra[s] : 0;
  }
  return a;
}
constexpr Alphabet MakeLengthCodes() {
  Alphabet a{};
  for (int s = 0; s < 288; ++s) a.kind[s] = kLiteral;
  return a;
}
inline constexpr Alphabet kLitlen = MakeLitlen(), kDistance = MakeDistance(), kLengthCodes = MakeLengthCodes();

// A canonical code for decoding: codes up to `kBits` long through one
// look-up whose entry holds what the symbol is and the bits of its code and
// its extra bits together (0 for a pattern that names no code of that
// length); longer codes a bit at a time.
template <int kBits = kTableBits>
class Code {
 public:
  // False for a code that is oversubscribed or not complete (where
  // `sparse`, zlib's exceptions are taken: one code of one bit, or none).
  bool Build(const uint8_t* lengths, int n, bool sparse, const Alphabet& alphabet) {
    alphabet_ = &alphabet;
    std::memset(count_, 0, sizeof count_);
    for (int s = 0; s < n; ++s) ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    for (int l = 1; l <= 15; ++l) {
      left = (left << 1) - count_[l];
      if (left < 0) return false;
    }
    const int used = n - CountZeros(lengths, n);
    if (left > 0 && !(sparse && (used == 0 || (used == 1 && count_[1] == 1)))) return false;
    int offset[16];
    offset[1] = 0;
    for (int l = 1; l < 15; ++l) offset[l + 1] = offset[l] + count_[l];
    for (int s = 0; s < n; ++s)
      if (lengths[s] != 0) sorted_[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    std::memset(table_, 0, sizeof table_);
    // Fill the table from the canonical codes, reversed to the order the
    // bits are read in.
    int code = 0, index = 0;
    for (int l = 1; l <= kBits; ++l) {
      for (int k = 0; k < count_[l]; ++k, ++code, ++index) {
        const uint32_t r = Reverse(static_cast<uint32_t>(code), l);
        const int s = sorted_[index];
        const uint32_t entry = static_cast<uint32_t>(s) << 16 | alphabet.kind[s] << 8 | (l + alphabet.extra[s]);
        for (uint32_t at = r; at < (1u << kBits); at += 1u << l) table_[at] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // Literals joined to what follows them in the same look-up: an entry of
  // a literal takes, after the literal's code, the entry of the bits that
  // follow it when that entry's bits (its codes and extra bits, literals
  // joined before it included) lie within the look-up's bits. Entries are
  // joined in rising order, so the entry of the following bits (a smaller
  // pattern) is joined already. An entry then stands for some literals and
  // the symbol after them, of the kind of that last symbol; its symbol
  // field no longer names one symbol (only the kind and the bits are read).
  // Only for a literal/length code: its entries' kinds are taken as they
  // stand, and the walk reads no symbol of them.
  void JoinLiterals() {
    for (uint32_t i = 0; i < (1u << kBits); ++i) {
      const uint32_t e = table_[i];
      if ((e >> 8 & 0xFF) != kLiteral) continue;
      const uint32_t taken = e & 0xFF, next = table_[i >> taken];
      if (next == 0 || taken + (next & 0xFF) > static_cast<uint32_t>(kBits)) continue;
      table_[i] = (next & ~uint32_t{0xFF}) | (taken + (next & 0xFF));
    }
  }

  // The next symbol's kind, its code and extra bits taken (kRefused for a
  // pattern that names none); joined literals before it are taken with it.
  // At least 28 bits must be at hand.
  Kind Next(BitReader* in) const {
    const uint32_t e = table_[in->Peek(kBits)];
    if (e != 0) {
      in->Drop(static_cast<int>(e & 0xFF));
      return static_cast<Kind>(e >> 8 & 0xFF);
    }
    const int s = LongCode(in);
    if (s < 0) return kRefused;
    in->Take(alphabet_->extra[s]);
    return alphabet_->kind[s];
  }
  // The next symbol, its code taken (not its extra bits), or -1.
  int Symbol(BitReader* in) const {
    const uint32_t e = table_[in->Peek(kBits)];
    if (e == 0) return LongCode(in);
    in->Drop(static_cast<int>(e & 0xFF) - alphabet_->extra[e >> 16]);
    return static_cast<int>(e >> 16);
  }
  // The look-up's entry for the next `kBits` bits `bits`.
  uint32_t Entry(uint32_t bits) const { return table_[bits]; }

 private:
  // A code longer than the table's, a bit at a time (canonical decoding),
  // or -1.
  int LongCode(BitReader* in) const {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 15; ++l) {
      code |= static_cast<int>(in->Take(1));
      const int c = count_[l];
      if (code - c < first) return l <= kBits ? -1 : sorted_[index + (code - first)];
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    return -1;
  }
  static int CountZeros(const uint8_t* lengths, int n) {
    int z = 0;
    for (int s = 0; s < n; ++s) z += lengths[s] == 0;
    return z;
  }
  static uint32_t Reverse(uint32_t v, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((v >> i) & 1) << (n - 1 - i);
    return r;
  }

  const Alphabet* alphabet_ = &kLitlen;
  int count_[16];
  uint16_t sorted_[288];
  uint32_t table_[1 << kBits];
};

// The symbols of one block up to its end; false on doubt.
template <class Litlen>
bool WalkSymbols(BitReader* in, const Litlen& litlen, const Code<>& dist) {
  for (;;) {
    // A length and a distance, codes and extra bits: at most 48 bits.
    if (in->Count() < 48) in->Refill();
    const Kind k = litlen.Next(in);
    if (k == kLiteral) {
      if (in->Overrun()) return false;
      continue;
    }
    if (k != kMatch) return k == kEnd && !in->Overrun();
    if (dist.Next(in) != kMatch || in->Overrun()) return false;
  }
}

// A dynamic block's header: its codes built into `litlen` and `dist`;
// false on doubt.
template <class Litlen>
bool DynamicHeader(BitReader* in, Litlen* litlen, Code<>* dist) {
  in->Refill();
  const int nlen = static_cast<int>(in->Take(5)) + 257, ndist = static_cast<int>(in->Take(5)) + 1,
            ncode = static_cast<int>(in->Take(4)) + 4;
  if (nlen > 286 || ndist > 30) return false;
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint8_t clen[19] = {};
  for (int i = 0; i < ncode; ++i) clen[kOrder[i]] = static_cast<uint8_t>(in->Take(3));
  Code<> codes;
  if (!codes.Build(clen, 19, false, kLengthCodes)) return false;
  uint8_t lengths[286 + 30];
  for (int i = 0; i < nlen + ndist;) {
    if (in->Count() < 32) in->Refill();
    const int s = codes.Symbol(in);
    if (s < 0) return false;
    if (s < 16) {
      lengths[i++] = static_cast<uint8_t>(s);
      continue;
    }
    int repeat = 0;
    uint8_t value = 0;
    if (s == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(in->Take(2));
    } else if (s == 17) {
      repeat = 3 + static_cast<int>(in->Take(3));
    } else {
      repeat = 11 + static_cast<int>(in->Take(7));
    }
    if (i + repeat > nlen + ndist) return false;
    while (repeat-- > 0) lengths[i++] = value;
  }
  if (lengths[256] == 0 || in->Overrun()) return false;
  return litlen->Build(lengths, nlen, true, kLitlen) && dist->Build(lengths + nlen, ndist, true, kDistance);
}

// What a walk does with the blocks' contents: the check's passes over them.
struct PassOver {
  bool Stored(BitReader* in, size_t n) const { return in->SkipBytes(n); }
  template <class Litlen>
  bool Symbols(BitReader* in, const Litlen& litlen, const Code<>& dist) const {
    return WalkSymbols(in, litlen, dist);
  }
};

template <class Litlen, class Blocks>
bool DynamicBlock(BitReader* in, Litlen* litlen, Code<>* dist, bool join, Blocks& blocks) {
  if (!DynamicHeader(in, litlen, dist)) return false;
  if (join) litlen->JoinLiterals();
  return blocks.Symbols(in, *litlen, *dist);
}

enum class Walked { kDoubt, kFinal, kStopped };

// The walk over the blocks from the reader's place, with `Litlen` the
// literal/length codes' decoder, their literals joined where `join`, and
// `blocks` taking each block's contents (PassOver by default): to the end
// of the final block, to doubt, or to a block's start where
// `stop(position)` says so.
template <class Litlen, class Stop, class Blocks = PassOver>
Walked WalkBlocks(BitReader& in, bool join, Stop stop, Blocks blocks = Blocks()) {
  Litlen litlen, fixedLitlen;
  Code<> dist, fixedDist;
  bool fixedBuilt = false;
  for (;;) {
    if (stop(in.Position())) return Walked::kStopped;
    in.Refill();
    const uint32_t final = in.Take(1), type = in.Take(2);
    switch (type) {
      case 0: {
        in.AlignToByte();
        in.Refill();
        const uint32_t len = in.Take(16), nlen = in.Take(16);
        if ((len ^ nlen) != 0xFFFF || !blocks.Stored(&in, len)) return Walked::kDoubt;
        break;
      }
      case 1: {
        if (!fixedBuilt) {
          uint8_t l[288 + 30];
          std::memset(l, 8, 144);
          std::memset(l + 144, 9, 112);
          std::memset(l + 256, 7, 24);
          std::memset(l + 280, 8, 8);
          std::memset(l + 288, 5, 30);
          // All 288 literal/length codes (286 and 287 are decoded to be
          // refused) and the 30 distance codes in use; 30 and 31 name none.
          if (!fixedLitlen.Build(l, 288, false, kLitlen)) return Walked::kDoubt;
          if (join) fixedLitlen.JoinLiterals();
          uint8_t d[32];
          std::memset(d, 5, 32);
          if (!fixedDist.Build(d, 32, false, kDistance)) return Walked::kDoubt;
          fixedBuilt = true;
        }
        if (!blocks.Symbols(&in, fixedLitlen, fixedDist)) return Walked::kDoubt;
        break;
      }
      case 2:
        if (!DynamicBlock(&in, &litlen, &dist, join, blocks)) return Walked::kDoubt;
        break;
      default:
        return Walked::kDoubt;
    }
    if (in.Overrun()) return Walked::kDoubt;
    if (final) return Walked::kFinal;
  }
}

inline constexpr size_t kSearching = SIZE_MAX, kNone = SIZE_MAX - 1;

// Whether 128 bits (`lo` first) may begin a dynamic block's header: its
// type, the counts of its codes, and a complete code for the code lengths.
// A quick look before the header is read.
inline bool MayStartDynamic(uint64_t lo, uint64_t hi) {
  if ((lo >> 1 & 3) != 2 || (lo >> 3 & 31) > 29 || (lo >> 8 & 31) > 29) return false;
  const unsigned ncode = static_cast<unsigned>(lo >> 13 & 15) + 4;
  // The code lengths' lengths, three bits each from bit 17.
  const uint64_t lengths = lo >> 17 | hi << 47;
  unsigned kraft = 0;  // the code's share of 128, seven bits the longest code
  for (unsigned i = 0; i < ncode; ++i) {
    const unsigned l = static_cast<unsigned>(i < 21 ? lengths >> (3 * i) : hi >> (3 * i - 47)) & 7;
    if (l) kraft += 128u >> l;
  }
  return kraft == 128;
}

// The first bit from `from` on and before `to` where a dynamic block
// plausibly starts: its header's codes are complete, its symbols end
// without doubt and a block of a known type follows; kNone if none does.
// The search ends after kSearchBits: blocks are shorter than that in any
// common encoder's data, and a piece that finds none leaves its share to
// the piece before it.
inline size_t FindBlockStart(const uint8_t* data, size_t n, size_t from, size_t to) {
  constexpr size_t kSearchBits = size_t{8} << 18;
  const size_t end = std::min(to, from + kSearchBits);
  Code<> litlen, dist;
  for (size_t byte = from / 8; byte * 8 < end; ++byte) {
    // The 128 bits from each bit of this byte.
    uint8_t bytes[17] = {};
    std::memcpy(bytes, data + byte, std::min(sizeof bytes, n - byte));
    uint64_t lo, hi;
    std::memcpy(&lo, bytes, 8);
    std::memcpy(&hi, bytes + 8, 8);
    for (unsigned shift = 0; shift < 8; ++shift) {
      const size_t b = byte * 8 + shift;
      if (b < from || b >= end) continue;
      const uint64_t l = shift ? lo >> shift | hi << (64 - shift) : lo;
      const uint64_t h = shift ? hi >> shift | uint64_t{bytes[16]} << (64 - shift) : hi;
      if (!MayStartDynamic(l, h)) continue;
      BitReader in(data, n, b);
      in.Take(1);
      if (in.Take(2) != 2 || !DynamicHeader(&in, &litlen, &dist) || !WalkSymbols(&in, litlen, dist)) continue;
      in.Refill();
      in.Take(1);
      if (in.Take(2) != 3 && !in.Overrun()) return b;
    }
  }
  return kNone;
}

// Whether the walk of a piece, at a block's start at `position`, meets the
// start that a later piece of `all` found: `*j` is the first later piece
// not passed yet (the one after the walking piece at first), `*next` the
// piece met.
template <class Pieces>
bool MeetsLaterStart(const Pieces& all, size_t position, size_t* j, size_t* next) {
  for (; *j < all.size(); ++*j) {
    const auto& later = all[*j];
    // A start still looked for lies in its piece's share of the data.
    if (position < later.from) return false;
    const size_t s = later.start.load(std::memory_order_acquire);
    if (s == kSearching && position < later.to) return false;
    if (s == kSearching || s == kNone || s < position) continue;
    if (s > position) return false;
    *next = *j;
    return true;
  }
  return false;
}

}  // namespace kv::print::deflate
