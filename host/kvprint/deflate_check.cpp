// A walk over the blocks of deflate data that decodes every symbol but
// writes nothing, to find what the whole-buffer inflater would take and
// zlib's inflater refuses: more than 286 literal/length or 30 distance
// codes in a block's header, code lengths repeated past the header's end,
// and the literal/length codes 286 and 287 of the fixed code (none of them
// is ever written by an encoder). Anything else it does not expect (a code
// that is not complete, a pattern that names no symbol, data that ends
// early) is doubt as well: the caller then leaves the data to zlib. Where
// it finds no doubt, the whole-buffer inflater's verdict is zlib's.
#include <cstring>

#include "host/kvprint/kvprint.h"

namespace kv::print {
namespace {

constexpr int kTableBits = 10;

// Bits taken least significant first; past the end the data reads as
// zeros, and `Overrun` tells that more was taken than there was.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}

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
  // The bytes taken beyond the data's end (refilled zeros still at hand
  // are not taken).
  bool Overrun() const { return past_ != 0 && past_ * 8 > static_cast<size_t>(count_); }
  // To the next byte: the bytes at hand go back to the data.
  void AlignToByte() {
    Drop(count_ & 7);
  }
  // Skips `n` whole bytes after AlignToByte; false past the end.
  bool SkipBytes(size_t n) {
    while (n > 0 && count_ >= 8) Drop(8), --n;
    if (Overrun()) return false;
    if (n == 0) return true;
    // The bytes read ahead beyond those at hand are passed over.
    bits_ &= (uint64_t{1} << count_) - 1;
    const size_t left = static_cast<size_t>(end_ - p_);
    if (n > left) return false;
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* const end_;
  uint64_t bits_ = 0;
  int count_ = 0;
  size_t past_ = 0;  // zero bytes added past the end
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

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
constexpr Alphabet kLitlen = MakeLitlen(), kDistance = MakeDistance(), kLengthCodes = MakeLengthCodes();

// A canonical code for decoding: codes up to kTableBits long through one
// look-up whose entry holds what the symbol is and the bits of its code and
// its extra bits together (0 for a pattern that names no code of that
// length); longer codes a bit at a time.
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
    for (int l = 1; l <= kTableBits; ++l) {
      for (int k = 0; k < count_[l]; ++k, ++code, ++index) {
        const uint32_t r = Reverse(static_cast<uint32_t>(code), l);
        const int s = sorted_[index];
        const uint32_t entry = static_cast<uint32_t>(s) << 16 | alphabet.kind[s] << 8 | (l + alphabet.extra[s]);
        for (uint32_t at = r; at < (1u << kTableBits); at += 1u << l) table_[at] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol's kind, its code and extra bits taken (kRefused for a
  // pattern that names none). At least 28 bits must be at hand.
  Kind Next(BitReader* in) const {
    const uint32_t e = table_[in->Peek(kTableBits)];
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
    const uint32_t e = table_[in->Peek(kTableBits)];
    if (e == 0) return LongCode(in);
    in->Drop(static_cast<int>(e & 0xFF) - alphabet_->extra[e >> 16]);
    return static_cast<int>(e >> 16);
  }

 private:
  // A code longer than the table's, a bit at a time (canonical decoding),
  // or -1.
  int LongCode(BitReader* in) const {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 15; ++l) {
      code |= static_cast<int>(in->Take(1));
      const int c = count_[l];
      if (code - c < first) return l <= kTableBits ? -1 : sorted_[index + (code - first)];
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
  uint32_t table_[1 << kTableBits];
};

// The symbols of one block up to its end; false on doubt.
bool WalkSymbols(BitReader* in, const Code& litlen, const Code& dist) {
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

bool DynamicBlock(BitReader* in, Code* litlen, Code* dist) {
  in->Refill();
  const int nlen = static_cast<int>(in->Take(5)) + 257, ndist = static_cast<int>(in->Take(5)) + 1,
            ncode = static_cast<int>(in->Take(4)) + 4;
  if (nlen > 286 || ndist > 30) return false;
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint8_t clen[19] = {};
  for (int i = 0; i < ncode; ++i) clen[kOrder[i]] = static_cast<uint8_t>(in->Take(3));
  Code codes;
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
  if (!litlen->Build(lengths, nlen, true, kLitlen) || !dist->Build(lengths + nlen, ndist, true, kDistance)) return false;
  return WalkSymbols(in, *litlen, *dist);
}

}  // namespace

bool DeflateBlocksAgree(const uint8_t* data, size_t n) {
  BitReader in(data, n);
  Code litlen, dist;
  bool fixedBuilt = false;
  Code fixedLitlen, fixedDist;
  for (;;) {
    in.Refill();
    const uint32_t final = in.Take(1), type = in.Take(2);
    switch (type) {
      case 0: {
        in.AlignToByte();
        in.Refill();
        const uint32_t len = in.Take(16), nlen = in.Take(16);
        if ((len ^ nlen) != 0xFFFF || !in.SkipBytes(len)) return false;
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
          if (!fixedLitlen.Build(l, 288, false, kLitlen)) return false;
          uint8_t d[32];
          std::memset(d, 5, 32);
          if (!fixedDist.Build(d, 32, false, kDistance)) return false;
          fixedBuilt = true;
        }
        if (!WalkSymbols(&in, fixedLitlen, fixedDist)) return false;
        break;
      }
      case 2:
        if (!DynamicBlock(&in, &litlen, &dist)) return false;
        break;
      default:
        return false;
    }
    if (in.Overrun()) return false;
    if (final) return true;
  }
}

}  // namespace kv::print
