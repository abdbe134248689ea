// The picture inflater against zlib's: every stream, well formed or broken
// in the ways the two inflaters could judge apart, gets zlib's verdict and
// zlib's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "host/kvprint/kvprint.h"
#include "host/kvprint/tests/deflate_writer.h"

namespace {

using kv::print::testing::DeflateWriter;
using kv::print::testing::ZlibOf;

// The check of the blocks over deflate data: the joined look-ups and the
// walk in pieces (a piece a share of the data, however small) give the
// verdict of the walk a symbol at a time.
void ExpectSameCheck(const uint8_t* body, size_t n, const std::string& what) {
  const bool reference = kv::print::DeflateBlocksAgreeOneByOne(body, n);
  EXPECT_EQ(kv::print::DeflateBlocksAgree(body, n), reference) << what << ": the check";
  EXPECT_EQ(kv::print::DeflateBlocksAgreeInPieces(body, n, 3), reference) << what << ": the check in 3 pieces";
}

// Both inflaters over one stream into `size` bytes: the same verdict, and
// the same bytes where they take it. Returns zlib's verdict.
bool ExpectSameVerdict(const std::string& stream, size_t size, const std::string& what) {
  std::vector<uint8_t> fast(size + 1, 0xAA), reference(size + 1, 0x55);
  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  if (stream.size() >= 6) ExpectSameCheck(in + 2, stream.size() - 6, what);
  const bool fastOk = kv::print::InflateWhole(in, stream.size(), fast.data(), size, false);
  std::vector<uint8_t> beside(size + 1, 0xAA);
  EXPECT_EQ(kv::print::InflateWhole(in, stream.size(), beside.data(), size, true), fastOk) << what << ", checked beside";
  if (fastOk) {
    EXPECT_EQ(beside, fast) << what << ", checked beside";
  }
  const bool zlibOk = kv::print::InflateWithZlib(in, stream.size(), reference.data(), size);
  EXPECT_EQ(fastOk, zlibOk) << what;
  // In pieces: zlib's bytes where zlib takes the stream, it has the 32 KB
  // window and the check of the blocks has no doubt; refused otherwise.
  const bool noDoubt = stream.size() >= 6 && stream[0] == 0x78 &&
                       kv::print::DeflateBlocksAgreeOneByOne(in + 2, stream.size() - 6);
  for (int pieces : {1, 2, 3, 7}) {
    std::vector<uint8_t> inPieces(size + 1, 0x33);
    const bool piecesOk = kv::print::InflateInPieces(in, stream.size(), inPieces.data(), size, pieces);
    EXPECT_EQ(piecesOk, zlibOk && noDoubt) << what << ", in " << pieces << " pieces";
    if (piecesOk && zlibOk) {
      EXPECT_TRUE(std::equal(inPieces.begin(), inPieces.begin() + static_cast<long>(size), reference.begin()))
          << what << ", in " << pieces << " pieces";
      EXPECT_EQ(inPieces[size], 0x33) << what << ", in " << pieces << " pieces: written past the end";
    }
  }
  // Fed in pieces of every size from one byte up: zlib's verdict where the
  // stream has the 32 KB window, refused otherwise.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{4096}, stream.size() + 1}) {
    if (piece < 64 && stream.size() > 4096) continue;  // long streams in long pieces only
    std::vector<uint8_t> streamed(size + 1, 0x11);
    kv::print::StreamInflater inflater(streamed.data(), size);
    bool fed = true;
    for (size_t at = 0; at < stream.size() && fed; at += piece)
      fed = inflater.Feed(in + at, std::min(piece, stream.size() - at));
    const bool streamOk = fed && inflater.Ended();
    EXPECT_EQ(streamOk, zlibOk && stream[0] == 0x78) << what << ", fed " << piece << " bytes at a time";
    if (streamOk && zlibOk) {
      EXPECT_TRUE(std::equal(streamed.begin(), streamed.begin() + static_cast<long>(size), reference.begin()))
          << what << ", fed " << piece << " bytes at a time";
    }
  }
  if (fastOk && zlibOk) {
    EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + static_cast<long>(size), reference.begin())) << what;
    EXPECT_EQ(fast[size], 0xAA) << what << ": written past the end";
  }
  return zlibOk;
}

// A dynamic block's data: each symbol a literal/length (below 286) or, as
// a negative number, a distance code -1 - d.
void DynamicData(DeflateWriter* w, const std::vector<int>& litlen, const std::vector<int>& dist,
                 const std::vector<int>& symbols) {
  const std::vector<uint32_t> lcode = DeflateWriter::Canonical(litlen), dcode = DeflateWriter::Canonical(dist);
  for (int s : symbols) {
    if (s >= 0) w->Code(lcode[static_cast<size_t>(s)], litlen[static_cast<size_t>(s)]);
    else w->Code(dcode[static_cast<size_t>(-1 - s)], dist[static_cast<size_t>(-1 - s)]);
  }
}

// Literal/length code lengths: 'a', 'b' and the end of block, each of the
// given length, the rest without a code; `count` codes sent.
std::vector<int> Lengths(size_t count, std::initializer_list<std::pair<int, int>> given) {
  std::vector<int> l(count, 0);
  for (auto [s, len] : given) l[static_cast<size_t>(s)] = len;
  return l;
}

struct Case {
  const char* what;
  bool zlibTakes;
  std::function<void(DeflateWriter*)> body;
};

// Fixed-code blocks: literals, a match, symbols the format leaves unused,
// a distance before the start.
void Fixed(DeflateWriter* w, std::initializer_list<int> literals, std::initializer_list<int> distances = {}) {
  w->Bits(1, 1);
  w->Bits(1, 2);
  auto d = distances.begin();
  for (int s : literals) {
    w->FixedLiteral(s);
    if (s > 256 && d != distances.end()) w->FixedDistance(*d++);
  }
}

// A final stored block: its lengths and bytes as given.
void Stored(DeflateWriter* w, std::initializer_list<uint8_t> bytes) {
  w->Bits(1, 1);
  w->Bits(0, 2);
  w->Align();
  for (uint8_t b : bytes) w->Byte(b);
}

TEST(PictureInflater, BrokenStreamsGetZlibsVerdict) {
  const std::vector<int> twoCodes = Lengths(257, {{'a', 1}, {256, 1}});
  const std::vector<int> oneDistance{1};
  const std::vector<Case> cases = {
      {"fixed literals", true, [](DeflateWriter* w) { Fixed(w, {'a', 'b', 'c', 256}); }},
      {"fixed match", true, [](DeflateWriter* w) { Fixed(w, {'a', 'b', 'c', 257, 256}, {2}); }},
      {"fixed longest match", true, [](DeflateWriter* w) { Fixed(w, {'a', 285, 256}, {0}); }},
      {"literal/length 286", false, [](DeflateWriter* w) { Fixed(w, {'a', 286, 256}, {0}); }},
      {"literal/length 287", false, [](DeflateWriter* w) { Fixed(w, {'a', 287, 256}, {0}); }},
      {"distance code 30", false, [](DeflateWriter* w) { Fixed(w, {'a', 'b', 'c', 257, 256}, {30}); }},
      {"distance code 31", false, [](DeflateWriter* w) { Fixed(w, {'a', 'b', 'c', 257, 256}, {31}); }},
      {"distance before the start", false, [](DeflateWriter* w) { Fixed(w, {'a', 257, 256}, {1}); }},
      {"no end of block", false, [](DeflateWriter* w) { Fixed(w, {'a', 'b'}); }},
      {"no final block", false,
       [](DeflateWriter* w) {
         w->Bits(0, 1);
         w->Bits(1, 2);
         w->FixedLiteral('a');
         w->FixedLiteral(256);
       }},
      {"reserved block type", false,
       [](DeflateWriter* w) {
         w->Bits(1, 1);
         w->Bits(3, 2);
         w->Bits(0, 16);
       }},
      {"stored block", true, [](DeflateWriter* w) { Stored(w, {3, 0, 0xFC, 0xFF, 'x', 'y', 'z'}); }},
      {"stored lengths disagree", false, [](DeflateWriter* w) { Stored(w, {3, 0, 0xFD, 0xFF, 'x', 'y', 'z'}); }},
      {"stored block cut short", false, [](DeflateWriter* w) { Stored(w, {3, 0, 0xFC, 0xFF, 'x'}); }},
      {"dynamic, one distance code", true,
       [&](DeflateWriter* w) {
         w->DynamicHeader(true, twoCodes, oneDistance);
         DynamicData(w, twoCodes, oneDistance, {'a', 'a', 256});
       }},
      {"dynamic, no distance code", true,
       [&](DeflateWriter* w) {
         w->DynamicHeader(true, twoCodes, {0});
         DynamicData(w, twoCodes, {0}, {'a', 256});
       }},
      {"dynamic, 286 literal/length codes", true,
       [&](DeflateWriter* w) {
         const std::vector<int> l = Lengths(286, {{'a', 2}, {256, 2}, {285, 1}});
         w->DynamicHeader(true, l, oneDistance);
         DynamicData(w, l, oneDistance, {'a', 285, -1, 256});
       }},
      {"dynamic, 287 literal/length codes", false,
       [&](DeflateWriter* w) {
         const std::vector<int> l = Lengths(287, {{'a', 1}, {256, 1}});
         w->DynamicHeader(true, l, oneDistance);
         DynamicData(w, l, oneDistance, {'a', 256});
       }},
      {"dynamic, 288 literal/length codes", false,
       [&](DeflateWriter* w) {
         const std::vector<int> l = Lengths(288, {{'a', 1}, {256, 1}});
         w->DynamicHeader(true, l, oneDistance);
         DynamicData(w, l, oneDistance, {'a', 256});
       }},
      {"dynamic, literal/length 286 coded", false,
       [&](DeflateWriter* w) {
         const std::vector<int> l = Lengths(288, {{'a', 2}, {256, 2}, {286, 1}});
         w->DynamicHeader(true, l, oneDistance);
         DynamicData(w, l, oneDistance, {'a', 286, -1, 256});
       }},
      {"dynamic, 31 distance codes", false,
       [&](DeflateWriter* w) {
         std::vector<int> d(31, 0);
         d[0] = 1;
         w->DynamicHeader(true, twoCodes, d);
         DynamicData(w, twoCodes, d, {'a', 256});
       }},
      {"dynamic, 32 distance codes", false,
       [&](DeflateWriter* w) {
         std::vector<int> d(32, 0);
         d[0] = 1;
         w->DynamicHeader(true, twoCodes, d);
         DynamicData(w, twoCodes, d, {'a', 256});
       }},
      {"dynamic, no end-of-block code", false,
       [&](DeflateWriter* w) {
         const std::vector<int> l = Lengths(257, {{'a', 1}, {'b', 1}});
         w->DynamicHeader(true, l, oneDistance);
         DynamicData(w, l, oneDistance, {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'});
       }},
      {"dynamic, incomplete literal code", false,
       [&](DeflateWriter* w) {
         const std::vector<int> l = Lengths(257, {{'a', 2}, {256, 2}});
         w->DynamicHeader(true, l, oneDistance);
         DynamicData(w, l, oneDistance, {'a', 256});
       }},
      {"dynamic, oversubscribed literal code", false,
       [&](DeflateWriter* w) {
         const std::vector<int> l = Lengths(257, {{'a', 1}, {'b', 1}, {256, 1}});
         w->DynamicHeader(true, l, oneDistance);
         w->Bits(0, 8);
       }},
      {"dynamic, incomplete distance code", false,
       [&](DeflateWriter* w) {
         const std::vector<int> d{2, 2};
         w->DynamicHeader(true, twoCodes, d);
         DynamicData(w, twoCodes, d, {'a', 256});
       }},
      {"dynamic, repeat before any length", false,
       [&](DeflateWriter* w) {
         std::vector<std::pair<int, int>> s{{16, 0}};
         for (int l : twoCodes) s.push_back({l, 0});
         w->DynamicHeader(true, twoCodes, oneDistance, s);
         DynamicData(w, twoCodes, oneDistance, {'a', 256});
       }},
      {"dynamic, zeros repeated past the end", false,
       [&](DeflateWriter* w) {
         // 'a' and the end of block of one bit, the distance code sent as
         // a run of zeros that overruns the lengths by ten.
         std::vector<std::pair<int, int>> s{{18, 86}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {17, 7}};
         w->DynamicHeader(true, twoCodes, oneDistance, s);
         DynamicData(w, twoCodes, {0}, {'a', 256});
       }},
      {"dynamic, lengths repeated past the end", false,
       [&](DeflateWriter* w) {
         std::vector<std::pair<int, int>> s;
         for (int l : twoCodes) s.push_back({l, 0});
         s.push_back({16, 3});  // the last length (1) six times: five past
         w->DynamicHeader(true, twoCodes, oneDistance, s);
         DynamicData(w, twoCodes, oneDistance, {'a', 256});
       }},
  };
  for (const Case& c : cases) {
    DeflateWriter w;
    c.body(&w);
    size_t size = 0;
    const std::string stream = ZlibOf(w.Bytes(), &size);
    EXPECT_EQ(ExpectSameVerdict(stream, size, c.what), c.zlibTakes) << c.what;
    // What zlib takes goes the fast way.
    if (c.zlibTakes) {
      EXPECT_TRUE(kv::print::DeflateBlocksAgree(reinterpret_cast<const uint8_t*>(stream.data()) + 2, stream.size() - 6))
          << c.what;
    }
    // One byte more or less than the stream holds is refused by both; with
    // room for more, what the stream holds is still refused where zlib
    // refuses it (a match from before the start, say).
    EXPECT_FALSE(ExpectSameVerdict(stream, size + 1, c.what + std::string(", a byte more")));
    EXPECT_FALSE(ExpectSameVerdict(stream, size + 300, c.what + std::string(", 300 bytes more")));
    if (size > 0) {
      EXPECT_FALSE(ExpectSameVerdict(stream, size - 1, c.what + std::string(", a byte less")));
    }
  }
}

// zlib's own streams of every level and strategy, long and short, the
// window header and the stream's end changed: the same verdict and bytes.
TEST(PictureInflater, ZlibStreamsAndTheirDamage) {
  std::mt19937 random(7);
  for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{257}, size_t{70000}, size_t{300001}})
    for (int level : {0, 1, 6, 9})
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        std::string raw(length, '\0');
        for (size_t i = 0; i < length; ++i) raw[i] = static_cast<char>(i % 3000 < 1500 ? random() : (i / 7) & 0x3F);
        const std::string stream = kv::print::testing::Deflated(raw, level, 15, strategy);
        ASSERT_FALSE(stream.empty());
        const std::string what = "length " + std::to_string(length) + " level " + std::to_string(level) + " strategy " +
                                 std::to_string(strategy);
        EXPECT_TRUE(ExpectSameVerdict(stream, length, what));
        EXPECT_TRUE(kv::print::DeflateBlocksAgree(reinterpret_cast<const uint8_t*>(stream.data()) + 2, stream.size() - 6))
            << what << ": not the fast way";
        struct Change {
          const char* what;
          std::function<std::string(std::string)> apply;
        };
        const std::vector<Change> changes = {
            {"a byte after the stream", [](std::string s) { return s + "x"; }},
            {"the checksum's last byte gone", [](std::string s) { return s.substr(0, s.size() - 1); }},
            {"the checksum wrong", [](std::string s) { return s.back() ^= 1, s; }},
            {"a 16 KB window", [](std::string s) { return s[0] = 0x68, s[1] = static_cast<char>(0x81), s; }},
            {"a header check wrong", [](std::string s) { return s[1] ^= 1, s; }},
            {"a preset dictionary", [](std::string s) { return s[1] = static_cast<char>(0xBB), s; }},
            {"a bit changed in the middle", [](std::string s) { return s[s.size() / 2] ^= 4, s; }},
            {"nothing", [](std::string) { return std::string(); }},
        };
        for (const Change& c : changes) ExpectSameVerdict(c.apply(stream), length, what + ", " + c.what);
      }
}

// Bytes changed at random in a stream whose checksum is then made good for
// what the body inflates to: whatever the body has become, one verdict.
TEST(PictureInflater, ChangedBodiesGetOneVerdict) {
  std::mt19937 random(11);
  std::string raw(20000, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i % 500 < 100 ? random() % 8 : i / 40);
  for (int level : {1, 9}) {
    const std::string body = kv::print::testing::Deflated(raw, level, -15, Z_DEFAULT_STRATEGY);
    ASSERT_FALSE(body.empty());
    for (int trial = 0; trial < 400; ++trial) {
      std::string changed = body;
      for (int k = 0, n = 1 + static_cast<int>(random() % 3); k < n; ++k)
        changed[random() % changed.size()] ^= static_cast<char>(1 << (random() % 8));
      size_t size = 0;
      const std::string stream = ZlibOf(changed, &size);
      ExpectSameVerdict(stream, size, "level " + std::to_string(level) + " trial " + std::to_string(trial));
    }
  }
}

// Long streams of many blocks, every kind of block, with bits changed
// anywhere (in the first share of the data or a later one): the check's
// fast forms and the reference agree, and where nothing was changed the
// walk in pieces finds the blocks' starts and takes the data.
TEST(PictureInflater, TheCheckInPiecesOverManyBlocks) {
  std::mt19937 random(5);
  std::string raw(200000, '\0');
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<char>(i % 5000 < 3000 ? random() % 24 : i % 9000 < 7000 ? (i / 3) & 0x7F : random());
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
    z_stream z{};
    // A small memory level: short blocks, many of them.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 2, strategy), Z_OK);
    std::string body(deflateBound(&z, raw.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.next_out = reinterpret_cast<Bytef*>(body.data());
    z.avail_out = static_cast<uInt>(body.size());
    // Some stored blocks between the others.
    for (size_t at = 0; at < raw.size();) {
      const size_t k = std::min<size_t>(raw.size() - at, 20000);
      z.avail_in = static_cast<uInt>(k);
      at += k;
      const bool last = at == raw.size();
      if (!last && at % 60000 == 0) {
        ASSERT_EQ(deflateParams(&z, 0, strategy), Z_OK);
      } else if (!last && at % 60000 == 20000) {
        ASSERT_EQ(deflateParams(&z, 6, strategy), Z_OK);
      }
      ASSERT_NE(deflate(&z, last ? Z_FINISH : Z_NO_FLUSH), Z_STREAM_ERROR);
    }
    body.resize(z.total_out);
    deflateEnd(&z);
    const auto* b = reinterpret_cast<const uint8_t*>(body.data());
    const std::string what = "strategy " + std::to_string(strategy);
    for (int pieces : {2, 4, 9}) EXPECT_TRUE(kv::print::DeflateBlocksAgreeInPieces(b, body.size(), pieces)) << what;
    ExpectSameCheck(b, body.size(), what);
    // Inflated in pieces, each piece after the first from a block's start
    // without the bytes before it: the data's own bytes.
    size_t size = 0;
    const std::string stream = ZlibOf(body, &size);
    ASSERT_EQ(size, raw.size());
    for (int pieces : {2, 4, 9}) {
      std::string made(raw.size(), '\0');
      EXPECT_TRUE(kv::print::InflateInPieces(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                             reinterpret_cast<uint8_t*>(made.data()), made.size(), pieces))
          << what << ", in " << pieces << " pieces";
      EXPECT_TRUE(made == raw) << what << ", in " << pieces << " pieces";
    }
    for (int trial = 0; trial < 30; ++trial) {
      std::string changed = body;
      for (int k = 0, n = 1 + static_cast<int>(random() % 3); k < n; ++k)
        changed[random() % changed.size()] ^= static_cast<char>(1 << (random() % 8));
      ExpectSameCheck(reinterpret_cast<const uint8_t*>(changed.data()), changed.size(),
                      what + " trial " + std::to_string(trial));
      size_t changedSize = 0;
      const std::string changedStream = ZlibOf(changed, &changedSize);
      ExpectSameVerdict(changedStream, changedSize, what + " trial " + std::to_string(trial));
    }
  }
}

}  // namespace
