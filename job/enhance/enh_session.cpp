// Entry points of the engine: sessions, images, their start and the
// analysis pass.
#include <algorithm>
#include <climits>
#include <cstring>

#include "job/enhance/enh_internal.h"
#include "platform/memory/kvmemory.h"

namespace kv::enh {

namespace {
// Checks the arguments of the engine's entry points and drives an image through its states, next
// to the memory, format and colour helpers the stages share. A session owns the luminance tables,
// weight tables and texture maps its images use, and imageCount keeps it from being destroyed
// before them. An image is created, started, fed analysis pieces up to the one marked last if
// analysis is pending, and then takes pieces and renders. State 3 means that the pipeline is
// built, and adding, rendering and releasing pieces all require it.
bool g_poison = false;
}  // namespace

// Affects blocks allocated from now on: they are filled with 0xA5 even when zeroing is asked for,
// which exposes code that relies on cleared memory.
void SetPoisonBlocksForTests(bool on) { g_poison = on; }

// Returns a block that stays locked until FreeBlock, so out->p can be used throughout. A size of 0
// becomes 1 byte, and on failure both fields of out are null.
bool AllocBlock(size_t size, bool zero, Block* out) {
  out->h = nullptr;
  out->p = nullptr;
  if (size == 0) size = 1;
  HGLOBAL h = Mem_Alloc(size, zero && !g_poison ? 1 : 0);
  if (!h) return false;
  void* p = Mem_Lock(h);
  if (!p) {
    Mem_Free(h);
    return false;
  }
  if (g_poison) std::memset(p, 0xA5, size);
  out->h = h;
  out->p = p;
  return true;
}

// Reserves n lines of rgb bytes and an int32_t in yc for each of those bytes. After a failure the
// rgb block is already freed, so the caller must not free or use it.
bool AllocLines(size_t rgbBytes, int32_t n, Block* rgb, Block* yc) {
  if (!AllocBlock(rgbBytes * n, true, rgb)) return false;
  if (!AllocBlock(rgbBytes * 4 * n, true, yc)) {
    FreeBlock(rgb->h);
    return false;
  }
  return true;
}

int FreeBlock(HGLOBAL h) {
  if (!h) return 0;
  Mem_Unlock(h);
  return Mem_Free(h) == 0 ? 0 : -1;
}

void ChannelOffsets(int32_t format, int32_t* r, int32_t* g, int32_t* b, int32_t* bytes) {
  switch (format & 0xFFFF) {
    case kPhotoFormatRGB: *r = 0, *g = 1, *b = 2, *bytes = 3; break;
    case kPhotoFormatXRGB: *r = 1, *g = 2, *b = 3, *bytes = 4; break;
    case kPhotoFormatBGRX: *r = 2, *g = 1, *b = 0, *bytes = 4; break;
    default: *r = 2, *g = 1, *b = 0, *bytes = 3; break;
  }
}

bool FormatKnown(int32_t code) {
  return code == kPhotoFormatRGB || code == kPhotoFormatBGR || code == kPhotoFormatXRGB ||
         code == kPhotoFormatBGRX;
}

namespace {

int32_t BitsOf(int32_t code) { return code == kPhotoFormatXRGB || code == kPhotoFormatBGRX ? 32 : 24; }

bool SizesUsable(const _StrBitmapInfo* info) {
  return info->nWidth > 0 && info->nHeight > 0 && info->nWidth <= kEnhMaxSide &&
         info->nHeight <= kEnhMaxSide;
}

}  // namespace

// Requires the expected format code, the matching bit depth and a stride that holds a full row:
// 101 pixels at 24 bits need at least 303 bytes. Padding is allowed, a negative stride is not.
bool DescriptorUsable(const _StrBitmapInfo* info, int32_t code) {
  int32_t own = info->nFormat & 0xFFFF;
  if (own != code || !FormatKnown(own) || info->nBitsPerPixel != BitsOf(own)) return false;
  if (!SizesUsable(info)) return false;
  return static_cast<int64_t>(info->nBytesPerRow) >= static_cast<int64_t>(info->nWidth) * (BitsOf(own) / 8);
}

namespace {

// Weights of sample value 1, in 1/1024.
void WeightsFor(const EnhanceSession* s, int32_t factor, int32_t* w) {
  const int32_t kind = s->qfx.nKind, strength = s->qfx.nStrength;
  if (factor == 2) {
    static const int32_t a15[2] = {-192, 704}, a2[2] = {-256, 768}, a3[2] = {-384, 896}, lin[2] = {0, 512};
    const int32_t* t = lin;
    if (kind == 0 && strength == 0) t = a15;
    else if (kind == 0 && strength == 5) t = a2;
    else if (kind == 0 && strength == 10) t = a3;
    std::copy(t, t + 2, w);
    return;
  }
  // These rows add up to 1023 or 1024, about one whole. The fallbacks differ from factor 2: a kind
  // other than 0 takes a1 here, and lin is left for kind 0 with an unlisted strength.
  static const int32_t a15[4] = {-228, 872, 493, -114}, a2[4] = {-303, 910, 569, -152},
                       a1[4] = {-152, 834, 417, -76}, lin[4] = {0, 682, 341, 0};
  const int32_t* t = a1;
  if (kind == 0) t = strength == 5 ? a15 : strength == 10 ? a2 : strength == 0 ? a1 : lin;
  std::copy(t, t + 4, w);
}

}  // namespace

// Builds the tables on first use and keeps them in the session, so later calls return the same
// pointers, which are valid until the session is destroyed. The handle is stored last; a failed
// allocation can therefore be tried again.
int GetWeightTables(EnhanceSession* s, int32_t factor, int32_t** tables) {
  if (factor != 2 && factor != 3) return -1;
  HGLOBAL* handle = factor == 2 ? &s->hWeight2 : &s->hWeight3;
  int32_t** ptrs = factor == 2 ? s->weight2 : s->weight3;
  const int count = factor == 2 ? 2 : 4;
  if (!*handle) {
    Block b;
    if (!AllocBlock(sizeof(int32_t) * 256 * count, true, &b)) return kEnhNoMemory;
    int32_t w[4];
    WeightsFor(s, factor, w);
    auto* base = static_cast<int32_t*>(b.p);
    for (int t = 0; t < count; ++t) {
      ptrs[t] = base + 256 * t;
      // Replaces a multiplication by a lookup: weight 704 and sample 100 give 70400, which is
      // 68.75 in units of 1024.
      for (int i = 0; i < 256; ++i) ptrs[t][i] = w[t] * i;
    }
    *handle = b.h;
  }
  for (int t = 0; t < count; ++t) tables[t] = ptrs[t];
  return kEnhOk;
}

namespace {

bool ResolutionKnown(int32_t r) {
  return r == kEnhDpi120 || r == kEnhDpi180 || r == kEnhDpi300 || r == kEnhDpi360 || r == kEnhDpi600 ||
         r == kEnhDpi720;
}

struct FactorResult {
  int32_t factor;
  int32_t width, height;
  int64_t resolution;
};

// The magnification factor of a w x h source placed on W x H device pixels
// at resolution R (16.16), with the magnified size and the resolution at
// which the magnified rows land.
FactorResult FactorRule(int32_t w, int32_t h, int32_t W, int32_t H, int32_t R) {
  // Resolution of the source once placed, in 16.16. For h = 500, H = 2000 and R = 300.0 it is
  // 16384 * 300 = 4915200, or 75.0. With T = 150 the loop then stops at k = 2.
  const int64_t E = (static_cast<int64_t>(h) * 65536 / H) * (R >> 16);
  int64_t T = 0;
  switch (R) {
    case kEnhDpi300: T = 150; break;
    case kEnhDpi360: T = 180; break;
    case kEnhDpi600: T = 200; break;
    case kEnhDpi720: T = 240; break;
    default: T = 0; break;
  }
  int32_t k = 1;
  if (T) {
    T <<= 16;
    while (k * E < T && k < 3) ++k;
    // A source finer than the device, such as E = 600.0 against R = 300.0, drops k to 0 here, and
    // the clamp brings it back to 1.
    if (k * E > R) --k;
    k = std::clamp(k, 1, 3);
  }
  FactorResult r{k, w, h, E};
  if (k == 2) {
    r.width = 2 * w - 1;
    r.height = 2 * h - 1;
  } else if (k == 3) {
    r.width = 3 * w;
    r.height = 3 * h;
  }
  // Divides before multiplying, so the result is slightly low: R = 300.0, H = 2000 and 999 rows
  // give 9830 * 999 = 9820170, about 149.84. At factor 1 the field keeps E.
  if (k != 1) r.resolution = (static_cast<int64_t>(R) / H) * r.height;
  return r;
}

void FreeMaps(EnhanceSession* s) {
  for (int i = 0; i < 3; ++i) {
    if (s->hMap[i]) {
      Res_Unlock(s->hMap[i]);
      Res_Close(s->hMap[i]);
    }
    s->hMap[i] = nullptr;
    s->pMap[i] = nullptr;
  }
}

}  // namespace

// Converts n pixels to luminance and the differences of red and blue from it. The weights 38, 76
// and 14 add up to 128, hence the shift by 7: (200, 100, 50) sums to 15900 and gives 124, 76, -74.
void RgbToYc(const EnhanceSession* s, const uint8_t* rgb, int32_t* yc, int32_t n) {
  const uint32_t* lr = s->lumR;
  const uint32_t* lg = s->lumG;
  const uint32_t* lb = s->lumB;
  for (int32_t i = 0; i < n; ++i, rgb += 3, yc += 3) {
    int32_t y = static_cast<int32_t>((lr[rgb[0]] + lg[rgb[1]] + lb[rgb[2]]) >> 7);
    yc[0] = y;
    yc[1] = rgb[0] - y;
    yc[2] = rgb[2] - y;
  }
}

// Tells whether the tables hold exactly what LumSum computes. Blue needs no test of its own, since
// it follows from the grey sum with red and green already matched.
bool LinearLuminance(const EnhanceSession* s) {
  for (int32_t i = 0; i < 256; ++i)
    if (s->lumR[i] + s->lumG[i] + s->lumB[i] != static_cast<uint32_t>(kv::photo::LumSum(i, i, i)) ||
        s->lumR[i] != static_cast<uint32_t>(kv::photo::LumSum(i, 0, 0)) ||
        s->lumG[i] != static_cast<uint32_t>(kv::photo::LumSum(0, i, 0)))
      return false;
  return true;
}

// Green is not stored, so it is recovered from both differences: 124, 76, -74 gives (2432 - 888)
// >> 6 = 24 and green 124 - 24 = 100, next to red 200 and blue 50.
void YcToRgb(const int32_t* yc, uint8_t* rgb, int32_t n) {
  for (int32_t i = 0; i < n; ++i, rgb += 3, yc += 3) {
    int32_t y = yc[0], c1 = yc[1], c2 = yc[2];
    rgb[0] = Byte(y + c1);
    rgb[1] = Byte(y - ((32 * c1 + 12 * c2) >> 6));
    rgb[2] = Byte(y + c2);
  }
}

}  // namespace kv::enh

using namespace kv::enh;

int EnhanceQueryFormat(int32_t* format, int32_t* accepted, int32_t* analyse, int32_t* analysePieces,
                       int32_t* magnifiable, int32_t noMagnify, int32_t enhance, int32_t magnify,
                       const _QfxInfo* info) {
  if (!format || !accepted || !analyse || !analysePieces || !magnifiable) return kEnhNullPointer;
  // An unknown code is answered with 0 in its place. The format is written even when the call then
  // fails for want of enhance and magnify.
  int32_t code = *format & 0xFFFF;
  *format = (FormatKnown(code) ? code : 0) | kPhotoBottomUp;
  *accepted = 1;
  if (!enhance && !magnify) return kEnhBadParameter;
  if (enhance == 1 && !info) return kEnhNullPointer;
  *analyse = *analysePieces = *magnifiable = 1;
  if (magnify == 0 || (magnify == 1 && noMagnify == 1)) *magnifiable = 0;
  bool off = enhance == 0;
  if (enhance == 1) {
    if (info->nColorMode == -1 && info->nKind == -1 && info->nNoise == 0) off = true;
    // Noise is not looked at here because EnhanceStartImage switches it off under noMagnify, along
    // with sharpening and kind 0.
    if (noMagnify == 1 && info->nColorMode == -1 && (info->nKind == 0 || info->nKind == -1)) off = true;
  }
  if (off) *analyse = *analysePieces = 0;
  return kEnhOk;
}

int EnhanceCreateSession(int32_t enhance, int32_t magnify, const _QfxInfo* info, EnhanceSession** out,
                         HMODULE resourceModule) {
  if (out) *out = nullptr;
  if ((enhance != 0 && enhance != 1) || (magnify != 0 && magnify != 1) || (!enhance && !magnify))
    return kEnhBadParameter;
  if (enhance == 1 && !info) return kEnhNullPointer;
  if (!resourceModule) return kEnhNoHandle;
  if (!out) return kEnhNullPointer;
  _QfxInfo q{};
  if (enhance == 1) {
    CopyQfxInfo(info, &q);
    if (ValidateQfxInfo(&q) != kEnhOk) return kEnhBadParameter;
  } else {
    // Without enhancement the settings select no colour mode and no kind, so the code below needs
    // no separate path.
    q.nSize = 52;
    q.nLevel = 1;
    q.nColorMode = -1;
    q.nKind = -1;
  }
  EnhanceSession* s = NewRecord<EnhanceSession>();
  if (!s) return kEnhNoMemory;
  s->enhance = enhance;
  s->magnify = magnify;
  s->qfx = q;
  CopyQfxInfoToUparam(&s->qfx, &s->u);
  s->u.nSwitches = 7;
  photo_create_PreSet(&s->u, &s->p);
  for (uint32_t i = 0; i < 256; ++i) {
    s->lumR[i] = 38 * i;
    s->lumG[i] = 76 * i;
    s->lumB[i] = 14 * i;
  }
  s->module = resourceModule;
  int ids[3] = {0, 0, 0};
  int32_t side = 128;
  if (q.nKind == 2) {
    ids[0] = 3, ids[1] = 2, ids[2] = 1;
    s->mapCount = 3;
  } else if (q.nKind == 3) {
    ids[0] = 4;
    s->mapCount = 1;
    side = 256;
  }
  for (int i = 0; i < s->mapCount; ++i) {
    uint32_t size = 0;
    s->hMap[i] = Res_Open(resourceModule, ids[i], &size);
    s->pMap[i] = static_cast<const uint8_t*>(Res_Lock(s->hMap[i]));
    s->mapSize[i] = size;
    s->mapId[i] = ids[i];
    // A map must hold its headers, palette and every pixel.
    if (!s->pMap[i] || size < static_cast<uint32_t>(kTextureOffset + side * side)) {
      // Closes the maps opened before this one as well; FreeMaps skips slots that hold no handle.
      FreeMaps(s);
      FreeRecord(s);
      return kEnhNoTexture;
    }
  }
  *out = s;
  return kEnhOk;
}

// Refuses with kEnhWrongState while images remain, since they point into the session's tables. The
// session stays usable in that case.
int EnhanceDestroySession(EnhanceSession* session) {
  if (!session) return kEnhNoHandle;
  if (session->imageCount > 0) return kEnhWrongState;
  int result = 0;
  if (FreeBlock(session->hWeight2) != 0) result = -1;
  if (FreeBlock(session->hWeight3) != 0) result = -1;
  FreeMaps(session);
  if (FreeRecord(session) != 0) result = -1;
  return result;
}

// Settings come from info when given, otherwise from the session. Whether the image is analysed
// depends on the session's enhance flag in both cases.
int EnhanceCreateImage(EnhanceSession* session, const _QfxInfo* info, EnhanceImage** out) {
  if (out) *out = nullptr;
  if (!session) return kEnhNoHandle;
  if (!out) return kEnhNullPointer;
  _QfxInfo q{};
  if (info) {
    CopyQfxInfo(info, &q);
    if (ValidateQfxInfo(&q) != kEnhOk) return kEnhBadParameter;
  }
  EnhanceImage* image = NewRecord<EnhanceImage>();
  if (!image) return kEnhNoMemory;
  image->session = session;
  image->analysis = session->enhance;
  if (info) {
    CopyQfxInfoToUparam(&q, &image->u);
    image->u.nSwitches = 7;
    photo_create_PreSet(&image->u, &image->p);
    image->level = q.nLevel;
    image->kind = q.nKind;
    image->strength = q.nStrength;
  } else {
    image->u = session->u;
    image->p = session->p;
    image->level = session->qfx.nLevel;
    image->kind = session->qfx.nKind;
    image->strength = session->qfx.nStrength;
  }
  // Counted once nothing can fail any more, so a failed call does not block the session's
  // destruction.
  ++session->imageCount;
  *out = image;
  return kEnhOk;
}

// Settles factor, sizes and margins, and reports them to the caller. Mode 0 keeps the source size,
// mode 1 writes the magnified size and resolution back, and mode 2 keeps the caller's destination.
// Without pending analysis the pipeline is built at once; otherwise the last EnhanceAnalysePiece
// call builds it.
int EnhanceStartImage(EnhanceImage* image, int32_t mode, const _StrBitmapInfo* source,
                      _StrBitmapInfo* destination, int32_t* resolution, int32_t version,
                      int32_t* leftMargin, int32_t* topMargin, int32_t* rightMargin,
                      int32_t* bottomMargin, int32_t* factor, int32_t analysisVariant,
                      int32_t noMagnify) {
  if (!image) return kEnhNoHandle;
  if (mode < 0 || mode > 2 || (analysisVariant != 0 && analysisVariant != 1) ||
      (noMagnify != 0 && noMagnify != 1))
    return kEnhBadParameter;
  if (!source || !destination || !leftMargin || !topMargin || !rightMargin || !bottomMargin ||
      !resolution || !factor)
    return kEnhNullPointer;
  if (image->started) return kEnhWrongState;
  image->analysisPending = image->analysis;
  if (!ResolutionKnown(*resolution)) return kEnhBadResolution;
  if (version != 1) return kEnhBadVersion;
  const int32_t srcCode = source->nFormat & 0xFFFF, dstCode = destination->nFormat & 0xFFFF;
  if (!FormatKnown(srcCode)) return kEnhBadSourceFormat;
  if (!FormatKnown(dstCode)) return kEnhBadDestFormat;
  if (srcCode != dstCode) return kEnhFormatMismatch;
  if (source->nBitsPerPixel != BitsOf(srcCode)) return kEnhBadSourceFormat;
  if (destination->nBitsPerPixel != BitsOf(dstCode)) return kEnhBadDestFormat;
  if (!SizesUsable(source) || !SizesUsable(destination)) return kEnhBadParameter;

  const int32_t R = *resolution;
  FactorResult fr = FactorRule(source->nWidth, source->nHeight, destination->nWidth, destination->nHeight, R);
  image->candidate = fr.factor;
  // Kinds 1 to 3 are rendered at source size, so they override the caller's mode just as a ban on
  // magnifying does.
  if (image->session->magnify == 0 || noMagnify == 1 || (image->kind >= 1 && image->kind <= 3)) mode = 0;

  image->src = *source;
  if (mode == 0) {
    if (!image->analysis) return kEnhNothingToDo;
    destination->nWidth = source->nWidth;
    destination->nHeight = source->nHeight;
    image->out = *destination;
    image->mag = *destination;
    image->factor = 1;
    image->scaling = 0;
  } else {
    image->factor = fr.factor;
    image->mag = *destination;
    image->mag.nWidth = fr.width;
    image->mag.nHeight = fr.height;
    image->mag.nBytesPerRow = fr.width * (destination->nBitsPerPixel / 8);
    if (mode == 1) {
      image->out = image->mag;
      *destination = image->mag;
      image->scaling = fr.factor != 1;
      *resolution = static_cast<int32_t>(std::min<int64_t>(fr.resolution, INT32_MAX));
    } else {
      image->out = *destination;
      image->scaling = 1;
    }
    if (fr.factor == 1 && !image->analysis) return kEnhNothingToDo;
  }
  image->noMagnify = noMagnify;
  if (noMagnify == 1) {
    if (image->kind == 0) image->kind = -1;
    image->u.nSharpOn = 0;
    image->u.nSharpStrength = 0;
    image->u.nNoise = 0;
  } else if (image->kind >= 1 && image->kind <= 3) {
    image->u.nNoise = 0;
  }
  const int32_t cm = image->u.nColorMode;
  // Nothing that needs the image's statistics is left, so both flags are cleared and the pipeline
  // can be built without an analysis pass. At factor 1 there is no work at all.
  if ((cm == -1 && image->kind == -1 && !image->u.nNoise) ||
      (noMagnify == 1 && cm == -1 && (image->kind == 0 || image->kind == -1))) {
    image->analysis = 0;
    image->analysisPending = 0;
    if (image->factor == 1) return kEnhNothingToDo;
  }
  // Context the pipeline reads beyond a rendered rectangle.
  int32_t m[4] = {0, 0, 0, 0};
  // The margins match the line counts in BuildChain: 5 lines for sharpening are 2 on either side,
  // 9 for soft focus are 4, and the 4 lines of factor 2 are 1 before and 2 after. Noise adds 4 to
  // each side, so factor 2 with noise gives 5, 5, 6, 6.
  if (image->factor == 1) {
    int32_t v = 0;
    if (image->analysis) v = image->u.nSharpOn ? 2 : image->kind == 1 ? 4 : 0;
    m[0] = m[1] = m[2] = m[3] = v;
  } else if (image->factor == 2) {
    m[0] = m[1] = 1;
    m[2] = m[3] = 2;
  } else {
    m[0] = m[1] = m[2] = m[3] = 2;
  }
  if (image->analysis && image->u.nNoise)
    for (int32_t& v : m) v += 4;
  *leftMargin = image->marginL = m[0];
  *topMargin = image->marginT = m[1];
  *rightMargin = image->marginR = m[2];
  *bottomMargin = image->marginB = m[3];

  image->srcBpp = source->nBitsPerPixel / 8;
  image->outBpp = image->out.nBitsPerPixel / 8;
  image->magBpp = image->mag.nBitsPerPixel / 8;
  // The caller's stride is not kept, because pieces bring their own in pieceInfo.
  image->src.nBytesPerRow = 3 * image->src.nWidth;
  CopyBmpInfoToBparam(&image->src, &image->b);
  image->b.pLumR = image->session->lumR;
  image->b.pLumG = image->session->lumG;
  image->b.pLumB = image->session->lumB;
  photo_create_sampRate(&image->b, image->src.nWidth, image->src.nHeight, &image->orientation);
  image->variant = analysisVariant;

  image->started = 1;
  ChannelOffsets(srcCode, &image->offR, &image->offG, &image->offB, &image->pixBytes);
  *factor = image->factor;
  // If the build fails, started stays set and state does not reach 3, so the image can neither be
  // started again nor take pieces.
  if (!image->analysisPending) {
    int r = BuildPipeline(image);
    if (r == kEnhOk) image->state = 3;
    return r;
  }
  return kEnhOk;
}

int EnhanceAnalysePiece(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* pieceInfo,
                        const void* pieceBits, int32_t last) {
  if (!image) return kEnhNoHandle;
  if (!image->started) return kEnhNotStarted;
  // Callers may send analysis pieces without asking whether the image needs them.
  if (!image->analysisPending) return kEnhOk;
  if (image->state >= 2) return kEnhWrongState;
  // The closing call may come without a piece: last = 1 with a null descriptor or null bits goes
  // straight to the final analysis.
  if (last != 1 || (pieceInfo && pieceBits)) {
    if (!pieceInfo || !pieceBits) return kEnhNullPointer;
    if (!DescriptorUsable(pieceInfo, image->src.nFormat & 0xFFFF)) return kEnhBadParameter;
    int r = AnalyseRows(image, x, y, pieceInfo, static_cast<const uint8_t*>(pieceBits));
    if (r != kEnhOk) return r;
  }
  if (last != 1) return kEnhOk;
  // A failed analysis is not an error for the caller; the image is rendered without the stages
  // that depend on it.
  if (FinalAnalysis(image) != 0) image->analysis = 0;
  FreeStats(image);
  // Set before the build, so if that fails further analysis calls get kEnhWrongState, while pieces
  // are still answered with kEnhAnalysisPending.
  image->state = 2;
  int r = BuildPipeline(image);
  if (r == kEnhOk) image->state = 3;
  return r;
}

namespace {

int ReadyForPieces(EnhanceImage* image) {
  if (!image) return kEnhNoHandle;
  if (!image->started) return kEnhNotStarted;
  if (image->state != 3) return kEnhAnalysisPending;
  return kEnhOk;
}

}  // namespace

// The piece must be in the source format. Its bits are read at render time, so the caller keeps
// them in place until the piece is released.
int EnhanceAddPiece(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* pieceInfo,
                    const void* pieceBits) {
  if (int r = ReadyForPieces(image)) return r;
  if (!pieceInfo || !pieceBits) return kEnhNullPointer;
  if (!DescriptorUsable(pieceInfo, image->src.nFormat & 0xFFFF)) return kEnhBadParameter;
  return CanvasAddPiece(image, x, y, pieceInfo, static_cast<const uint8_t*>(pieceBits));
}

// The four unnamed coordinates are ignored; the area rendered follows from outX, outY and the size
// in destinationInfo. Its format must equal that of the magnified image.
int EnhanceRenderRect(EnhanceImage* image, int32_t, int32_t, int32_t, int32_t,
                      const _StrBitmapInfo* destinationInfo, void* destinationBits, int32_t outX,
                      int32_t outY) {
  if (int r = ReadyForPieces(image)) return r;
  if (!destinationInfo || !destinationBits) return kEnhNullPointer;
  const int32_t code = destinationInfo->nFormat & 0xFFFF;
  if (!FormatKnown(code)) return kEnhBadDestFormat;
  if (code != (image->mag.nFormat & 0xFFFF)) return kEnhFormatMismatch;
  if (!DescriptorUsable(destinationInfo, code)) return kEnhBadParameter;
  return RenderRect(image, destinationInfo, static_cast<uint8_t*>(destinationBits), outX, outY);
}

// Bounds are inclusive. A piece reaching beyond them stays in use, and so must its bits.
int EnhanceReleasePieces(EnhanceImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (int r = ReadyForPieces(image)) return r;
  return CanvasRelease(image, left, top, right, bottom);
}

// Works at whatever stage the image has reached: tables and statistics are released here even when
// no pipeline was built. The session pointer is read before the record is freed, so the count can
// be lowered afterwards.
int EnhanceDestroyImage(EnhanceImage* image) {
  if (!image) return kEnhNoHandle;
  int result = DestroyPipeline(image);
  photo_create_deleteLUT(&image->e);
  FreeStats(image);
  EnhanceSession* s = image->session;
  if (FreeRecord(image) != 0) result = -1;
  if (s && s->imageCount > 0) --s->imageCount;
  return result;
}
