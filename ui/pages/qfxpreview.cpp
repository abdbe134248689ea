// The photo-enhance preview of the Detail dialog: the tone correction, soft
// focus or grain texture of the photo settings applied to a small picture
// in one pass, with a display palette that suits the result. The routines are
// those the print path's image enhancement uses (the photo library's gamma,
// spline, soft-focus and texture routines and its tables); the preview has
// no analysis pass: fixed statistics of a typical photograph stand in for it.
#include <cstring>

#include "common/photo/photo_filters.h"
#include "common/photo/photo_lib.h"
#include "common/photo/photo_math.h"
#include "ui/pages/kvbasic.h"

namespace {

using kv::photo::chkByte;

constexpr int kMapSmall = 2, kMapLarge = 4;  // texture resources: 128 x 128 and 256 x 256
constexpr int32_t kTexturePixels = 1078;     // the maps' pixels behind their headers

// An allocated, locked block and its handle.
struct Buffer {
  HGLOBAL h = nullptr;
  void* p = nullptr;
  bool Take(size_t size) {
    h = Mem_Alloc(size, 1);
    p = h ? Mem_Lock(h) : nullptr;
    return p != nullptr;
  }
  void Release() {
    if (h) {
      Mem_Unlock(h);
      Mem_Free(h);
    }
    h = nullptr;
    p = nullptr;
  }
};

struct Texture {
  HGLOBAL resource = nullptr;
  const uint8_t* pixels = nullptr;
};

}  // namespace

struct tagCUIQfx {
  HGLOBAL self;
  int32_t state;  // 0 created, 1 processed
  _QfxInfo info;
  _StrBitmapInfo source;
  const uint8_t* sourceBits;
  _StrBitmapInfo output;
  uint8_t* outputBits;
  int32_t r, g, b, size;  // byte offsets of the channels and the pixel size
  U_PARAM u;
  E_PARAM e;
  B_PARAM bp;
  S_PARAM s;
  P_PARAM p;
  Buffer lum;             // 3 x 256 luminance weights
  Buffer in, out;         // triple lines
  Buffer window[9];       // the soft focus's lines
  Texture texture[2];     // maps 4 and 2
};

namespace {

// Channel offsets and pixel size of a format (unknown formats as BGR).
void GetRGBOderInfo(int32_t format, int32_t* r, int32_t* g, int32_t* b, int32_t* size) {
  switch (format & 0xFFFF) {
    case kPhotoFormatRGB: *r = 0, *g = 1, *b = 2, *size = 3; break;
    case kPhotoFormatXRGB: *r = 1, *g = 2, *b = 3, *size = 4; break;
    case kPhotoFormatBGRX: *r = 2, *g = 1, *b = 0, *size = 4; break;
    default: *r = 2, *g = 1, *b = 0, *size = 3; break;
  }
}

bool FormatKnown(int32_t format) {
  const int32_t code = format & 0xFFFF;
  return code == kPhotoFormatRGB || code == kPhotoFormatBGR || code == kPhotoFormatXRGB || code == kPhotoFormatBGRX;
}

// A descriptor whose rows hold its pixels.
bool Usable(const _StrBitmapInfo& info) {
  int32_t r, g, b, size;
  GetRGBOderInfo(info.nFormat, &r, &g, &b, &size);
  return info.nWidth > 0 && info.nHeight > 0 && info.nWidth <= 0x4000 && info.nHeight <= 0x4000 &&
         info.nBytesPerRow >= info.nWidth * size;
}

// The statistics of a typical photograph in place of the analysis.
void MakeSparam(S_PARAM* s) {
  std::memset(s, 0, sizeof *s);
  for (int k = 0; k < 4; ++k) {
    s->s[kv::photo::kSGain + k] = 267;
    s->s[kv::photo::kSOffset + k] = 4;
  }
  s->s[kv::photo::kSContrast] = 93;
  const int32_t grey[4] = {192, 191, 196, 189};
  for (int k = 0; k < 4; ++k) s->s[kv::photo::kSGreyMean + k] = grey[k];
  s->s[kv::photo::kSSubject] = 122;
}

// The preview's preset values by tone: table offset, gamma, its reference
// and the colour-cast scale.
void photo_create_PreSet(U_PARAM* u, P_PARAM* p) {
  std::memset(p, 0, sizeof *p);
  p->nSubjectRef = 128;
  switch (u->nColorMode) {
    case 0: p->nGamma = 100; p->nSatTarget = 5; break;
    case 2: p->nGamma = 140; p->nSatTarget = 5; break;
    case 3: p->nGamma = 120; break;
    case 4: p->nGamma = 200; break;
    default: p->nGamma = 120; p->nSatTarget = 5; break;
  }
  if (u->nColorMode == 3 || u->nColorMode == 4) {
    u->nNoise = 0;
    u->nColorFlags = 0;
  }
}

// The colour cast of the sepia tone: each base table bent through
// (192, 192 + offset).
void MakeBaseLUT(E_PARAM* e) {
  static constexpr int32_t kOffset[4] = {0, 8, -8, -16};
  for (int k = 0; k < 4; ++k) {
    const int32_t x[3] = {0, 192, 255}, y[3] = {0, 192 + kOffset[k], 255};
    int32_t curve[256];
    kv::photo::SplineTable(x, y, 3, curve);
    uint8_t* t = e->pLut[kv::photo::kSetTone][k];
    for (int j = 1; j < 255; ++j) t[j] = static_cast<uint8_t>(chkByte(curve[t[j]]));
  }
}

// The sixteen tables of the tone correction; false (nothing kept) when
// memory runs out.
bool photo_create_paraEnhance(tagCUIQfx* q) {
  P_PARAM& p = q->p;
  const int32_t subject = q->s.s[kv::photo::kSSubject];
  if (subject < p.nSubjectRef)
    p.nGamma = static_cast<int32_t>(p.nGamma * kv::photo::isqrt(static_cast<uint32_t>(subject * 10000 / p.nSubjectRef)) /
                                    100);
  p.nGamma = p.nGamma < 67 ? 67 : p.nGamma > 150 ? 150 : p.nGamma;
  for (int set = 0; set < 4; ++set)
    for (int k = 0; k < 4; ++k) {
      HGLOBAL h = Mem_Alloc(256, 1);
      q->e.hLut[set][k] = h;
      q->e.pLut[set][k] = static_cast<uint8_t*>(h ? Mem_Lock(h) : nullptr);
      if (!q->e.pLut[set][k]) {
        photo_create_deleteLUT(&q->e);
        return false;
      }
    }
  MakeLinearLUT(&q->s, &q->e, &p);
  // The gamma of the tone, shared with the print path's tables.
  uint8_t gamma[256];
  kv::photo::MakeGammaTable(p.nGamma * 2048 / 100, gamma);
  for (int k = 0; k < 4; ++k) {
    uint8_t* t = q->e.pLut[kv::photo::kSetTone][k];
    for (int j = 1; j < 255; ++j) t[j] = gamma[t[j]];
  }
  if (q->u.nColorMode == 3) MakeBaseLUT(&q->e);
  return true;
}

// One source row as RGB triples.
void CUICopySrc(const tagCUIQfx* q, int32_t row, uint8_t* line) {
  const uint8_t* src = q->sourceBits + static_cast<size_t>(row) * q->source.nBytesPerRow;
  for (int32_t x = 0; x < q->source.nWidth; ++x, src += q->size, line += 3) {
    line[0] = src[q->r];
    line[1] = src[q->g];
    line[2] = src[q->b];
  }
}

// RGB triples into an output row (other bytes of 4-byte pixels stay).
void CUICopyDst(const tagCUIQfx* q, int32_t row, const uint8_t* line) {
  uint8_t* dst = q->outputBits + static_cast<size_t>(row) * q->output.nBytesPerRow;
  for (int32_t x = 0; x < q->output.nWidth; ++x, dst += q->size, line += 3) {
    dst[q->r] = line[0];
    dst[q->g] = line[1];
    dst[q->b] = line[2];
  }
}

void EnhConSatuColor(const tagCUIQfx* q, const uint8_t* in, uint8_t* out) {
  const uint8_t* tr = q->e.pLut[kv::photo::kSetTone][kv::photo::kLutR];
  const uint8_t* tg = q->e.pLut[kv::photo::kSetTone][kv::photo::kLutG];
  const uint8_t* tb = q->e.pLut[kv::photo::kSetTone][kv::photo::kLutB];
  for (int32_t x = 0; x < q->bp.nWidth; ++x, in += 3, out += 3) {
    out[0] = tr[in[0]];
    out[1] = tg[in[1]];
    out[2] = tb[in[2]];
  }
}

// A source row, tone-corrected when `tone` (the tables exist).
void ReadRow(tagCUIQfx* q, int32_t row, uint8_t* line, bool tone) {
  if (!tone) {
    CUICopySrc(q, row, line);
    return;
  }
  auto* raw = static_cast<uint8_t*>(q->in.p);
  CUICopySrc(q, row, raw);
  if (q->u.nColorMode == 3 || q->u.nColorMode == 4) EnhConSatuMono(&q->bp, &q->e, &q->u, raw, line, nullptr);
  else EnhConSatuColor(q, raw, line);
}

void CUIProcCopy(tagCUIQfx* q) {
  const size_t bytes = static_cast<size_t>(q->source.nWidth) * q->size;
  for (int32_t y = 0; y < q->source.nHeight; ++y)
    std::memcpy(q->outputBits + static_cast<size_t>(y) * q->output.nBytesPerRow,
                q->sourceBits + static_cast<size_t>(y) * q->source.nBytesPerRow, bytes);
}

void CUIGetTone(tagCUIQfx* q, bool tone) {
  auto* out = static_cast<uint8_t*>(q->out.p);
  for (int32_t y = 0; y < q->source.nHeight; ++y) {
    ReadRow(q, y, out, tone);
    CUICopyDst(q, y, out);
  }
}

void CUIGetSoft(tagCUIQfx* q, bool tone, int32_t code) {
  kv::photo::SoftFocusParam sf{};
  const int32_t divisor = code == 60 ? 1 : code == 40 ? 3 : 10;
  const int32_t width = q->source.nWidth, height = q->source.nHeight;
  if (kv::photo::photo_special_filter_SoftFocus_Entry(&sf, divisor, width) != 0) {
    kv::photo::photo_special_filter_SoftFocus_Exit(&sf);
    CUIGetTone(q, tone);
    return;
  }
  uint8_t* win[9];
  for (int i = 0; i < 9; ++i) win[i] = static_cast<uint8_t*>(q->window[i].p);
  // Rows above the first and below the last repeat them; each row is read
  // once, when it enters the window.
  auto clampRow = [height](int32_t r) { return r < 0 ? 0 : r >= height ? height - 1 : r; };
  for (int i = 0; i < 9; ++i) {
    const int32_t r = clampRow(i - 4);
    if (i > 0 && clampRow(i - 5) == r) std::memcpy(win[i], win[i - 1], static_cast<size_t>(width) * 3);
    else ReadRow(q, r, win[i], tone);
  }
  auto* out = static_cast<uint8_t*>(q->out.p);
  for (int32_t y = 0; y < height; ++y) {
    kv::photo::SoftFocusLine(win, out, width, sf);
    CUICopyDst(q, y, out);
    uint8_t* first = win[0];
    for (int i = 0; i < 8; ++i) win[i] = win[i + 1];
    win[8] = first;
    const int32_t next = y + 5;
    if (next < height) ReadRow(q, next, win[8], tone);
    else std::memcpy(win[8], win[7], static_cast<size_t>(width) * 3);
  }
  kv::photo::photo_special_filter_SoftFocus_Exit(&sf);
}

void CUIGetText(tagCUIQfx* q, bool tone, int32_t kind, int32_t contrast) {
  TextureParam t{};
  t.kind = static_cast<uint16_t>(kind == 2 ? 1 : 0);
  t.contrast = static_cast<uint16_t>(contrast);
  t.pivot = 0xBB;
  t.neutral = 0xDC;
  t.map = q->texture[kind == 2 ? 1 : 0].pixels;
  if (kv::photo::photo_special_filter_texture_Entry(&t, q->source.nWidth) != 0) {
    CUIGetTone(q, tone);
    return;
  }
  auto* line = static_cast<uint8_t*>(q->in.p);
  auto* out = static_cast<uint8_t*>(q->out.p);
  uint8_t* corrected = static_cast<uint8_t*>(q->window[0].p);
  for (int32_t y = 0; y < q->source.nHeight; ++y) {
    ReadRow(q, y, tone ? corrected : line, tone);
    kv::photo::TextureLine(tone ? corrected : line, out, 0, y, q->source.nWidth, t);
    CUICopyDst(q, y, out);
  }
  photo_special_filter_texture_Exit(&t);
}

// A colour cube of 256 entries, sepia or grey for the monochrome tones.
void CUICreateDIBPalette(const tagCUIQfx* q, RGBQUAD* palette) {
  for (int i = 0; i < 256; ++i) {
    int32_t r = (i % 8) * 32, g = (i / 8 % 8) * 32, b = (i / 64) * 64;
    if (q->u.nColorMode == 3 || q->u.nColorMode == 4) {
      const int32_t y = (76 * g + 38 * r + 14 * b) >> 7;
      if (q->u.nColorMode == 3) {
        r = y >= 224 ? 255 : y + 32;
        g = y;
        b = y < 16 ? 0 : y - 16;
      } else {
        r = g = b = y;
      }
    }
    palette[i] = RGBQUAD{static_cast<BYTE>(b), static_cast<BYTE>(g), static_cast<BYTE>(r), 0};
  }
}

void Release(tagCUIQfx* q) {
  q->lum.Release();
  q->in.Release();
  q->out.Release();
  for (Buffer& w : q->window) w.Release();
  for (Texture& t : q->texture) {
    if (t.resource) {
      Res_Unlock(t.resource);
      Res_Close(t.resource);
    }
    t = Texture{};
  }
  HGLOBAL self = q->self;
  Mem_Unlock(self);
  Mem_Free(self);
}

}  // namespace

int UICreate(const _StrBitmapInfo* source, const void* pixels, tagCUIQfx** engine, HMODULE module) {
  if (!source || !pixels || !engine) return kQfxNullPointer;
  *engine = nullptr;
  if (!FormatKnown(source->nFormat) || !Usable(*source)) return kQfxBadSourceFormat;
  HGLOBAL self = Mem_Alloc(sizeof(tagCUIQfx), 1);
  auto* q = static_cast<tagCUIQfx*>(self ? Mem_Lock(self) : nullptr);
  if (!q) {
    if (self) Mem_Free(self);
    return kQfxNoMemory;
  }
  q->self = self;
  bool ok = true;
  const int ids[2] = {kMapLarge, kMapSmall};
  for (int i = 0; i < 2 && ok; ++i) {
    uint32_t size = 0;
    const uint32_t side = ids[i] == kMapLarge ? 256 : 128;
    q->texture[i].resource = Res_Open(module, ids[i], &size);
    q->texture[i].pixels = static_cast<const uint8_t*>(q->texture[i].resource ? Res_Lock(q->texture[i].resource) : nullptr);
    // A map too small for its size counts as missing.
    ok = q->texture[i].pixels && size >= kTexturePixels + side * side;
    if (ok) q->texture[i].pixels += kTexturePixels;
  }
  CopyBmpInfo(source, &q->source);
  q->sourceBits = static_cast<const uint8_t*>(pixels);
  const size_t line = static_cast<size_t>(source->nWidth) * 3 + 15;
  ok = ok && q->lum.Take(3 * 256 * sizeof(uint32_t)) && q->in.Take(line) && q->out.Take(line);
  for (Buffer& w : q->window) ok = ok && w.Take(line);
  if (!ok) {
    Release(q);
    return kQfxNoMemory;
  }
  auto* lum = static_cast<uint32_t*>(q->lum.p);
  for (uint32_t v = 0; v < 256; ++v) {
    lum[v] = 38 * v;
    lum[256 + v] = 76 * v;
    lum[512 + v] = 14 * v;
  }
  CopyBmpInfoToBparam(source, &q->bp);
  q->bp.pLumR = lum;
  q->bp.pLumG = lum + 256;
  q->bp.pLumB = lum + 512;
  GetRGBOderInfo(source->nFormat, &q->r, &q->g, &q->b, &q->size);
  MakeSparam(&q->s);
  q->state = 0;
  *engine = q;
  return kQfxOk;
}

int UIProcQfx(tagCUIQfx* q, const _QfxInfo* info, const _StrBitmapInfo* output, void* pixels, RGBQUAD* palette) {
  if (!q) return kQfxNoEngine;
  if (!info || !output || !pixels) return kQfxNullPointer;
  if (!FormatKnown(output->nFormat) || !Usable(*output)) return kQfxBadOutputFormat;
  if ((output->nFormat & 0xFFFF) != (q->source.nFormat & 0xFFFF) || output->nWidth != q->source.nWidth ||
      output->nHeight != q->source.nHeight)
    return kQfxFormatMismatch;
  q->state = 1;
  CopyBmpInfo(output, &q->output);
  q->outputBits = static_cast<uint8_t*>(pixels);
  CopyQfxInfo(info, &q->info);
  // The preview shows no sharpening.
  if (q->info.nKind == 0) q->info.nKind = -1;
  CopyQfxInfoToUparam(&q->info, &q->u);
  const int32_t tone = q->info.nColorMode, kind = q->info.nKind, strength = q->info.nStrength;
  if (kind < -1 || kind > 3) return kQfxOk;
  bool tables = false;
  if (tone != -1) {
    photo_create_PreSet(&q->u, &q->p);
    tables = photo_create_paraEnhance(q);
  }
  if (tone == -1 && kind == -1) CUIProcCopy(q);
  else if (kind == -1) CUIGetTone(q, tables);
  else if (kind == 1) CUIGetSoft(q, tables, strength == 0 ? 60 : strength == 5 ? 40 : 20);
  else CUIGetText(q, tables, kind, strength == 0 ? 40 : strength == 5 ? 60 : 80);
  if (tables) photo_create_deleteLUT(&q->e);
  if (palette) CUICreateDIBPalette(q, palette);
  return kQfxOk;
}

int UIDelete(tagCUIQfx* q) {
  if (q) Release(q);
  return kQfxOk;
}
