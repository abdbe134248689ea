// Records of the image-enhancement engine: session, image, statistics and
// the stages of the pull pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "common/photo/photo_lib.h"
#include "job/enhance/kvenhance.h"

namespace kv::enh {

// A locked moveable block.
struct Block {
  HGLOBAL h;
  void* p;
};
// False when the block cannot be allocated or locked (nothing is left).
bool AllocBlock(size_t size, bool zero, Block* out);
// 0, or -1 when the block could not be released.
int FreeBlock(HGLOBAL h);
// The zero-filled line rings of a stage: n lines of rgbBytes bytes of RGB
// and of 4 x rgbBytes bytes of YC words. False, with nothing left
// allocated, when either cannot be had.
bool AllocLines(size_t rgbBytes, int32_t n, Block* rgb, Block* yc);

// Tests only: fill every new block with a poison pattern first (records are
// still zeroed), so that no stage relies on zero-filled buffers.
void SetPoisonBlocksForTests(bool on);

// A record in a zero-filled block of its own; its first field is the handle.
template <class T>
T* NewRecord() {
  Block b;
  if (!AllocBlock(sizeof(T), true, &b)) return nullptr;
  T* t = new (b.p) T();
  t->hSelf = b.h;
  return t;
}
template <class T>
int FreeRecord(T* t) {
  if (!t) return 0;
  return FreeBlock(t->hSelf);
}

}  // namespace kv::enh

struct PipelineStage;

// The six operations of a stage, in slot order.
struct StageOps {
  int (*SetRegion)(PipelineStage* stage, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  int (*FirstLine)(PipelineStage* stage, uint8_t** rgbOut, int32_t** ycOut);
  int (*NextLine)(PipelineStage* stage, uint8_t** rgbOut, int32_t** ycOut);
  int (*Destroy)(PipelineStage* stage);
  int (*MapRectToSource)(PipelineStage* stage, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
  int (*MapRectFromSource)(PipelineStage* stage, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
};

// Fields common to every stage; each stage record begins with them.
struct PipelineStage {
  HGLOBAL hSelf;
  EnhanceImage* image;
  PipelineStage* upstream;
  int32_t ringSize;  // lines it keeps available to its consumer
  int32_t ycOfRgb;   // its YC lines are those RgbToYc gives of its RGB lines
  int32_t marginL, marginT, marginR, marginB;
  int32_t rx0, ry0, rx1, ry1;  // clamped region asked of the upstream
  int32_t xOffset;             // bytes between the clamped and the requested left edge
  int32_t lineLength;          // pixels of its output line
  StageOps up;                 // the upstream stage's operations
};

// Image statistics of the analysis pass (one block, freed when it ends).
struct PhotoStats {
  HGLOBAL hSelf;
  uint32_t n[4];        // counted pixels (Y, R, G, B)
  uint32_t hist[4][256];
  uint32_t ng[4];       // near-grey pixels
  uint32_t grey[4][256];
  uint32_t meanCount;
  uint32_t meanHist[256];
  uint32_t regionCount[13];
  uint32_t region[13][256];
  uint32_t gradCount;
  uint32_t grad[256];
  uint32_t memCount[3];  // green, sky, skin
  uint32_t mem[3][4][256];
  uint32_t satCount;
  uint32_t sat[512];
  HGLOBAL hRow;
  uint8_t* row;  // one luminance byte per sampled column
};

struct EnhanceSession {
  HGLOBAL hSelf;
  int32_t enhance;
  int32_t magnify;
  _QfxInfo qfx;
  U_PARAM u;
  P_PARAM p;
  // Interpolation weight tables, built on first use: factor 2 (outer,
  // inner) and factor 3 (distances 4/3, 1/3, 2/3, 5/3).
  HGLOBAL hWeight2;
  int32_t* weight2[2];
  HGLOBAL hWeight3;
  int32_t* weight3[4];
  uint32_t lumR[256], lumG[256], lumB[256];
  HMODULE module;
  HGLOBAL hMap[3];
  const uint8_t* pMap[3];
  uint32_t mapSize[3];
  int32_t mapId[3];  // the TextureMap resource each slot holds
  int32_t mapCount;
  int32_t imageCount;  // images not yet destroyed
};

namespace kv::enh {
struct OutputStage;
struct SourceCanvas;
}  // namespace kv::enh

struct EnhanceImage {
  HGLOBAL hSelf;
  EnhanceSession* session;
  kv::enh::OutputStage* output;
  kv::enh::SourceCanvas* canvas;
  int32_t started;
  int32_t scaling;
  int32_t analysis;
  int32_t state;
  int32_t analysisPending;
  _StrBitmapInfo src, out, mag;
  int32_t srcBpp, outBpp, magBpp;
  int32_t marginL, marginT, marginR, marginB;
  int32_t factor;
  int32_t candidate;
  int32_t offR, offG, offB, pixBytes;  // channel offsets of the source format
  U_PARAM u;
  P_PARAM p;
  E_PARAM e;
  S_PARAM results;
  PhotoStats* stats;
  B_PARAM b;
  int32_t level, kind, strength;
  int32_t noMagnify;
  int32_t variant;
  int32_t orientation;  // 1 when the image is at least as high as wide
};

namespace kv::enh {

constexpr int32_t kTextureOffset = 1078;  // file header, info header, palette

// Channel offsets of a format code (unknown codes as code 2).
void ChannelOffsets(int32_t format, int32_t* r, int32_t* g, int32_t* b, int32_t* bytes);
bool FormatKnown(int32_t code);
// Checks a piece or destination descriptor: known code equal to `code`,
// bits per pixel of that code, sizes within the cap, row size big enough.
bool DescriptorUsable(const _StrBitmapInfo* info, int32_t code);

// Analysis (enh_analysis.cpp).
int ValidateQfxInfo(_QfxInfo* q);
void photo_create_PreSet(U_PARAM* u, P_PARAM* p);
void photo_create_sampRate(B_PARAM* b, int32_t width, int32_t height, int32_t* orientation);
int AnalyseRows(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* info,
                const uint8_t* bits);
int FinalAnalysis(EnhanceImage* image);
void FreeStats(EnhanceImage* image);
int photo_create_paraEnhance(const B_PARAM* b, S_PARAM* s, E_PARAM* e, U_PARAM* u, P_PARAM* p);

// Session weight tables of factor 2 or 3: 0, 7 or -1.
int GetWeightTables(EnhanceSession* session, int32_t factor, int32_t** tables);

// Pipeline (enh_pipeline.cpp). BuildPipeline makes the image's tables and
// its chain of stages.
int BuildPipeline(EnhanceImage* image);
int DestroyPipeline(EnhanceImage* image);
int CanvasAddPiece(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* info,
                   const uint8_t* bits);
int CanvasRelease(EnhanceImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom);
int NewCanvasStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);
int NewColourStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);
int RenderRect(EnhanceImage* image, const _StrBitmapInfo* info, uint8_t* bits, int32_t outX,
               int32_t outY);

// The rectangle mapping of the whole chain (operations 5 and 6 of the stage
// next to the output): output rectangle to the source pixels it needs, or
// source rectangle to the output pixels that can be computed from it.
int MapRectThroughPipeline(EnhanceImage* image, bool toSource, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);

// Shared helpers for the stages.
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline uint8_t Byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// YC triples of n RGB pixels.
void RgbToYc(const EnhanceSession* s, const uint8_t* rgb, int32_t* yc, int32_t n);
// True when the session's luminance tables are the weights LumSum gives
// (the vector forms compute the luminance instead of looking it up).
bool LinearLuminance(const EnhanceSession* s);
// RGB of n YC triples.
void YcToRgb(const int32_t* yc, uint8_t* rgb, int32_t n);

}  // namespace kv::enh
