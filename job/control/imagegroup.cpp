// Image grouping: joins the direct-colour bit-block transfers of a page that
// form one picture, enhances each combined image once and renders every
// member's share of it.
#include "job/control/imagegroup.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "job/control/jnlobjects.h"
#include "job/control/pagejournal.h"
#include "job/control/saturate.h"
#include "platform/base/kvendian.h"

const JcEnhanceEngine kJcEnhanceEngine = {
    EnhanceQueryFormat, EnhanceCreateSession, EnhanceDestroySession, EnhanceCreateImage, EnhanceStartImage,
    EnhanceAnalysePiece, EnhanceAddPiece,      EnhanceRenderRect,     EnhanceReleasePieces, EnhanceDestroyImage,
};
// The engine calls below go through this pointer. Sessions and images are handles of the engine
// that made them, so it must not change while a group exists.
const JcEnhanceEngine* g_jcEnhanceEngine = &kJcEnhanceEngine;

namespace {

constexpr DWORD kMinNodes = 1024;
constexpr WORD kNoMagnifyBit = 0x8000;

// a * b / c rounded to nearest (0 when c is 0).
LONG MulDivRound(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  // The product of two 64-bit values needs 128 bits. Half the divisor is added away from zero: 7 /
  // 2 gives 4 and -7 / 2 gives -4.
  const __int128 n = static_cast<__int128>(a) * b;
  const __int128 q = n >= 0 ? (n + c / 2) / c : (n - c / 2) / c;
  return Sat(q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : static_cast<int64_t>(q));
}
// a * b / c truncated (0 when c is 0).
LONG MulDiv0(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  const __int128 q = static_cast<__int128>(a) * b / c;
  return Sat(q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : static_cast<int64_t>(q));
}

// The geometry of a member as the grouping sees it.
struct Geo {
  RECT dst;     // destination rectangle at the prepared position
  SIZE d;       // destination size
  SIZE s;       // source size
  POINT origin; // source left and top
  // 50000 stands for one source pixel per destination pixel, as MakeNode finds source pixels by
  // extent * 50000 / scale: 1000 at 100000 is 500.
  POINT scale;
  WORD format;
  WORD sub;
};

// Computed afresh from the object at each call, so the anchor must already be at its prepared
// position. An object without source bytes gets format 0.
Geo GeoOf(const JnlImageObject* o) {
  Geo g{};
  g.d = o->DestExtent();
  g.s = o->SourceExtent();
  g.origin = o->SourceOrigin();
  g.dst = RECT{o->anchor.x, o->anchor.y, Sat(int64_t{o->anchor.x} + g.d.cx), Sat(int64_t{o->anchor.y} + g.d.cy)};
  LONG sx, sy;
  o->ScaleRatios(&sx, &sy);
  g.scale = POINT{sx, sy};
  const BYTE* b = o->source.Bytes();
  g.format = b ? kv::LoadLE16(b) : 0;
  g.sub = b ? kv::LoadLE16(b + 2) : 0;
  return g;
}

// Rectangles whose edges touch count as meeting: a member one pixel away
// from the union reaches it once grown by a pixel.
bool Meets(const RECT& a, const RECT& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}
RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Pixel data of a member's source rectangle and its descriptor.
const BYTE* PiecePixels(const JnlImageObject* o, const Geo& g, _StrBitmapInfo* info, int32_t format) {
  const BYTE* b = o->source.Bytes();
  // The row length is that of the whole bitmap, while width and height in *info are those of the
  // source rectangle; the engine needs both to step through a part of a larger image.
  const DWORD rowBytes = static_cast<DWORD>(kv::LoadLES32(b + 12));
  const DWORD table = static_cast<DWORD>(kv::LoadLES32(b + 16));
  *info = _StrBitmapInfo{g.s.cx, g.s.cy, 24, format, static_cast<int32_t>(rowBytes), {0, 0, 0}};
  // Pixels follow the 24-byte header and the table, 3 bytes each. Origin (10, 2) with rows of 300
  // bytes lies 600 + 30 bytes into them. Add has checked that the rectangle lies inside the
  // bitmap.
  return b + 24 + table + static_cast<size_t>(g.origin.y) * rowBytes + static_cast<size_t>(g.origin.x) * 3;
}

// Lets go of the rows [from, to) of a member's source rectangle where they
// lie in the page's mapped journal: the pages leave the process's memory,
// the journal file keeps them and a later touch reads them in again. Rows
// in a converted copy of the member's own, and views of a preview (copies
// on write), stay as they are.
void LetGoOfRows(const JnlImageObject* o, const Geo& g, LONG from, LONG to) {
  // Callers may pass a negative or too large row; the range is cut to the source rectangle, and an
  // empty one does nothing.
  from = std::clamp<LONG>(from, 0, g.s.cy);
  to = std::clamp<LONG>(to, from, g.s.cy);
  if (to == from) return;
  _StrBitmapInfo pi;
  const BYTE* bits = PiecePixels(o, g, &pi, kPhotoFormatBGR);
  const size_t rowBytes = static_cast<size_t>(static_cast<DWORD>(pi.nBytesPerRow));
  // On pages that are not locked, VirtualUnlock takes them out of the working set and reports
  // failure, so its result is not looked at.
  VirtualUnlock(const_cast<BYTE*>(bits) + static_cast<size_t>(from) * rowBytes,
                static_cast<size_t>(to - from) * rowBytes);
}

// Rows of the share the engine renders in one call; the source rows behind
// each part are let go before the next.
constexpr LONG kShareRowsPerCall = 1024;
// Source rows kept above the next part's first row, more than the context
// any stage reads.
constexpr LONG kContextRows = 64;

}  // namespace

// Rounds down to a step the engine knows, except that anything below 180 becomes 120: 299 gives
// 180, 400 gives 360, 719 gives 600.
int32_t JcEnhanceResolution(DWORD r) {
  if (r < 180) return kEnhDpi120;
  if (r < 300) return kEnhDpi180;
  if (r < 360) return kEnhDpi300;
  if (r < 600) return kEnhDpi360;
  if (r >= 720) return kEnhDpi720;
  return kEnhDpi600;
}

void JcBuildQfxInfo(_QfxInfo* q, WORD level, WORD colour, DWORD kind, DWORD strength, WORD option) {
  *q = _QfxInfo{};
  q->nSize = 52;
  // Bit 15 is not part of the level; the group's constructor reads it separately as the no-magnify
  // switch.
  q->nLevel = level & 0x7FFF;
  // Not a plain copy: 2 and 3 change places, and an unknown value becomes -1.
  switch (colour) {
    case 0: q->nColorMode = 0; break;
    case 1: q->nColorMode = 1; break;
    case 2: q->nColorMode = 3; break;
    case 3: q->nColorMode = 2; break;
    case 4: q->nColorMode = 4; break;
    default: q->nColorMode = -1; break;
  }
  q->nKind = kind <= 3 ? static_cast<int32_t>(kind) : -1;
  // 1 gives 0, 3 gives 10, and any other value the middle setting 5.
  q->nStrength = strength == 1 ? 0 : strength == 3 ? 10 : 5;
  q->nNoise = option & 0x1 ? 1 : 0;
  // The option bits are renumbered: option 0x35 sets the noise flag above and gives 1 + 2 + 4 = 7
  // here.
  q->nColorFlags = (option & 0x10 ? 1 : 0) | (option & 0x20 ? 2 : 0) | (option & 0x4 ? 4 : 0);
  q->nUser7 = 0;
  q->nUser8 = 0;
  q->nCarried9 = 1;
  q->nFromPalette = 0;
  q->nCarried11 = 0;
  q->nCarried12 = 0;
}

// Scales must be equal, with one exception: strips a single source pixel thick may differ by one
// destination pixel in that direction, for example one source row drawn 4 rows high and another 5,
// as rounding alone can do this.
bool JcScalesAgree(POINT a, POINT b, SIZE sa, SIZE sb, SIZE da, SIZE db) {
  if (a.x == b.x && a.y == b.y) return true;
  if (sa.cy == 1 && sb.cy == 1 && a.x == b.x && (da.cy - db.cy == 1 || db.cy - da.cy == 1)) return true;
  if (sa.cx == 1 && sb.cx == 1 && a.y == b.y && (da.cx - db.cx == 1 || db.cx - da.cx == 1)) return true;
  return false;
}

// The spread is taken in whole percent of the larger scale: 50000 against 48500 is 3 and passes,
// against 48000 it is 4 and fails. Below 30 pixels a one-pixel rounding already weighs too much
// for the test to mean anything.
bool JcScaleSpreadSmall(POINT hi, POINT lo, SIZE dest) {
  if (dest.cx < 30 || dest.cy < 30) return true;
  const int64_t sx = hi.x > 0 ? (int64_t{hi.x} - lo.x) * 100 / hi.x : 0;
  const int64_t sy = hi.y > 0 ? (int64_t{hi.y} - lo.y) * 100 / hi.y : 0;
  return std::max(sx, sy) < 4;
}

ImageGroup::ImageGroup(JobContext* c, WORD dpi, WORD level, WORD colour, DWORD kind, DWORD strength, WORD option,
                       DWORD groupMode, HMODULE resourceModule)
    : context(c), resolution(JcEnhanceResolution(dpi)), mode(groupMode & (IGM_NO_MAGNIFY | IGM_PER_IMAGE)) {
  JcBuildQfxInfo(&info, level, colour, kind, strength, option);
  if (mode & IGM_PER_IMAGE) {
    // Magnification only.
    info.nNoise = 0;
    info.nColorMode = -1;
    info.nKind = -1;
    info.nColorFlags = 0;
  }
  const int32_t magnify = (level & kNoMagnifyBit) ? 0 : 1;
  // A failed session is kept as NULL: Build then makes no nodes, and Render returns NULL for the
  // members.
  if (g_jcEnhanceEngine->createSession(1, magnify, &info, &session, resourceModule) != kEnhOk) session = nullptr;
  // Restored only after the session is created, since the session got the level without bit 15
  // while MakeNode tests that bit in its copy.
  info.nLevel = level;  // bit 15 kept: it decides the magnification of each node
}

ImageGroup::~ImageGroup() {
  // Nodes go before the session, because their images were created in it.
  if (nodes) {
    for (DWORD i = 0; i < capacity; ++i)
      if (nodes[i]) DestroyNode(nodes[i]);
    JcFree(nodes);
  }
  if (session) g_jcEnhanceEngine->destroySession(session);
  // The members outlive the group only while the journal is torn down.
  for (JnlImageObject* o = first; o; o = o->nextImage) {
    o->groupNode = nullptr;
    if (o->share) GlobalFree(o->share);
    o->share = nullptr;
  }
}

// Rendered on first request and then kept with the member, which the group frees later; callers
// must not free it. A failed render leaves the share NULL, so the next request tries again.
BYTE* ImageGroup::Share(JnlImageObject* o) {
  if (!o->share) o->share = Render(o);
  if (o->share) o->sharePass = pass;
  return o->share;
}

// Frees the shares nobody asked for during this pass. One used in pass 3 survives the end of pass
// 3 and goes at the end of pass 4 unless it is asked for again.
void ImageGroup::EndPass() {
  for (JnlImageObject* o = first; o; o = o->nextImage)
    if (o->share && o->sharePass != pass) {
      GlobalFree(o->share);
      o->share = nullptr;
    }
  ++pass;
}

// The full integer range releases all pieces before the image itself is destroyed.
void ImageGroup::DestroyNode(ImageNode* n) {
  if (n->image) {
    g_jcEnhanceEngine->releasePieces(n->image, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    g_jcEnhanceEngine->destroyImage(n->image);
  }
  JcFree(n);
}

// Collects candidates only; nothing is rendered here. An object that fails a test is left out of
// the list, gets no node from this group and so no share.
void ImageGroup::Add(JnlImageObject* o) {
  if (!o || o->maskAt || !o->sourceAt || !o->sourceRectAt) return;
  // The recorded format decides: palette images never join, also when the
  // loader expanded them.
  const BYTE* recorded = o->Record() + o->sourceAt;
  if (o->sourceLength < 24 || kv::LoadLE16(recorded) < 4) return;
  const BYTE* b = o->source.Bytes();
  if (!b) return;
  const Geo g = GeoOf(o);
  // The engine reads the source rectangle's pixels in place: only plain
  // 24-bit rows, and only a rectangle that lies inside the bitmap.
  if ((g.format != 5 && g.format != 6) || g.sub != 0) return;
  const LONG width = kv::LoadLES32(b + 4), height = kv::LoadLES32(b + 8);
  if (g.d.cx <= 0 || g.d.cy <= 0 || g.s.cx <= 0 || g.s.cy <= 0) return;
  // Added in 64 bits, since origin plus size could overflow a LONG and pass the test.
  if (g.origin.x < 0 || g.origin.y < 0 || int64_t{g.origin.x} + g.s.cx > width ||
      int64_t{g.origin.y} + g.s.cy > height)
    return;
  // Positive scales are required because MakeNode divides by the smallest one.
  if (g.d.cx > kEnhMaxSide || g.d.cy > kEnhMaxSide || g.scale.x <= 0 || g.scale.y <= 0) return;
  // 0 means not yet in a group. Build sets a positive number while gathering, and MakeNode negates
  // it once the group is closed.
  o->groupNumber = 0;
  o->nextImage = nullptr;
  if (last) last->nextImage = o;
  else first = o;
  last = o;
  ++count;
}

// Runs once per group, after the list is complete: existing nodes make it return at once.
void ImageGroup::Build() {
  if (!session || !first || nodes) return;
  // Numbers start at 1 and slot 0 stays empty, hence one slot more than there are members.
  capacity = std::max<DWORD>(kMinNodes, count + 1);
  nodes = static_cast<ImageNode**>(JcAlloc(context, JcHeap::Object, sizeof(ImageNode*) * capacity));
  if (!nodes) {
    capacity = 0;
    return;
  }
  std::memset(static_cast<void*>(nodes), 0, sizeof(ImageNode*) * capacity);
  LONG next = 0;
  // Each member forms a node of its own, with no adjacency flags and without the search for
  // neighbours.
  if (mode & IGM_PER_IMAGE) {
    for (JnlImageObject* o = first; o; o = o->nextImage) {
      if (static_cast<DWORD>(next + 1) >= capacity) return;
      o->groupNumber = ++next;
      MakeNode(next, GeoOf(o).dst, 0, false);
    }
    return;
  }
  for (;;) {
    // The first member not yet taken leads the next group; the search ends when none is left.
    JnlImageObject* lead = first;
    while (lead && lead->groupNumber != 0) lead = lead->nextImage;
    if (!lead) return;
    if (static_cast<DWORD>(next + 1) >= capacity) return;
    const LONG number = ++next;
    lead->groupNumber = number;
    const Geo g0 = GeoOf(lead);
    RECT u = g0.dst;
    POINT hi = g0.scale, lo = g0.scale;
    SIZE largest = g0.d;
    // All four layouts are assumed at first, and each new member can only rule some out. A member
    // on its own therefore keeps them all.
    DWORD flags = IGA_STACKED | IGA_SIDE | IGA_STACKED_OVER | IGA_SIDE_OVER;
    bool candidate = true;
    bool plainCopy = lead->Rop3() == 0xCC;
    const JnlImageObject* prev = lead;
    bool again;
    // Repeated because the union grows: a member out of reach in one round may touch it in the
    // next. It stops when nobody was left over or the round did not enlarge the union.
    do {
      again = false;
      DWORD leftOver = 0;
      const RECT before = u;
      for (JnlImageObject* o = lead->nextImage; o; o = o->nextImage) {
        if (o->groupNumber != 0) continue;
        const Geo g = GeoOf(o);
        if (g.format != g0.format || g.sub != g0.sub) {
          ++leftOver;
          continue;
        }
        // With a union ending at 100, a member starting at 101 grows back to 100 and joins; one
        // starting at 102 does not.
        RECT grown{Sat(int64_t{g.dst.left} - 1), Sat(int64_t{g.dst.top} - 1), Sat(int64_t{g.dst.right} + 1),
                   Sat(int64_t{g.dst.bottom} + 1)};
        if (!Meets(grown, u)) {
          ++leftOver;
          continue;
        }
        // Being close is enough to join. Whether the members fit together as one image is judged
        // separately, through the flags and `candidate`.
        o->groupNumber = number;
        const Geo gp = GeoOf(prev);
        // Side by side holds while each newcomer starts or ends exactly at the union's edge.
        // Source heights must then match the lead's, or the strip cannot be merged; the stacked
        // test does the same with the axes exchanged.
        if ((flags & IGA_SIDE) && g.dst.left != u.right && g.dst.right != u.left) flags &= ~IGA_SIDE;
        if ((flags & IGA_SIDE) && g.s.cy != g0.s.cy) candidate = false;
        if ((flags & IGA_STACKED) && g.dst.top != u.bottom && g.dst.bottom != u.top) flags &= ~IGA_STACKED;
        if ((flags & IGA_STACKED) && g.s.cx != g0.s.cx) candidate = false;
        // The overlapping form asks for more: equal height, source height and top, and a left edge
        // not before that of the previous member, as Layout places such members in list order.
        if ((flags & IGA_SIDE_OVER) &&
            !(u.bottom - u.top == g.d.cy && g.s.cy == g0.s.cy && g.dst.left >= gp.dst.left && g.dst.top == g0.dst.top))
          flags &= ~IGA_SIDE_OVER;
        if ((flags & IGA_STACKED_OVER) &&
            !(u.right - u.left == g.d.cx && g.s.cx == g0.s.cx && g.dst.top >= gp.dst.top && g.dst.left == g0.dst.left))
          flags &= ~IGA_STACKED_OVER;
        if (!(flags & (IGA_STACKED | IGA_SIDE)) && !JcScalesAgree(g.scale, g0.scale, g.s, g0.s, g.d, g0.d))
          candidate = false;
        // Must follow the tests above, which compare the newcomer with the union as it was without
        // it.
        u = Union(u, g.dst);
        hi = POINT{std::max(hi.x, g.scale.x), std::max(hi.y, g.scale.y)};
        lo = POINT{std::min(lo.x, g.scale.x), std::min(lo.y, g.scale.y)};
        largest = SIZE{std::max(largest.cx, g.d.cx), std::max(largest.cy, g.d.cy)};
        if (o->Rop3() != 0xCC) plainCopy = false;
        prev = o;
      }
      again = leftOver > 0 && !SameRect(before, u);
    } while (again);
    // An overlapping layout is enough by itself, while an edge-to-edge one also needs `candidate`.
    // Too wide a spread of scales cancels both.
    bool merged = (flags & (IGA_STACKED_OVER | IGA_SIDE_OVER)) || ((flags & (IGA_STACKED | IGA_SIDE)) && candidate);
    if (merged && !JcScaleSpreadSmall(hi, lo, largest)) merged = false;
    unionRect = u;
    // Members that are not merged, or not all drawn with the plain copy operation 0xCC, still
    // share the node but are rendered one at a time.
    MakeNode(number, u, flags, !merged || !plainCopy);
  }
}

// Any return before the image is ready leaves n->image NULL or no node at all, and Render then
// yields no share for these members.
void ImageGroup::MakeNode(LONG number, const RECT& rect, DWORD flags, bool perObject) {
  const JcEnhanceEngine* e = g_jcEnhanceEngine;
  // Whatever ends the node, its members are taken: no later round sees them.
  JnlImageObject* lead = nullptr;
  DWORD members = 0;
  for (JnlImageObject* o = first; o; o = o->nextImage)
    if (o->groupNumber == number) {
      o->groupNumber = -number;
      if (!lead) lead = o;
      ++members;
    }
  if (!lead) return;
  auto* n = static_cast<ImageNode*>(JcAlloc(context, JcHeap::Object, sizeof(ImageNode)));
  if (!n) return;
  std::memset(static_cast<void*>(n), 0, sizeof *n);
  nodes[number] = n;
  ++nodeCount;
  const Geo g0 = GeoOf(lead);
  n->session = session;
  n->count = count;
  n->first = lead;
  n->rect = rect;
  n->bitsPerPixel = 24;
  n->subCode = g0.sub;
  n->resolution = resolution;
  n->mode = mode | (g0.format == 6 ? IGM_RGB : 0);
  n->group = -number;
  n->perObject = perObject ? 1 : 0;
  n->extent = SIZE{rect.right - rect.left, rect.bottom - rect.top};
  n->adjacency = flags;
  n->members = members;
  n->info = info;
  // The smallest scale gives the largest source size, so the combined image keeps the detail of
  // its finest member.
  POINT lo = g0.scale;
  for (JnlImageObject* o = first; o; o = o->nextImage)
    if (o->groupNumber == -number) {
      const Geo g = GeoOf(o);
      lo = POINT{std::min(lo.x, g.scale.x), std::min(lo.y, g.scale.y)};
      o->groupNode = n;
    }
  n->smallestScale = lo;
  // A member rendered alone skips noise removal and the picture kind, and the bit cleared here
  // keeps levelNoMagnify false below.
  if (perObject) {
    n->info.nLevel &= ~kNoMagnifyBit;
    n->info.nNoise = 0;
    if (n->info.nKind >= 0 && n->info.nKind <= 3) n->info.nKind = -1;
  }
  if (lead->source.flags & BMD_EXPANDED) n->info.nFromPalette = 1;
  const int32_t format = (n->mode & IGM_RGB) ? kPhotoFormatRGB : kPhotoFormatBGR;
  const int32_t noMagnify = (mode & IGM_NO_MAGNIFY) ? 1 : 0;
  // Read before the bit is stripped below, as the engine is given the level without it.
  const bool levelNoMagnify = (n->info.nLevel & kNoMagnifyBit) != 0;
  int32_t qformat = format, accepted = 0, analyse = 0, pieces = 0, magnifiable = 0;
  if (e->queryFormat(&qformat, &accepted, &analyse, &pieces, &magnifiable, noMagnify, 1, levelNoMagnify ? 0 : 1,
                     &n->info) != kEnhOk)
    return;
  const int32_t startMode = (levelNoMagnify || perObject) ? 0 : 1;
  n->info.nLevel &= ~kNoMagnifyBit;
  if (e->createImage(session, &n->info, &n->image) != kEnhOk) {
    n->image = nullptr;
    return;
  }
  _StrBitmapInfo dst{n->extent.cx, n->extent.cy, 24, format, 0, {0, 0, 0}};
  const LONG sx = MulDivRound(n->extent.cx, 50000, lo.x), sy = MulDivRound(n->extent.cy, 50000, lo.y);
  SIZE src{sx, sy};
  if (!perObject) {
    // Comes first because the totals below use the positions it stores in enginePos.
    Layout(n);
    LONG sumW = 0, sumH = 0, maxW = 0, maxH = 0, totalW = 0, totalH = 0;
    for (JnlImageObject* o = first; o; o = o->nextImage) {
      if (o->groupNumber != -number) continue;
      const Geo g = GeoOf(o);
      sumW = Sat(int64_t{sumW} + g.s.cx);
      sumH = Sat(int64_t{sumH} + g.s.cy);
      maxW = std::max(maxW, g.s.cx);
      maxH = std::max(maxH, g.s.cy);
      totalW = std::max(totalW, Sat(int64_t{o->enginePos.x} + g.s.cx));
      totalH = std::max(totalH, Sat(int64_t{o->enginePos.y} + g.s.cy));
    }
    // The strip's source size comes from the members: 100 by 50 beside 60 by 50 makes 160 by 50.
    // Overlapping strips use the furthest end reached, since a sum would count the shared part
    // twice. The order of the tests matches the choice of layout in Layout.
    if (flags & IGA_SIDE) src = SIZE{sumW, maxH};
    else if (flags & IGA_STACKED) src = SIZE{maxW, sumH};
    else if (flags & IGA_SIDE_OVER) src = SIZE{totalW, sy};
    else if (flags & IGA_STACKED_OVER) src = SIZE{sx, totalH};
    // Across the strip, the size is at least what the smallest scale asks for.
    if (flags & IGA_STACKED) src.cx = std::max(src.cx, sx);
    if (flags & IGA_SIDE) src.cy = std::max(src.cy, sy);
  }
  SIZE start = src;
  // When the source is larger than its destination, the engine starts with the larger size, but
  // engineSource stays the extent. Render then scales positions by extent / extent and so places
  // members in destination pixels.
  if (perObject && (n->extent.cx < sx || n->extent.cy < sy)) {
    start = SIZE{std::max(n->extent.cx, sx), std::max(n->extent.cy, sy)};
    src = n->extent;
  }
  n->engineSource = src;
  _StrBitmapInfo source{start.cx, start.cy, 24, format, start.cx * 3, {0, 0, 0}};
  int32_t res = resolution, margins[4] = {}, factor = 1;
  if (start.cx <= 0 || start.cy <= 0 || start.cx > kEnhMaxSide || start.cy > kEnhMaxSide ||
      e->startImage(n->image, startMode, &source, &dst, &res, 1, &margins[0], &margins[1], &margins[2], &margins[3],
                    &factor, 1, noMagnify) != kEnhOk) {
    // No piece has been added yet, so the image can be destroyed without releasing any.
    e->destroyImage(n->image);
    n->image = nullptr;
    return;
  }
  // Read back from dst after startImage, which received its address; Render maps destination
  // positions onto this size.
  n->output = SIZE{dst.nWidth, dst.nHeight};
  n->smallest = POINT{INT32_MAX, INT32_MAX};
  for (JnlImageObject* o = first; o; o = o->nextImage)
    if (o->groupNumber == -number)
      n->smallest = POINT{std::min(n->smallest.x, o->anchor.x), std::min(n->smallest.y, o->anchor.y)};
  if (analyse) {
    int r = kEnhOk;
    for (JnlImageObject* o = first; o && r == kEnhOk; o = o->nextImage) {
      // The flag stays with the source, so its pixels are passed to the analysis once.
      if (o->groupNumber != -number || (o->source.flags & BMD_ANALYSED)) continue;
      const Geo g = GeoOf(o);
      _StrBitmapInfo pi;
      const BYTE* bits = PiecePixels(o, g, &pi, format);
      const LONG px = MulDiv0(int64_t{o->anchor.x} - n->smallest.x, n->engineSource.cx, n->extent.cx);
      const LONG py = MulDiv0(int64_t{o->anchor.y} - n->smallest.y, n->engineSource.cy, n->extent.cy);
      r = e->analysePiece(n->image, px, py, &pi, bits, 0);
      o->source.flags |= BMD_ANALYSED;
      // The render reads the rows again, part by part, when the member
      // first plays; until then they need not be held.
      LetGoOfRows(o, g, 0, g.s.cy);
    }
    // A last call without pixels and with 1 as its final argument closes the analysis after all
    // pieces.
    if (r == kEnhOk) r = e->analysePiece(n->image, 0, 0, nullptr, nullptr, 1);
    if (r != kEnhOk) {
      e->destroyImage(n->image);
      n->image = nullptr;
      return;
    }
  }
  // Merged members are added together up front, since rendering one share may need its neighbours'
  // pixels. The others are added in Render, one at a time.
  if (!perObject) {
    for (JnlImageObject* o = first; o; o = o->nextImage) {
      if (o->groupNumber != -number) continue;
      const Geo g = GeoOf(o);
      _StrBitmapInfo pi;
      const BYTE* bits = PiecePixels(o, g, &pi, format);
      if (e->addPiece(n->image, o->enginePos.x, o->enginePos.y, &pi, bits) != kEnhOk) {
        // One failed piece gives up the whole combined image, so none of the members gets a share
        // with a hole in it.
        e->releasePieces(n->image, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
        e->destroyImage(n->image);
        n->image = nullptr;
        return;
      }
      o->source.flags |= BMD_PLACED;
    }
  }
}

// Positions of a merged node's members in the combined image's source
// pixels: a strip of members edge to edge, or overlapping.
void ImageGroup::Layout(ImageNode* n) {
  const LONG number = -n->group;
  const LONG left = n->rect.left, top = n->rect.top;
  // MakeNode has already negated the numbers, so members are matched by the negative value.
  auto isMember = [&](const JnlImageObject* o) { return o->groupNumber == -number; };
  DWORD members = 0;
  for (JnlImageObject* o = first; o; o = o->nextImage) {
    if (!isMember(o)) continue;
    const Geo g = GeoOf(o);
    // Every member starts where its own scale puts it.
    o->enginePos = POINT{MulDiv0(int64_t{o->anchor.x} - left, g.s.cx, g.d.cx),
                         MulDiv0(int64_t{o->anchor.y} - top, g.s.cy, g.d.cy)};
    ++members;
  }
  const DWORD f = n->adjacency;
  // The edge-to-edge forms win over the overlapping ones. With no flag left, members keep the
  // positions computed from their own scale.
  const DWORD kind = (f & IGA_SIDE) ? IGA_SIDE : (f & IGA_STACKED) ? IGA_STACKED : (f & IGA_SIDE_OVER) ? IGA_SIDE_OVER
                     : (f & IGA_STACKED_OVER)                        ? IGA_STACKED_OVER
                                                                     : 0;
  if (!kind) return;
  const bool across = kind == IGA_SIDE || kind == IGA_SIDE_OVER;
  // The member that starts the strip: the leftmost (or topmost), the last
  // in list order among equals.
  JnlImageObject* start = nullptr;
  for (JnlImageObject* o = first; o; o = o->nextImage) {
    if (!isMember(o)) continue;
    // <= rather than < makes a later member replace an equal one.
    if (!start || (across ? o->anchor.x <= start->anchor.x : o->anchor.y <= start->anchor.y)) start = o;
  }
  if (!start) return;
  auto mark = [](JnlImageObject* o) { o->source.flags |= BMD_LAID_OUT; };
  auto isPlaced = [](const JnlImageObject* o) { return (o->source.flags & BMD_LAID_OUT) != 0; };
  mark(start);
  JnlImageObject* prevObj = start;
  Geo prev = GeoOf(start);
  LONG edge = across ? prev.dst.right : prev.dst.bottom;
  if (kind == IGA_SIDE || kind == IGA_STACKED) {
    // The list need not be in strip order, so each round looks for members starting exactly at the
    // current edge. There are at most as many rounds as members, and a round without a match ends
    // the search; the rest keep their first positions.
    for (DWORD round = 0; round < members; ++round) {
      bool found = false;
      for (JnlImageObject* o = first; o; o = o->nextImage) {
        if (!isMember(o) || isPlaced(o)) continue;
        const Geo g = GeoOf(o);
        if ((across ? g.dst.left : g.dst.top) != edge) continue;
        // Summing source widths avoids gaps from scaling: members 100 and 60 wide on the page,
        // with sources of 200 and 120, start at 0 and 200.
        if (across) o->enginePos.x = Sat(int64_t{prevObj->enginePos.x} + prev.s.cx);
        else o->enginePos.y = Sat(int64_t{prevObj->enginePos.y} + prev.s.cy);
        mark(o);
        prevObj = o;
        prev = g;
        edge = across ? g.dst.right : g.dst.bottom;
        found = true;
      }
      if (!found) break;
    }
  } else {
    for (JnlImageObject* o = first; o; o = o->nextImage) {
      if (!isMember(o) || isPlaced(o)) continue;
      const Geo g = GeoOf(o);
      if ((across ? g.dst.left : g.dst.top) > edge) continue;
      if (across) {
        // The overlap is converted to source pixels: with the edge at 100, the left at 90 and 200
        // source pixels across 100, it is 20, so after a first member at 0 with 200 pixels this
        // one starts at 180.
        const LONG overlap = MulDivRound(int64_t{edge} - g.dst.left, g.s.cx, g.d.cx);
        o->enginePos.x = Sat(int64_t{prevObj->enginePos.x} + prev.s.cx - overlap);
        // The factor is rounded to a whole number, which does no harm here: this layout requires
        // equal tops, so the offset is 0.
        o->enginePos.y = Sat(int64_t{MulDivRound(g.s.cy, 1, g.d.cy)} * (int64_t{g.dst.top} - top));
      } else {
        const LONG overlap = MulDivRound(int64_t{edge} - g.dst.top, g.s.cy, g.d.cy);
        o->enginePos.y = Sat(int64_t{prevObj->enginePos.y} + prev.s.cy - overlap);
        o->enginePos.x = Sat(int64_t{MulDivRound(g.s.cx, 1, g.d.cx)} * (int64_t{g.dst.left} - left));
      }
      mark(o);
      prevObj = o;
      prev = g;
      edge = across ? g.dst.right : g.dst.bottom;
    }
  }
  // The mark serves this call only; left set, it would make a later Layout take the members for
  // placed.
  for (JnlImageObject* o = first; o; o = o->nextImage) o->source.flags &= ~BMD_LAID_OUT;
}

BYTE* ImageGroup::Render(JnlImageObject* o) {
  auto* n = static_cast<ImageNode*>(o ? o->groupNode : nullptr);
  if (!n || !n->image || n->extent.cx <= 0 || n->extent.cy <= 0) return nullptr;
  const JcEnhanceEngine* e = g_jcEnhanceEngine;
  const Geo g = GeoOf(o);
  const int32_t format = (n->mode & IGM_RGB) ? kPhotoFormatRGB : kPhotoFormatBGR;
  LONG w, h, x, y;
  if (n->perObject) {
    // The member's piece is added just for this render and released at the end, so overlapping
    // members of the same node do not mix.
    x = MulDivRound(int64_t{o->anchor.x} - n->rect.left, n->engineSource.cx, n->extent.cx);
    y = MulDivRound(int64_t{o->anchor.y} - n->rect.top, n->engineSource.cy, n->extent.cy);
    _StrBitmapInfo pi;
    const BYTE* bits = PiecePixels(o, g, &pi, format);
    if (e->addPiece(n->image, x, y, &pi, bits) != kEnhOk) return nullptr;
    w = g.s.cx;
    h = g.s.cy;
  } else {
    // The combined image already holds all pieces; the member's destination rectangle is mapped
    // onto the engine's output size to find its share.
    w = MulDivRound(g.d.cx, n->output.cx, n->extent.cx);
    h = MulDivRound(g.d.cy, n->output.cy, n->extent.cy);
    x = MulDivRound(int64_t{o->anchor.x} - n->rect.left, n->output.cx, n->extent.cx);
    y = MulDivRound(int64_t{o->anchor.y} - n->rect.top, n->output.cy, n->extent.cy);
  }
  w = std::max(w, g.s.cx);
  h = std::max(h, g.s.cy);
  BYTE* block = nullptr;
  // Rows are padded to 4 bytes: 101 pixels take 303 bytes, stored as 304.
  const uint64_t rowBytes = (static_cast<uint64_t>(w) * n->bitsPerPixel / 8 + 3) & ~uint64_t{3};
  const uint64_t total = 24 + rowBytes * static_cast<uint64_t>(h);
  if (w > 0 && h > 0 && w <= kEnhMaxSide && h <= kEnhMaxSide && total <= 0x7FFFFFFF)
    block = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(total)));
  if (block) {
    // The copied header keeps the source's format words; sizes, row length and the table length,
    // now 0, are then set for the share, so its pixels follow at byte 24.
    std::memcpy(block, o->source.Bytes(), 24);
    kv::StoreLE32(block + 4, static_cast<uint32_t>(static_cast<DWORD>(w)));
    kv::StoreLE32(block + 8, static_cast<uint32_t>(static_cast<DWORD>(h)));
    kv::StoreLE32(block + 12, static_cast<uint32_t>(static_cast<DWORD>(rowBytes)));
    kv::StoreLE32(block + 16, static_cast<uint32_t>(0));
    kv::StoreLE32(block + 20, static_cast<uint32_t>(static_cast<DWORD>(rowBytes * static_cast<uint64_t>(h))));
    // The member's source rows that the rows of the share from `next` on
    // still read: those from the one above it by the scale, less a margin.
    const LONG pieceTop = n->perObject ? y : o->enginePos.y;
    auto firstNeeded = [&](LONG next) {
      // An output row is turned into a source row: with 2000 output and 1000 source rows, row 1024
      // reads from 512. For a piece at the top, less the 64 rows of margin, rows 0 to 447 can go.
      const LONG sourceRow = MulDiv0(next, n->engineSource.cy, std::max<LONG>(n->output.cy, 1));
      return Sat(int64_t{sourceRow} - pieceTop - kContextRows);
    };
    LONG letGo = 0;
    for (LONG row = 0; block && row < h; row += kShareRowsPerCall) {
      const LONG rows = std::min(kShareRowsPerCall, h - row);
      _StrBitmapInfo di{w, rows, n->bitsPerPixel, format, static_cast<int32_t>(rowBytes), {0, 0, 0}};
      const LONG top = Sat(int64_t{y} + row);
      if (e->renderRect(n->image, x, top, w, rows, &di, block + 24 + rowBytes * static_cast<uint64_t>(row), x, top) !=
          kEnhOk) {
        // A failed part discards the whole block, so a half-filled share is not returned.
        GlobalFree(block);
        block = nullptr;
        break;
      }
      const LONG done = row + rows;
      // After the last part, nothing below is needed and the remaining rows go too.
      const LONG upTo = done < h ? firstNeeded(Sat(int64_t{y} + done)) : g.s.cy;
      // The limit only moves forward, so no row is let go twice in one render; a negative first
      // result changes nothing.
      if (upTo > letGo) {
        LetGoOfRows(o, g, letGo, upTo);
        letGo = upTo;
      }
    }
  }
  // Reached after a failed allocation or render as well, so the piece added above does not stay in
  // the image.
  if (n->perObject) e->releasePieces(n->image, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  return block;
}

BOOL JcParseWithImageGroup(JobContext* c, PageJournal* j) {
  if (j->journalFlags & PJ_PARSE_FAILED) return FALSE;
  bool made = false;
  // The group has to exist before Parse, because Build works on the members collected by then. An
  // existing group is kept and not built again.
  if (!j->imageGroup && j->Open()) {
    // The page's enhancement selector: the second copy of the colour words
    // when the page carries it.
    DWORD triple;
    std::memcpy(&triple, j->view + 348, 4);
    // Four nonzero bytes at 348 mean that the second copy is present, so the selector is read at
    // 358 instead of 352.
    const WORD selector = kv::LoadLE16(j->view + (triple ? 358 : 352));
    if (selector == 2 || (c->optionFlags & JCO_ENHANCE_ALL)) {
      DWORD mode = 0;
      if (c->renderFlags & JCR_PREVIEW) mode |= IGM_NO_MAGNIFY;
      if (c->optionFlags & JCO_ENHANCE_ALL) mode |= IGM_PER_IMAGE;
      const tagKVPAGEDEVMODE& dm = c->docHeader.Devmode();
      auto* g = new (c) ImageGroup(c, dm.resolutionY, dm.cmValue368, static_cast<WORD>(dm.cmValue362),
                                   static_cast<DWORD>(dm.cmValue372), static_cast<DWORD>(dm.cmValue376), dm.cmFlags364,
                                   mode, c->resourceModule);
      j->imageGroup = g;
      // If the group cannot be allocated, the page is still parsed, just without grouping.
      made = g != nullptr;
    }
  }
  if (!j->Parse()) return FALSE;
  // Only now is the member list complete, which Build needs to find neighbours.
  if (made) static_cast<ImageGroup*>(j->imageGroup)->Build();
  return TRUE;
}
