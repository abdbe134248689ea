// Colour correction: the tone tables, the memory colours (green, sky,
// skin) blended in by how much a pixel looks like them, and the saturation
// gain; plain and vector forms.
#include <algorithm>
#include <cstring>

#include "job/enhance/enh_simd.h"
#include "job/enhance/enh_stages.h"

namespace kv::enh {

using namespace kv::photo;

namespace {

// Pulls RGB lines from the stage above, maps them through the correction tables and hands on
// corrected RGB with luminance and colour differences. NewColourStage takes a copy of the image's
// settings and ChooseRoutines picks a plain and, where possible, a vector routine for them; the
// two forms mirror each other, so a change to one belongs in both. After SetRegion, FirstLine
// restarts a ring of line buffers and NextLine fills the following one, overwriting the oldest.
// The correction tables must be final before the stage is built, because the vector form packs its
// own copy.
struct ColourStage;
// n pixels of RGB triples corrected into out, with their YC triples into yc.
using ColourRoutine = void (*)(const ColourStage* c, const uint8_t* in, uint8_t* out, int32_t* yc, int32_t n);

// Owns the two blocks behind hRgb and hYc; the rgb and yc pointers are lines inside them. index is
// the buffer the next line goes into, so a line handed out stays intact until nBuf more have been
// produced.
struct ColourStage : PipelineStage {
  HGLOBAL hRgb, hYc;
  int32_t nBuf;
  uint8_t* rgb[kMaxRing];
  int32_t* yc[kMaxRing];
  B_PARAM b;
  U_PARAM u;
  P_PARAM p;
  ColourRoutine routine;
  // The vector form (yc may be null there when the consumer wants RGB
  // only), and its tables: per channel the tone, green, skin and sky
  // values of each input value in the bytes of one word.
  ColourRoutine vector;
  // Filled by PackTables when the vector form is chosen. Later changes to the correction tables
  // would reach the plain form but not these words.
  uint32_t packed[3][256];
  int32_t index;
  int32_t width, height;
};

// The weight w runs to 256, where the table value is returned unchanged. With w = 64, table 200
// and tone 100 the result is (12800 + 19200) >> 8 = 125.
inline int32_t Blend8(int32_t w, int32_t table, int32_t tone) { return (w * table + (256 - w) * tone) >> 8; }

// Flags and Sat are template arguments so that the per-pixel loop carries no tests for corrections
// that are off. Writes yc unconditionally, so callers have to supply a buffer for it.
template <int Flags, bool Sat>
void ColourPixels(const ColourStage* c, const uint8_t* in, uint8_t* out, int32_t* yc, int32_t n) {
  const E_PARAM& e = c->image->e;
  const uint8_t* const* tone = e.pLut[kSetTone];
  const uint8_t* const* green = e.pLut[kSetGreen];
  const uint8_t* const* skin = e.pLut[kSetSkin];
  const uint8_t* const* sky = e.pLut[kSetSky];
  const uint32_t* lr = c->b.pLumR;
  const uint32_t* lg = c->b.pLumG;
  const uint32_t* lb = c->b.pLumB;
  const int32_t S = e.nSatGain;
  for (int32_t i = 0; i < n; ++i, in += 3, out += 3, yc += 3) {
    const int32_t X[3] = {in[0], in[1], in[2]};
    // Likeness to a memory colour is judged on these toned values, while the memory tables are
    // indexed by the input X, since they already include the tone curve.
    const int32_t T[3] = {tone[1][X[0]], tone[2][X[1]], tone[3][X[2]]};
    int32_t v[3] = {T[0], T[1], T[2]};
    if constexpr (Flags != 0) {
      int32_t acc[3] = {0, 0, 0};
      int count = 0;
      if constexpr ((Flags & 1) != 0) {
        // Measures how far green stands above the other two channels: toned (80, 150, 90) gives
        // 300 - 170 = 130, about half of the green table. At zero or below the pixel keeps its
        // tone.
        int32_t w = T[1] ? std::min(2 * T[1] - T[0] - T[2], 256) : 0;
        for (int k = 0; k < 3; ++k) acc[k] += w > 0 ? Blend8(w, green[k + 1][X[k]], T[k]) : T[k];
        ++count;
      }
      if constexpr ((Flags & 2) != 0) {
        // The same measure with blue as the leading channel.
        int32_t w = T[2] ? std::min(2 * T[2] - T[0] - T[1], 256) : 0;
        for (int k = 0; k < 3; ++k) acc[k] += w > 0 ? Blend8(w, sky[k + 1][X[k]], T[k]) : T[k];
        ++count;
      }
      if constexpr ((Flags & 4) != 0) {
        // The skin weight grows with toned red above 128, in 128ths: red 192 gives 64, an even
        // mix.
        if (T[0] > 128) {
          int32_t h = T[0] - 128, l = 128 - h;
          for (int k = 0; k < 3; ++k) acc[k] += (h * skin[k + 1][X[k]] + l * T[k]) >> 7;
        } else {
          for (int k = 0; k < 3; ++k) acc[k] += T[k];
        }
        ++count;
      }
      // The enabled colours are averaged, not chained, so with three flags set a pixel that
      // resembles just one of them moves a third of the way.
      for (int k = 0; k < 3; ++k) v[k] = count == 1 ? acc[k] : count == 2 ? acc[k] >> 1 : acc[k] / 3;
    }
    if constexpr (Sat) {
      int32_t r = Clamp(v[0], 0, 255), g = Clamp(v[1], 0, 255), b = Clamp(v[2], 0, 255);
      int32_t s = GetSaturation2(r, g, b);
      // The boost is a parabola in saturation: the full S at 128, falling to 0 at 0 and 256, so
      // greys and pure colours stay put. With S = 48 and s = 64 it is 48 - 12 = 36.
      int32_t t = S - ((((s - 128) * (s - 128)) * S) >> 14);
      int32_t y = static_cast<int32_t>((lr[r] + lg[g] + lb[b]) >> 7);
      // Pushes the channel away from luminance by t / 256 of its distance. This can leave 0..255,
      // which is why Byte follows.
      for (int k = 0; k < 3; ++k) v[k] = v[k] + ((t * (v[k] - y)) >> 8);
    }
    const uint8_t r = Byte(v[0]), g = Byte(v[1]), b = Byte(v[2]);
    out[0] = r;
    out[1] = g;
    out[2] = b;
    // Recomputed from the final bytes, so the luminance and differences describe the RGB handed on
    // rather than the input.
    const int32_t y = static_cast<int32_t>((lr[r] + lg[g] + lb[b]) >> 7);
    yc[0] = y;
    yc[1] = r - y;
    yc[2] = b - y;
  }
}

#if defined(KV_ENH_VECTORS)

KV_AVX2 inline __m256i K32(int32_t v) { return _mm256_set1_epi32(v); }

// The memory colour blend of one channel: (w * table + (256 - w) * tone)
// >> 8 where w > 0, the tone elsewhere.
KV_AVX2 inline __m256i BlendVector(__m256i w, __m256i positive, __m256i table, __m256i tone) {
  // Lanes where w is not positive hold a meaningless mix, which the blend by mask throws away.
  const __m256i mix = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(w, table), _mm256_mullo_epi32(_mm256_sub_epi32(K32(256), w), tone)), 8);
  return _mm256_blendv_epi8(tone, mix, positive);
}

// 8 pixels of ColourPixels: X the input values of each channel.
template <int Flags, bool Sat>
KV_AVX2 inline void ColourVector8(const ColourStage* c, const __m256i* X, __m256i* out) {
  const __m256i mask = K32(0xFF);
  __m256i T[3], green[3], skin[3], sky[3];
  for (int k = 0; k < 3; ++k) {
    // One gather fetches the tone, green, skin and sky values together. The byte order here has to
    // match the sets array in PackTables.
    const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(c->packed[k]), X[k], 4);
    T[k] = _mm256_and_si256(w, mask);
    green[k] = _mm256_and_si256(_mm256_srli_epi32(w, 8), mask);
    skin[k] = _mm256_and_si256(_mm256_srli_epi32(w, 16), mask);
    // The logical shift leaves zeros above the top byte, so no mask is needed.
    sky[k] = _mm256_srli_epi32(w, 24);
  }
  __m256i v[3] = {T[0], T[1], T[2]};
  if constexpr (Flags != 0) {
    __m256i acc[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    const __m256i zero = _mm256_setzero_si256();
    // Equals the number of flags set, the divisor of the average below.
    constexpr int count = (Flags & 1) + ((Flags >> 1) & 1) + ((Flags >> 2) & 1);
    if constexpr ((Flags & 1) != 0) {
      __m256i w = _mm256_min_epi32(_mm256_sub_epi32(_mm256_add_epi32(T[1], T[1]), _mm256_add_epi32(T[0], T[2])), K32(256));
      w = _mm256_andnot_si256(_mm256_cmpeq_epi32(T[1], zero), w);
      const __m256i positive = _mm256_cmpgt_epi32(w, zero);
      for (int k = 0; k < 3; ++k) acc[k] = _mm256_add_epi32(acc[k], BlendVector(w, positive, green[k], T[k]));
    }
    if constexpr ((Flags & 2) != 0) {
      __m256i w = _mm256_min_epi32(_mm256_sub_epi32(_mm256_add_epi32(T[2], T[2]), _mm256_add_epi32(T[0], T[1])), K32(256));
      w = _mm256_andnot_si256(_mm256_cmpeq_epi32(T[2], zero), w);
      const __m256i positive = _mm256_cmpgt_epi32(w, zero);
      for (int k = 0; k < 3; ++k) acc[k] = _mm256_add_epi32(acc[k], BlendVector(w, positive, sky[k], T[k]));
    }
    if constexpr ((Flags & 4) != 0) {
      const __m256i light = _mm256_cmpgt_epi32(T[0], K32(128));
      // h goes negative where red is below 128, but those lanes take the plain tone through the
      // light mask.
      const __m256i h = _mm256_sub_epi32(T[0], K32(128)), l = _mm256_sub_epi32(K32(128), h);
      for (int k = 0; k < 3; ++k) {
        const __m256i mix =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(h, skin[k]), _mm256_mullo_epi32(l, T[k])), 7);
        acc[k] = _mm256_add_epi32(acc[k], _mm256_blendv_epi8(T[k], mix, light));
      }
    }
    // Dividing by 3 multiplies by 43691, which is (2^17 + 1) / 3. The largest sum, 765, gives
    // 33423615, still within 32 bits, and shifts down to 255.
    for (int k = 0; k < 3; ++k) {
      if constexpr (count == 1)
        v[k] = acc[k];
      else if constexpr (count == 2)
        v[k] = _mm256_srai_epi32(acc[k], 1);
      else  // acc is 0..765: acc / 3 exactly
        v[k] = _mm256_srli_epi32(_mm256_mullo_epi32(acc[k], K32(43691)), 17);
    }
  }
  if constexpr (Sat) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r = _mm256_min_epi32(_mm256_max_epi32(v[0], zero), K32(255));
    const __m256i g = _mm256_min_epi32(_mm256_max_epi32(v[1], zero), K32(255));
    const __m256i b = _mm256_min_epi32(_mm256_max_epi32(v[2], zero), K32(255));
    const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
    const __m256i mn = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
    const __m256i sum = _mm256_add_epi32(mx, mn);
    // The divisor is the sum of the largest and smallest channel up to 255 and 510 minus that sum
    // above. For (200, 150, 100) the sum is 300, so 25600 / 210 gives a saturation of 121.
    const __m256i den = _mm256_blendv_epi8(_mm256_sub_epi32(K32(510), sum), sum, _mm256_cmpgt_epi32(K32(256), sum));
    // The quotient of two integers below 2^24 in single precision truncates
    // to the integer quotient (it is never within rounding of the next).
    const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(mx, mn), 8)),
                                   _mm256_cvtepi32_ps(den));
    // Black and white divide zero by zero. Clearing the lanes whose channels are equal removes
    // that result and gives greys a saturation of 0.
    const __m256i s = _mm256_andnot_si256(_mm256_cmpeq_epi32(mx, mn), _mm256_cvttps_epi32(q));
    const __m256i S = K32(c->image->e.nSatGain);
    const __m256i d = _mm256_sub_epi32(s, K32(128));
    const __m256i t = _mm256_sub_epi32(S, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(d, d), S), 14));
    // The weights 38, 76 and 14 add up to 128 and stand in for the luminance tables, so this form
    // is valid only where LinearLuminance holds. WriteYc8 repeats them.
    const __m256i y = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, K32(38)), _mm256_mullo_epi32(g, K32(76))),
                         _mm256_mullo_epi32(b, K32(14))),
        7);
    for (int k = 0; k < 3; ++k)
      v[k] = _mm256_add_epi32(v[k], _mm256_srai_epi32(_mm256_mullo_epi32(t, _mm256_sub_epi32(v[k], y)), 8));
  }
  const __m256i zero = _mm256_setzero_si256();
  for (int k = 0; k < 3; ++k) out[k] = _mm256_min_epi32(_mm256_max_epi32(v[k], zero), K32(255));
}

// 16 values 0..255 of two vectors of words as bytes, in order.
KV_AVX2 inline __m128i Bytes16(__m256i lo, __m256i hi) {
  // The 256-bit pack works within each 128-bit half and interleaves lo and hi in groups of four;
  // 0xD8 swaps the middle two quarters back into pixel order.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Stores 8 triples, 24 integers, so the second half of a 16-pixel group starts 24 further on.
KV_AVX2 inline void WriteYc8(const __m256i* rgb, int32_t* yc) {
  const __m256i y = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(rgb[0], K32(38)), _mm256_mullo_epi32(rgb[1], K32(76))),
                       _mm256_mullo_epi32(rgb[2], K32(14))),
      7);
  JoinTriples8(y, _mm256_sub_epi32(rgb[0], y), _mm256_sub_epi32(rgb[2], y), yc);
}

// Handles 16 pixels per round and leaves the remainder to ColourPixels, so the two forms meet
// within a line and have to agree exactly.
template <int Flags, bool Sat>
KV_AVX2 void ColourVectors(const ColourStage* c, const uint8_t* in, uint8_t* out, int32_t* yc, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i r8, g8, b8;
    SplitRgb16(in + 3 * i, &r8, &g8, &b8);
    const __m256i lo[3] = {_mm256_cvtepu8_epi32(r8), _mm256_cvtepu8_epi32(g8), _mm256_cvtepu8_epi32(b8)};
    const __m256i hi[3] = {_mm256_cvtepu8_epi32(_mm_srli_si128(r8, 8)), _mm256_cvtepu8_epi32(_mm_srli_si128(g8, 8)),
                           _mm256_cvtepu8_epi32(_mm_srli_si128(b8, 8))};
    __m256i a[3], b[3];
    ColourVector8<Flags, Sat>(c, lo, a);
    ColourVector8<Flags, Sat>(c, hi, b);
    JoinRgb16(Bytes16(a[0], b[0]), Bytes16(a[1], b[1]), Bytes16(a[2], b[2]), out + 3 * i);
    if (yc) {
      WriteYc8(a, yc + 3 * i);
      WriteYc8(b, yc + 3 * i + 24);
    }
  }
  if (i < n) {
    // The plain form writes yc even when the caller wants none, so it gets scratch space. At most
    // 15 pixels remain, which 16 triples cover.
    int32_t tail[3 * 16];
    ColourPixels<Flags, Sat>(c, in + 3 * i, out + 3 * i, yc ? yc + 3 * i : tail, n - i);
  }
}

// The vector form's tables from the correction tables (a set the flags
// leave out may have none).
void PackTables(ColourStage* c) {
  const E_PARAM& e = c->image->e;
  for (int k = 0; k < 3; ++k)
    for (int x = 0; x < 256; ++x) {
      uint32_t w = 0;
      const int sets[4] = {kSetTone, kSetGreen, kSetSkin, kSetSky};
      for (int j = 0; j < 4; ++j) {
        // Entry 0 of a set is luminance, so colour channel k is found at k + 1. A missing table
        // leaves its byte 0, which does no harm because the routine for those flags does not use
        // it.
        const uint8_t* t = e.pLut[sets[j]][k + 1];
        if (t) w |= static_cast<uint32_t>(t[x]) << (8 * j);
      }
      c->packed[k][x] = w;
    }
}

// Maps the run-time flags to one of eight compiled forms; PickRoutine has to keep the same
// mapping.
template <bool Sat>
ColourRoutine PickVector(int32_t flags) {
  switch (flags & 7) {
    case 1: return ColourVectors<1, Sat>;
    case 2: return ColourVectors<2, Sat>;
    case 3: return ColourVectors<3, Sat>;
    case 4: return ColourVectors<4, Sat>;
    case 5: return ColourVectors<5, Sat>;
    case 6: return ColourVectors<6, Sat>;
    case 7: return ColourVectors<7, Sat>;
    default: return ColourVectors<0, Sat>;
  }
}

#endif

void MonoPixels(const ColourStage* c, const uint8_t* in, uint8_t* out, int32_t* yc, int32_t n) {
  // EnhConSatuMono is told the line length through nWidth, so a local copy carries n and the
  // stage's own parameters stay unchanged.
  B_PARAM b = c->b;
  b.nWidth = n;
  EnhConSatuMono(&b, &c->image->e, &c->u, in, out, yc);
}

template <bool Sat>
ColourRoutine PickRoutine(int32_t flags) {
  switch (flags & 7) {
    case 1: return ColourPixels<1, Sat>;
    case 2: return ColourPixels<2, Sat>;
    case 3: return ColourPixels<3, Sat>;
    case 4: return ColourPixels<4, Sat>;
    case 5: return ColourPixels<5, Sat>;
    case 6: return ColourPixels<6, Sat>;
    case 7: return ColourPixels<7, Sat>;
    default: return ColourPixels<0, Sat>;
  }
}

// The routines of the image's settings: the plain one, and the vector one
// where the processor has it (the monochrome modes have none).
void ChooseRoutines(ColourStage* c) {
  if (c->u.nColorMode == 3 || c->u.nColorMode == 4)
    c->routine = MonoPixels;
  else if (c->u.nSwitches & 4)
    c->routine = PickRoutine<true>(c->u.nColorFlags);
  else
    c->routine = PickRoutine<false>(c->u.nColorFlags);
  c->vector = nullptr;
#if defined(KV_ENH_VECTORS)
  // The vector form computes luminance from fixed weights, so it is ruled out when the session's
  // luminance is not linear.
  if (c->routine != MonoPixels && VectorsEnabled() && LinearLuminance(c->image->session)) {
    PackTables(c);
    c->vector = (c->u.nSwitches & 4) ? PickVector<true>(c->u.nColorFlags) : PickVector<false>(c->u.nColorFlags);
  }
#endif
}

// Takes inclusive coordinates. Pixels map one to one, so the clamped region goes upstream without
// a margin.
int ColourSetRegion(PipelineStage* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto* c = static_cast<ColourStage*>(s);
  c->rx0 = std::max(x0, 0);
  c->ry0 = std::max(y0, 0);
  c->rx1 = Clamp(x1, c->rx0, c->width - 1);
  c->ry1 = Clamp(y1, c->ry0, c->height - 1);
  // A region touching the right edge carries two more pixels: columns 10 to 99 of a 100-wide image
  // give 90 + 2 = 92. The upstream line has to supply them, and the 32 spare bytes per buffer
  // leave room.
  c->lineLength = c->rx1 - c->rx0 + 1 + (c->rx1 == c->width - 1 ? 2 : 0);
  c->xOffset = 0;
  return c->up.SetRegion(c->upstream, c->rx0, c->ry0, c->rx1, c->ry1);
}

// Corrects one line into the current buffer and moves the ring on. A caller that passes no yc
// saves the vector form that work, while the plain form still needs the buffer.
void ColourRun(ColourStage* c, const uint8_t* in, uint8_t** rgb, int32_t** yc) {
  const int32_t i = c->index;
  if (c->vector)
    c->vector(c, in, c->rgb[i], yc ? c->yc[i] : nullptr, c->lineLength);
  else
    c->routine(c, in, c->rgb[i], c->yc[i], c->lineLength);
  if (rgb) *rgb = c->rgb[i];
  if (yc) *yc = c->yc[i];
  c->index = (i + 1) % c->nBuf;
}

int ColourFirstLine(PipelineStage* s, uint8_t** rgb, int32_t** yc) {
  auto* c = static_cast<ColourStage*>(s);
  // Restarting the ring here means lines from an earlier pass may be overwritten from now on.
  c->index = 0;
  uint8_t* in = nullptr;
  // Asks for RGB alone, since luminance is derived again after correction.
  c->up.FirstLine(c->upstream, &in, nullptr);
  ColourRun(c, in, rgb, yc);
  return 0;
}

int ColourNextLine(PipelineStage* s, uint8_t** rgb, int32_t** yc) {
  auto* c = static_cast<ColourStage*>(s);
  uint8_t* in = nullptr;
  c->up.NextLine(c->upstream, &in, nullptr);
  ColourRun(c, in, rgb, yc);
  return 0;
}

// Carries on after a failed step so that the rest is still released, and reports -1. The record
// goes last because the upstream link and both handles are read from it.
int ColourDestroy(PipelineStage* s) {
  auto* c = static_cast<ColourStage*>(s);
  int result = c->upstream ? c->up.Destroy(c->upstream) : 0;
  if (FreeBlock(c->hRgb) != 0) result = -1;
  if (FreeBlock(c->hYc) != 0) result = -1;
  if (FreeRecord(c) != 0) result = -1;
  return result;
}

}  // namespace

// Runs one line through a stage on the stack, without ring or upstream. Returns false if the
// vector form is requested but unavailable; the plain form needs a non-null yc.
bool ColourLineForTests(EnhanceImage* image, bool vector, const uint8_t* in, uint8_t* out, int32_t* yc, int32_t n) {
  ColourStage c{};
  c.image = image;
  c.b = image->b;
  c.b.nStep = 1;
  c.u = image->u;
  c.p = image->p;
  ChooseRoutines(&c);
  if (!vector) {
    c.routine(&c, in, out, yc, n);
    return true;
  }
  if (!c.vector) return false;
  c.vector(&c, in, out, yc, n);
  return true;
}

int NewColourStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize) {
  *slot = nullptr;
  ColourStage* c = NewRecord<ColourStage>();
  if (!c) return kEnhNoMemory;
  c->image = image;
  c->ringSize = ringSize;
  c->ycOfRgb = 1;
  c->width = image->src.nWidth;
  c->height = image->src.nHeight;
  // One buffer more than the requested ring, but at least 2 and at most kMaxRing, the size of the
  // pointer arrays.
  c->nBuf = std::clamp(ringSize + 1, 2, kMaxRing);
  const size_t rgbBytes = static_cast<size_t>(3) * c->width + 32;
  Block rgb, yc;
  if (!AllocLines(rgbBytes, c->nBuf, &rgb, &yc)) {
    FreeRecord(c);
    return kEnhNoMemory;
  }
  c->hRgb = rgb.h;
  c->hYc = yc.h;
  for (int i = 0; i < c->nBuf; ++i) {
    c->rgb[i] = static_cast<uint8_t*>(rgb.p) + rgbBytes * i;
    // A yc line has one integer for each byte of an RGB line, so the same count serves as its
    // stride, in integers.
    c->yc[i] = static_cast<int32_t*>(yc.p) + rgbBytes * i;
  }
  c->b = image->b;
  c->b.nWidth = c->width;
  c->b.nHeight = c->height;
  // The image was sampled with a larger step for analysis; correction visits each pixel.
  c->b.nStep = 1;
  // Flags that FinalAnalysis clears after this copy would not reach the stage, so the analysis has
  // to be finished first.
  c->u = image->u;
  c->p = image->p;
  ChooseRoutines(c);
  *slot = c;
  *ops = StageOps{ColourSetRegion, ColourFirstLine, ColourNextLine, ColourDestroy, MapToSourceByMargins,
                  MapFromSourceByMargins};
  return kEnhOk;
}

}  // namespace kv::enh
