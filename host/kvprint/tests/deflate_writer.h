// Deflate streams written bit by bit, well formed or not, for the tests and
// the fuzz target of the picture inflater: blocks of any type, dynamic
// headers with any code lengths, and symbols the format does not allow.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::print::testing {

class DeflateWriter {
 public:
  // `n` bits of `v`, least significant first.
  void Bits(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  // A Huffman code of `len` bits, most significant first.
  void Code(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  void Align() {
    while (used_ != 0) Bit(0);
  }
  void Byte(uint8_t b) { Bits(b, 8); }

  // A symbol of the fixed code: literal/length 0-287, distance 0-31.
  void FixedLiteral(int s) {
    if (s < 144) Code(0x30 + s, 8);
    else if (s < 256) Code(0x190 + s - 144, 9);
    else if (s < 280) Code(s - 256, 7);
    else Code(0xC0 + s - 280, 8);
  }
  void FixedDistance(int s) { Code(s, 5); }

  // The canonical codes of a set of code lengths (0: no code).
  static std::vector<uint32_t> Canonical(const std::vector<int>& lengths) {
    int count[17] = {}, next[17] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    for (int l = 1, code = 0; l <= 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
      if (lengths[i] != 0) codes[i] = static_cast<uint32_t>(next[lengths[i]]++);
    return codes;
  }

  // A dynamic block's header: `litlen` and `dist` code lengths, written as
  // the code length symbols `lengthSymbols` (each a symbol 0-18 and its
  // extra bits), or, when that is empty, one symbol a length. All 19 code
  // length codes are sent, 13 of four bits and 6 of five.
  void DynamicHeader(bool final, const std::vector<int>& litlen, const std::vector<int>& dist,
                     std::vector<std::pair<int, int>> lengthSymbols = {}) {
    Bits(final ? 1 : 0, 1);
    Bits(2, 2);
    Bits(static_cast<uint32_t>(litlen.size() - 257), 5);
    Bits(static_cast<uint32_t>(dist.size() - 1), 5);
    Bits(19 - 4, 4);
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> clen(19, 4);
    for (int s : {16, 17, 18, 13, 14, 15}) clen[static_cast<size_t>(s)] = 5;
    for (int s : kOrder) Bits(static_cast<uint32_t>(clen[static_cast<size_t>(s)]), 3);
    const std::vector<uint32_t> ccode = Canonical(clen);
    if (lengthSymbols.empty()) {
      for (int l : litlen) lengthSymbols.push_back({l, 0});
      for (int l : dist) lengthSymbols.push_back({l, 0});
    }
    for (auto [s, extra] : lengthSymbols) {
      Code(ccode[static_cast<size_t>(s)], clen[static_cast<size_t>(s)]);
      if (s == 16) Bits(static_cast<uint32_t>(extra), 2);
      if (s == 17) Bits(static_cast<uint32_t>(extra), 3);
      if (s == 18) Bits(static_cast<uint32_t>(extra), 7);
    }
  }

  const std::string& Bytes() {
    if (used_ != 0) {
      out_.push_back(static_cast<char>(acc_));
      acc_ = used_ = 0;
    }
    return out_;
  }

 private:
  void Bit(uint32_t b) {
    acc_ |= b << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(acc_));
      acc_ = used_ = 0;
    }
  }

  std::string out_;
  uint32_t acc_ = 0;
  int used_ = 0;
};

// zlib's deflate of `raw` (a zlib stream, or raw deflate data for a
// negative `windowBits`); empty where zlib fails.
inline std::string Deflated(const std::string& raw, int level, int windowBits, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK) return {};
  std::string out(deflateBound(&z, raw.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(ok ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

// A deflate body wrapped as a zlib stream with the 32 KB window, its
// checksum that of what the body inflates to where it inflates at all, so
// that only the body decides. `*size` is that length (0 where it does not
// inflate).
inline std::string ZlibOf(const std::string& body, size_t* size) {
  std::string out(size_t{1} << 20, '\0');
  size_t made = 0;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (libdeflate_deflate_decompress(d, body.data(), body.size(), out.data(), out.size(), &made) != LIBDEFLATE_SUCCESS)
    made = 0;
  libdeflate_free_decompressor(d);
  const uint32_t sum = static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(made)));
  std::string s("\x78\x9c", 2);
  s += body;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(sum >> (8 * i)));
  *size = made;
  return s;
}

}  // namespace kv::print::testing
