// Image grouping: the direct-colour bit-block transfers of a page that
// belong to one picture (strips, tiles, bands) are joined into one combined
// image, run once through the image-enhancement engine, and each member
// plays its share of the result instead of its own bitmap.
#pragma once

#include <cstdint>

#include <windows.h>

#include "job/control/jobcontext.h"
#include "job/enhance/kvenhance.h"

class JnlImageObject;
class PageJournal;

// Group-mode bits.
#define IGM_RGB 0x1u           // node: pixels stored red, green, blue
#define IGM_NO_MAGNIFY 0x2u    // preview: no node is magnified
#define IGM_PER_IMAGE 0x4u     // every object is its own combined image

// Adjacency flags of a node.
#define IGA_STACKED 0x1u        // one exactly below the other
#define IGA_SIDE 0x2u           // side by side exactly
#define IGA_STACKED_OVER 0x4u   // stacked with overlap
#define IGA_SIDE_OVER 0x8u      // side by side with overlap

// Marks of a member's bitmap data.
#define BMD_ANALYSED 0x40000000u
#define BMD_PLACED 0x10000000u
#define BMD_LAID_OUT 0x08000000u  // while a strip is laid out

// The engine entries the grouping calls; tests put a stand-in in their place.
struct JcEnhanceEngine {
  decltype(&EnhanceQueryFormat) queryFormat;
  decltype(&EnhanceCreateSession) createSession;
  decltype(&EnhanceDestroySession) destroySession;
  decltype(&EnhanceCreateImage) createImage;
  decltype(&EnhanceStartImage) startImage;
  decltype(&EnhanceAnalysePiece) analysePiece;
  decltype(&EnhanceAddPiece) addPiece;
  decltype(&EnhanceRenderRect) renderRect;
  decltype(&EnhanceReleasePieces) releasePieces;
  decltype(&EnhanceDestroyImage) destroyImage;
};
extern const JcEnhanceEngine kJcEnhanceEngine;       // the job control's own engine
extern const JcEnhanceEngine* g_jcEnhanceEngine;     // the one in use

// One combined image.
struct ImageNode {
  EnhanceSession* session;
  EnhanceImage* image;  // NULL: the members play their own bitmaps
  DWORD count;          // objects in the page's image list
  JnlImageObject* first;
  RECT rect;  // combined destination rectangle
  WORD bitsPerPixel;
  WORD subCode;
  int32_t resolution;
  DWORD mode;  // IGM_*
  LONG group;
  DWORD perObject;  // 1: rendered object by object
  SIZE engineSource;
  SIZE extent;
  SIZE output;
  POINT smallest;
  _QfxInfo info;
  POINT smallestScale;
  DWORD adjacency;  // IGA_*
  DWORD members;
};

// One per page journal.
class ImageGroup {
 public:
  // `levelWord` keeps its bit 15 (no magnification of the enhancement).
  ImageGroup(JobContext* context, WORD resolutionDpi, WORD levelWord, WORD colourCode, DWORD kind, DWORD strength,
             WORD optionBits, DWORD mode, HMODULE resourceModule);
  ~ImageGroup();
  ImageGroup(const ImageGroup&) = delete;
  ImageGroup& operator=(const ImageGroup&) = delete;

  // A bit-block transfer with a bitmap; only direct-colour images join.
  void Add(JnlImageObject* object);
  // Once, after the page's records are parsed.
  void Build();
  // The object's share of its combined image as a new bitmap payload
  // (header and pixels, global memory the caller frees), or NULL.
  BYTE* Render(JnlImageObject* object);
  // The object's share, rendered on its first play and kept in the object
  // (object->share) for the next bands, or NULL.
  BYTE* Share(JnlImageObject* object);
  // Ends a replay of the page's objects (one band): the shares that this
  // replay did not use are released, as the bands that follow, lying
  // further on, need them no more (one that does renders it again).
  void EndPass();

  static void* operator new(size_t size, JobContext* context) noexcept { return JcAlloc(context, JcHeap::Object, size); }
  static void operator delete(void* p) noexcept { JcFree(p); }
  static void operator delete(void* p, JobContext*) noexcept { JcFree(p); }

  JobContext* context;
  EnhanceSession* session = nullptr;
  DWORD count = 0;
  JnlImageObject* first = nullptr;
  JnlImageObject* last = nullptr;
  DWORD capacity = 0;
  ImageNode** nodes = nullptr;
  DWORD nodeCount = 0;
  RECT unionRect{};
  int32_t resolution = 0;
  DWORD mode = 0;
  _QfxInfo info{};
  DWORD pass = 1;  // the replay in progress

 private:
  void MakeNode(LONG group, const RECT& rect, DWORD adjacency, bool perObject);
  void Layout(ImageNode* node);
  void DestroyNode(ImageNode* node);
};

// The device resolution (16.16) the engine is given for a document
// resolution in whole dpi.
int32_t JcEnhanceResolution(DWORD dpi);
// The engine parameters of the document's photo settings (the level word
// without its bit 15).
void JcBuildQfxInfo(_QfxInfo* info, WORD levelWord, WORD colourCode, DWORD kind, DWORD strength, WORD optionBits);
// Two scales agree for joining (x and y in units of 1/50000, source and
// destination sizes of both objects).
bool JcScalesAgree(POINT a, POINT b, SIZE sourceA, SIZE sourceB, SIZE destA, SIZE destB);
// The scale spread of a group is small enough to render it as one picture.
bool JcScaleSpreadSmall(POINT largest, POINT smallest, SIZE largestDest);

// Creates the page's group when the page asks for enhancement; runs the
// page's parse and, for a group made here, builds it. 1 on success.
BOOL JcParseWithImageGroup(JobContext* context, PageJournal* journal);
