/*
 * Builds synthetic photos, packs them into the engine's pixel formats and back, and drives one
 * image through the engine for the tests. Pixels go from an Rgb through Encode into a Picture,
 * reach the engine as pieces, and come back through RenderInto and Decode as an Rgb that can be
 * compared. EnhRun holds the session and image of a run together with the pieces handed over;
 * Staged replaces the analysis by writing fixed results and the state number into the image record
 * before the pipeline is built. Texture maps live in one shared store that the exported resource
 * table points into, so ServeMaps must come before creating a session whose settings need maps.
 */
#include "job/enhance/tests/enh_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "job/enhance/enh_internal.h"
#include "platform/modules/kvmodules.h"

// The test program's resources: filled by ServeMaps.
namespace {
// ServeMaps writes one entry per distinct id from index 0, so a call may name at most eight ids.
// The fullest set used by ForEverySetting has four.
KvResource g_entries[8];
}
// C linkage and default visibility keep the plain symbol name exported from the program; the
// definition below inherits both from this declaration.
extern "C" __attribute__((visibility("default"))) KvResourceTable KvModuleResources;
KvResourceTable KvModuleResources = {0, g_entries};  // filled by ServeMaps

namespace enhtest {

namespace {

// A function-local static is built on first use, so it does not depend on the order in which
// globals are initialised. The table entries point into these vectors and stay valid until the
// next ServeMaps call clears them.
std::map<uint32_t, std::vector<unsigned char>>& MapData() {
  static std::map<uint32_t, std::vector<unsigned char>> data;
  return data;
}

int32_t BytesOf(int32_t format) { return format == 4 || format == 8 ? 4 : 3; }
// Byte positions of red, green and blue inside a pixel. Format 4 leaves byte 0 spare; formats 2
// and 8 share the default order, blue first, and format 8 leaves byte 3 spare. The format must
// come without the bottom-up flag, or format 1 or 4 would fall into the default.
void Offsets(int32_t format, int* r, int* g, int* b) {
  switch (format) {
    case 1: *r = 0, *g = 1, *b = 2; break;
    case 4: *r = 1, *g = 2, *b = 3; break;
    default: *r = 2, *g = 1, *b = 0; break;
  }
}

}  // namespace

const uint8_t* Picture::Pixel(int32_t x, int32_t y) const {
  // y counts from the top of the picture however it is stored: in a bottom-up picture of 30 rows,
  // y = 0 reads stored row 29.
  int32_t row = (info.nFormat & kPhotoBottomUp) ? info.nHeight - 1 - y : y;
  return &bits[static_cast<size_t>(row) * info.nBytesPerRow + static_cast<size_t>(x) * (info.nBitsPerPixel / 8)];
}

Rgb SyntheticPhoto(int32_t width, int32_t height, uint32_t seed) {
  Rgb img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  // The generator's sequence is fixed by the standard but the distribution's mapping is not, so a
  // seed repeats a picture within one standard library, not necessarily across libraries.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Positions run from 0 to 1. A picture one pixel wide would give 0 / 0 here, a NaN that must
      // not be converted to int, hence the 0.
      double fx = width > 1 ? static_cast<double>(x) / (width - 1) : 0;
      double fy = height > 1 ? static_cast<double>(y) / (height - 1) : 0;
      int r = static_cast<int>(30 + 190 * fx + 20 * std::sin(fy * 9));
      int g = static_cast<int>(40 + 150 * fy + 30 * std::cos(fx * 7));
      int b = static_cast<int>(60 + 120 * (1 - fx) * fy);
      // Blocks of 7 x 5 pixels lying on diagonals: the one at the origin, then those whose block
      // column and row add up to 11, 22 and so on.
      if (((x / 7) + (y / 5)) % 11 == 0) r = 230, g = 180, b = 160;  // skin-like patches
      if (x > width / 2 && y < height / 3) b = std::max(b, 200);    // sky
      // Comes last so that the dark lines also cut through patches and sky; a sky blue of 200
      // falls to 66. In row 0 the first dark pixels are x = 0 and x = 25.
      if ((x * 3 + y) % 37 < 2) r /= 3, g /= 3, b /= 3;             // dark edges
      uint8_t* p = img.At(x, y);
      // Clamped before narrowing: a darkened red of 3 with noise of -12 is -9, which would
      // otherwise wrap to 247.
      p[0] = static_cast<uint8_t>(std::clamp(r + noise(rng), 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g + noise(rng), 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b + noise(rng), 0, 255));
    }
  }
  return img;
}

Rgb Constant(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
  Rgb img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (size_t i = 0; i < img.px.size(); i += 3) img.px[i] = r, img.px[i + 1] = g, img.px[i + 2] = b;
  return img;
}

Picture Blank(int32_t width, int32_t height, int32_t format, bool bottomUp, uint8_t fill) {
  Picture p;
  int32_t bpp = BytesOf(format);
  p.info.nWidth = width;
  p.info.nHeight = height;
  p.info.nBitsPerPixel = bpp * 8;
  p.info.nFormat = format | (bottomUp ? kPhotoBottomUp : 0);
  // Rounds the row up to a multiple of 4 bytes: 10 pixels of 3 bytes are 30, and (30 + 3) & ~3
  // gives 32.
  p.info.nBytesPerRow = (width * bpp + 3) & ~3;
  p.bits.assign(static_cast<size_t>(p.info.nBytesPerRow) * height, fill);
  return p;
}

Picture Encode(const Rgb& rgb, int32_t format, bool bottomUp) {
  // Row padding and the spare byte of the 4-byte formats keep 0x5A, because the loop writes just
  // the three colour bytes.
  Picture p = Blank(rgb.width, rgb.height, format, bottomUp, 0x5A);
  int r, g, b;
  Offsets(format, &r, &g, &b);
  for (int32_t y = 0; y < rgb.height; ++y)
    for (int32_t x = 0; x < rgb.width; ++x) {
      // Pixel hands out const pointers only; writing through the cast is allowed because p itself
      // is not const.
      uint8_t* d = const_cast<uint8_t*>(p.Pixel(x, y));
      const uint8_t* s = rgb.At(x, y);
      d[r] = s[0], d[g] = s[1], d[b] = s[2];
    }
  return p;
}

Rgb Decode(const Picture& p) {
  Rgb out{p.info.nWidth, p.info.nHeight,
          std::vector<uint8_t>(static_cast<size_t>(p.info.nWidth) * p.info.nHeight * 3)};
  int r, g, b;
  // Offsets compares bare format numbers, so the bottom-up flag has to be cut off first; this
  // relies on the flag lying above the low 16 bits.
  Offsets(p.info.nFormat & 0xFFFF, &r, &g, &b);
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      const uint8_t* s = p.Pixel(x, y);
      uint8_t* d = out.At(x, y);
      d[0] = s[r], d[1] = s[g], d[2] = s[b];
    }
  return out;
}

// y0 counts from the top, and y0 + n must not pass the picture's height. The slice keeps the
// format, the storage direction and the row size of its source.
Picture Slice(const Picture& p, int32_t y0, int32_t n) {
  Picture s = p;
  s.info.nHeight = n;
  s.bits.assign(static_cast<size_t>(p.info.nBytesPerRow) * n, 0);
  for (int32_t j = 0; j < n; ++j) {
    // A bottom-up slice is again stored bottom-up within its own height: with n = 7, its top row j
    // = 0 goes to stored row 6.
    int32_t row = (p.info.nFormat & kPhotoBottomUp) ? n - 1 - j : j;
    std::memcpy(&s.bits[static_cast<size_t>(row) * p.info.nBytesPerRow], p.Pixel(0, y0 + j),
                static_cast<size_t>(p.info.nBytesPerRow));
  }
  return s;
}

// Settings made here differ in these six values alone; the other seven fields are the same for all
// of them. Tests pass -1 as colour mode or kind to leave that stage out.
_QfxInfo Qfx(int32_t level, int32_t colorMode, int32_t kind, int32_t strength, int32_t noise, int32_t flags) {
  return _QfxInfo{52, level, colorMode, kind, strength, noise, flags, 0, 0, 1, 0, 0, 0};
}

HMODULE ServeMaps(const std::vector<MapSpec>& maps) {
  auto& data = MapData();
  data.clear();
  KvResourceTable* table = &KvModuleResources;
  uint32_t n = 0;
  for (const MapSpec& m : maps) {
    std::vector<unsigned char> bytes;
    if (m.side < 0) {
      // 100 bytes are fewer than the 1078 of the header, so such a map has no pixels at all.
      bytes.assign(100, 0);
    } else {
      // One byte per pixel follows the header: a side of 128 makes 1078 + 16384 = 17462 bytes.
      bytes.assign(1078 + static_cast<size_t>(m.side) * m.side, 0);
      bytes[0] = 'B', bytes[1] = 'M';
      // Levels run from 120 to 255, and the id shifts the pattern so that maps can be told apart:
      // id 1 at x = 2, y = 1 gives 120 + (14 + 13 + 29) % 136 = 176.
      for (int32_t y = 0; y < m.side; ++y)
        for (int32_t x = 0; x < m.side; ++x)
          bytes[1078 + static_cast<size_t>(y) * m.side + x] =
              static_cast<uint8_t>(120 + ((x * 7 + y * 13 + static_cast<int32_t>(m.id) * 29) % 136));
    }
    // An id named twice keeps the later map.
    data[m.id] = std::move(bytes);
  }
  // Entries are made once the store is complete, since replacing a repeated id would free bytes
  // that an entry already pointed at. They come out in ascending id order.
  for (auto& [id, bytes] : data) {
    g_entries[n] = KvResource{1001, id, static_cast<uint32_t>(bytes.size()), bytes.data()};
    ++n;
  }
  table->count = n;
  return Module();
}

uint8_t MapValue(uint32_t id, int32_t x, int32_t y) {
  auto& bytes = MapData().at(id);
  // Recovers the side from the byte count, 17462 - 1078 = 16384 giving 128. The map must have been
  // served with a side of at least 1.
  int32_t side = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(bytes.size() - 1078))));
  // Coordinates past the edge wrap round as in a tiled texture: x = 130 on a map of side 128 reads
  // column 2.
  return bytes[1078 + static_cast<size_t>(y % side) * side + (x % side)];
}

HMODULE Module() { return GetModuleHandleA(nullptr); }

// Runs before the members are destroyed, so the pieces in `kept` outlive the image that was given
// them.
EnhRun::~EnhRun() { Destroy(); }

// The image goes first, because a session that still has an image refuses to be destroyed.
// Clearing both pointers lets the destructor follow an explicit call without destroying anything
// twice.
void EnhRun::Destroy() {
  if (image) {
    EXPECT_EQ(EnhanceDestroyImage(image), 0);
  }
  image = nullptr;
  if (session) {
    EXPECT_EQ(EnhanceDestroySession(session), 0);
  }
  session = nullptr;
}

int EnhRun::Start(const _QfxInfo& q, const Picture& src, int32_t mode, int32_t enhance, int32_t magnify,
               int32_t destW, int32_t destH, int32_t variant, int32_t noMagnify) {
  // A failing step returns at once; whatever was created before it stays in the members and is
  // released by Destroy.
  if (int r = EnhanceCreateSession(enhance, magnify, &q, &session, Module())) return r;
  if (int r = EnhanceCreateImage(session, &q, &image)) return r;
  // The destination takes over the source's format and size; a destW or destH of 0 keeps that
  // side.
  dest = src.info;
  if (destW) dest.nWidth = destW;
  if (destH) dest.nHeight = destH;
  _StrBitmapInfo source = src.info;
  return EnhanceStartImage(image, mode, &source, &dest, &resolution, 1, &margins[0], &margins[1], &margins[2],
                           &margins[3], &factor, variant, noMagnify);
}

int EnhRun::Feed(const Picture& src, int32_t pieceRows) {
  int32_t h = src.info.nHeight;
  if (pieceRows <= 0) pieceRows = h;
  std::vector<Picture> pieces;
  // The last piece takes what is left: 30 rows in pieces of 7 become 7, 7, 7, 7 and 2.
  for (int32_t y = 0; y < h; y += pieceRows) pieces.push_back(Slice(src, y, std::min(pieceRows, h - y)));
  kept = std::move(pieces);  // the pieces stay valid for the image's life
  // All pieces are analysed before any is added, as the engine refuses pieces while the analysis
  // is open. The flag on the last one closes it.
  for (size_t i = 0; i < kept.size(); ++i) {
    int r = EnhanceAnalysePiece(image, 0, static_cast<int32_t>(i) * pieceRows, &kept[i].info, kept[i].bits.data(),
                                i + 1 == kept.size() ? 1 : 0);
    if (r) return r;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    int r = EnhanceAddPiece(image, 0, static_cast<int32_t>(i) * pieceRows, &kept[i].info, kept[i].bits.data());
    if (r) return r;
  }
  return 0;
}

namespace {

void RenderInto(EnhanceImage* image, Rgb& out, int32_t format, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The storage direction follows the parity of the corner, so tiled output exercises both: a
  // rectangle at (0, 0) is top-down, one at (0, 1) bottom-up.
  Picture p = Blank(w, h, format, (x + y) % 2 == 1);
  // A fatal assertion leaves this function only; the caller goes on with its next rectangle, and
  // this one stays black in the output.
  ASSERT_EQ(EnhanceRenderRect(image, 0, 0, 0, 0, &p.info, p.bits.data(), x, y), 0);
  Rgb part = Decode(p);
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i)
      if (x + i < out.width && y + j < out.height) std::memcpy(out.At(x + i, y + j), part.At(i, j), 3);
}

}  // namespace

Rgb RenderWhole(EnhanceImage* image, int32_t width, int32_t height, int32_t format) {
  Rgb out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  RenderInto(image, out, format, 0, 0, width, height);
  return out;
}

Rgb RenderStrips(EnhanceImage* image, int32_t width, int32_t height, int32_t format, int32_t rows) {
  Rgb out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  // rows must be positive for the loop to end. With rows = 1 the strips alternate between top-down
  // and bottom-up; with an even number all are top-down.
  for (int32_t y = 0; y < height; y += rows) RenderInto(image, out, format, 0, y, width, std::min(rows, height - y));
  return out;
}

Rgb RenderRandom(EnhanceImage* image, int32_t width, int32_t height, int32_t format, uint32_t seed) {
  Rgb out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  std::mt19937 rng(seed);
  // Tiles of random sizes that cover the image, visited in random order.
  std::vector<std::array<int32_t, 4>> tiles;
  for (int32_t y = 0; y < height;) {
    // Bands are 1 to 9 rows high and their tiles 1 to 13 pixels wide, cut at the right and bottom
    // edges, so the tiles cover each pixel exactly once.
    int32_t h = std::min<int32_t>(1 + static_cast<int32_t>(rng() % 9), height - y);
    for (int32_t x = 0; x < width;) {
      int32_t w = std::min<int32_t>(1 + static_cast<int32_t>(rng() % 13), width - x);
      tiles.push_back({x, y, w, h});
      x += w;
    }
    y += h;
  }
  std::shuffle(tiles.begin(), tiles.end(), rng);
  for (auto& t : tiles) RenderInto(image, out, format, t[0], t[1], t[2], t[3]);
  return out;
}

S_PARAM GoodResults() {
  using namespace kv::photo;
  S_PARAM s{};
  for (int c = 0; c < 4; ++c) {
    // Gains count in 1/256: 266 lifts a level of 128 to 133, and the offset of 4 then brings it to
    // 129.
    s.s[kSGain + c] = 266;
    s.s[kSOffset + c] = 4;
    s.s[kSGreyMean + c] = 128 + 3 * c;
  }
  s.s[kSContrast] = 50;
  s.s[kSSubject] = 90;
  s.s[kSGradLevel] = 30;
  s.s[kSEdgePct] = 40;
  s.s[kSMeanSat] = 80;
  // Twelve values are three memory colours with four channels each.
  for (int i = 0; i < 12; ++i) s.s[kSMemMean + i] = 150;
  return s;
}

int Staged::Build(const _QfxInfo& q, const Picture& src, int32_t mode, int32_t destH, int32_t enhance) {
  if (int r = Start(q, src, mode, enhance, 1, 0, destH)) return r;
  // Start can already leave the image in state 3; its pipeline exists then and must not be built
  // again.
  if (image->state == 3) return 0;  // nothing to analyse: built at the start
  image->results = GoodResults();
  image->state = 2;
  int r = kv::enh::BuildPipeline(image);
  if (r == 0) image->state = 3;
  return r;
}

int Staged::Place(const Picture& p) {
  // Keeps a copy, so the caller's picture may go away. A later push_back can move the Picture
  // records, but their pixel buffers stay at the same addresses.
  kept.push_back(p);
  return EnhanceAddPiece(image, 0, 0, &kept.back().info, kept.back().bits.data());
}

const std::vector<Setting>& Settings() {
  static const std::vector<Setting> kSettings = {
    {"noise", Qfx(1, -1, -1, 0, 1), 0, 1, false},
    {"noise + sharpen", Qfx(1, -1, 0, 10, 1), 0, 1, false},
    {"noise + colour + sharpen", Qfx(1, 0, 0, 5, 1, 7), 0, 1, false},
    {"colour", Qfx(1, 0, -1, 0, 0), 0, 1, false},
    {"colour green", Qfx(1, 1, -1, 0, 0, 1), 0, 1, false},
    {"colour sky", Qfx(1, 2, -1, 0, 0, 2), 0, 1, false},
    {"colour green + sky", Qfx(1, 0, -1, 0, 0, 3), 0, 1, false},
    {"colour skin", Qfx(1, 0, -1, 0, 0, 4), 0, 1, false},
    {"colour green + skin", Qfx(1, 1, -1, 0, 0, 5), 0, 1, false},
    {"colour sky + skin", Qfx(1, 2, -1, 0, 0, 6), 0, 1, false},
    {"colour all", Qfx(1, 0, -1, 0, 0, 7), 0, 1, false},
    {"colour all, no saturation", Qfx(1, 0, -1, 0, 0, 7), 0, 1, true},
    {"colour none, no saturation", Qfx(1, 1, -1, 0, 0, 0), 0, 1, true},
    {"mono", Qfx(1, 3, -1, 0, 0), 0, 1, false},
    {"mono 4 + sharpen", Qfx(1, 4, 0, 0, 0), 0, 1, false},
    {"sharpen 0", Qfx(1, -1, 0, 0, 0), 0, 1, false},
    {"colour + sharpen 10", Qfx(1, 0, 0, 10, 0, 6), 0, 1, false},
    {"soft focus", Qfx(1, 0, 1, 5, 1), 0, 1, false},
    {"texture", Qfx(1, 0, 2, 5, 0), 0, 1, false},
    {"texture large map", Qfx(1, -1, 3, 10, 1), 0, 1, false},
    {"x2 + noise + colour", Qfx(1, 0, 0, 5, 1, 7), 1, 2, false},
    {"x3 + colour", Qfx(1, 2, -1, 0, 0, 3), 1, 3, false},
  };
  return kSettings;
}


Rgb RandomPicture(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Rgb p = SyntheticPhoto(w, h, seed);
  // Specks and hard colour edges over the photo, for the median and the
  // edge gates.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = p.At(x, y);
      // The right side of an assignment is evaluated first since C++17, so the new value is drawn
      // before the channel it goes to.
      if (rng() % 11 == 0) px[rng() % 3] = static_cast<uint8_t>(rng());
      // Inverts red in blocks of 9 x 7 pixels, specks included: 230 becomes 25, which makes a hard
      // edge at the block's border.
      if ((x / 9 + y / 7) % 5 == 0) px[0] = static_cast<uint8_t>(255 - px[0]);
    }
  return p;
}

int Prepare(const Setting& s, const Picture& src, bool analysed, Staged* run) {
  // Requested heights that lead to the wanted factor at 300 dpi: 30 rows ask for 90 to get factor
  // 2 and for 300 to get factor 3.
  const int32_t destH = s.factor == 1 ? 0 : s.factor == 2 ? 3 * src.info.nHeight : 10 * src.info.nHeight;
  const int32_t enhance = s.q.nColorMode == -1 && s.q.nKind == -1 && !s.q.nNoise ? 0 : 1;
  if (int r = run->Start(s.q, src, s.mode, enhance, 1, 0, destH)) return r;
  if (analysed) return run->Feed(src);
  if (run->image->state != 3) {
    run->image->results = GoodResults();
    run->image->state = 2;
    // Must come before the build. It applies to staged runs alone, as an analysed run has returned
    // above with its switches untouched.
    if (s.noSaturation) run->image->u.nSwitches &= ~4;
    if (int r = kv::enh::BuildPipeline(run->image)) return r;
    run->image->state = 3;
  }
  return run->Place(src);
}

void ForEverySetting(const std::vector<std::array<int32_t, 2>>& sizes, uint32_t seed,
                     const std::function<void(const Setting&, const Rgb& photo, bool analysed)>& check) {
  ServeMaps({{1, 128}, {2, 128}, {3, 128}, {4, 256}});
  for (const Setting& s : Settings())
    for (const auto& size : sizes) {
      // 40 x 30 is 1200 pixels and runs magnified; 64 x 48 is 3072 and is left out. A skipped size
      // does not advance the seed.
      if (s.factor > 1 && size[0] * size[1] > 2000) continue;
      const Rgb photo = RandomPicture(size[0], size[1], ++seed);
      for (bool analysed : {false, true}) {
        SCOPED_TRACE(testing::Message() << s.name << ", " << size[0] << " x " << size[1]
                                        << (analysed ? ", analysed" : ", staged"));
        check(s, photo, analysed);
        // A fatal failure inside check returns from check only, so the loops have to ask for it to
        // stop.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
}

}  // namespace enhtest
