// The page data of a preview sheet: its size, margins, the placement of
// each slot's page (by the print path's own placement) and its flags.
#include <algorithm>
#include <cstring>
#include <new>

#include "job/control/jcp.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/saturate.h"
#include "job/control/sheet.h"

namespace {

// The sums are made in 64 bits, so an offset that would overflow a LONG reaches Sat instead of
// wrapping.
RECT Moved(const RECT& r, int64_t dx, int64_t dy) {
  return RECT{Sat(r.left + dx), Sat(r.top + dy), Sat(r.right + dx), Sat(r.bottom + dy)};
}

void Store(LONG* out, const RECT& r) {
  out[0] = r.left;
  out[1] = r.top;
  out[2] = r.right;
  out[3] = r.bottom;
}

}  // namespace

// Copies up to `max` index entries of the sheet into `out` and works out which poster tile the
// sheet is. Returns false when the index can't be read or no entry is copied.
bool JcpSheetEntries(JcpHandle* h, DWORD sheet, JcpIndexEntry* out, DWORD max, DWORD* count, DWORD* tile) {
  *count = 0;
  *tile = 0;
  JcpIndexEntry* entries;
  DWORD n;
  {
    // The lock covers only the read. The array it yields belongs to this function, is scanned
    // without the lock and is freed below.
    std::lock_guard<std::mutex> index(h->shared->indexLock);
    if (!JcpReadIndex(h, &entries, &n)) return false;
  }
  // `n` stands for "no entry found yet", since it is no valid index.
  DWORD first = n;
  for (DWORD i = 0; i < n; ++i) {
    if (entries[i].sheetNumber != sheet) continue;
    if (first == n) first = i;
    if (*count < max) out[(*count)++] = entries[i];
  }
  if (first < n && entries[first].path[0]) {
    // Tiles of one poster page follow each other with the same path.
    DWORD following = 0;
    for (DWORD i = first + 1; i < n && std::strcmp(entries[i].path, entries[first].path) == 0; ++i) ++following;
    // The tile number is counted back from the end of the run: with 4 tiles, an entry followed by
    // 3 of the same path is tile 0, and the last one is tile 3. A tile count of 0 is taken as 1.
    const DWORD tiles = h->tileCount ? h->tileCount : 1;
    *tile = following < tiles ? tiles - 1 - following : 0;
  }
  delete[] entries;
  return *count > 0;
}

// JCPRenderRectEx takes both margins off each tile's size and adds the first back once: width 1000
// with margins 50 and 30, two tiles across, gives 50 + 920 * 2 = 1890.
void JcpPosterMargins(const JobContext* c, LONG* m1, LONG* m2) {
  const JcPosterEdges e = JcPosterEdgesOf(c, (c->docHeader.Devmode().posterOverlap & 0x4) != 0);
  *m1 = Sat(e.overlap + e.cutLine);
  *m2 = Sat(e.border);
}

// Builds the record in a local array and copies it out at the end, so the caller's record is
// untouched when FALSE is returned. It must hold kJcpPageDataWords LONGs.
extern "C" BOOL JCPGetPageData(JcpHandle* h, DWORD sheet, LONG* record) {
  if (!h || !h->context || !record || !h->pagesPerSheet) return FALSE;
  JobContext* c = h->context;
  JcpIndexEntry entries[4];
  DWORD count, tile;
  if (!JcpSheetEntries(h, sheet, entries, h->pagesPerSheet < 4 ? h->pagesPerSheet : 4, &count, &tile)) return FALSE;
  LONG out[kJcpPageDataWords] = {};
  // The whole-poster render edits the header copy under the render lock.
  std::lock_guard<std::mutex> lock(h->shared->renderLock);

  const WORD layout = c->docHeader.Devmode().layoutFlags;
  const WORD edge = c->docHeader.Devmode().bindingEdge, booklet = c->docHeader.Devmode().bookletOption;
  const bool duplex = (layout & 0x4) != 0;
  const bool isBooklet = (layout & 0x8) && c->docHeader.Devmode().layoutKind == 2;
  const bool even = (sheet & 1) == 0;

  // Orientation flags.
  DWORD o = 0;
  if (layout & 0x10) o |= 0x2;
  if (layout & 0x40) {
    o |= 0x4;
    if (h->orientation == 1) o ^= 0x2;
    if (layout & 0x2000) o ^= 0x2;
  }
  // The steps build on each other, so their order matters: from 0, orientation 2 gives 0x3, and
  // two pages per sheet then turn that back to 0.
  if (h->orientation == 2) o = (o | 0x1) ^ 0x2;
  if (h->pagesPerSheet == 2) o ^= 0x3;
  if (duplex && even) {
    const bool b0 = (o & 0x1) != 0;
    // Only bit 0x2 changes here, so the margin swap below still tests the same bit 0x1.
    if (!isBooklet ? ((!b0 && edge == 1) || (b0 && edge != 1)) : ((!b0 && booklet == 3) || (b0 && booklet != 3)))
      o ^= 0x2;
  }
  out[jcpd::kOrientation] = static_cast<LONG>(o);

  // Margins, with the binding margin of a duplex job.
  LONG m[4] = {h->margins[0], h->margins[1], h->margins[2], h->margins[3]};
  // Back sides first exchange opposite margins, then the binding margin is added to the side that
  // is bound.
  if (duplex && !isBooklet) {
    if (even) {
      if (!(o & 0x1) && edge == 1) std::swap(m[1], m[3]);
      else if ((o & 0x1) && edge != 1) std::swap(m[0], m[2]);
    }
    // The cast keeps the sign, so a negative binding margin narrows the side.
    const LONG margin = static_cast<int16_t>(c->docHeader.Devmode().bindingMargin);
    const bool p = (layout & 0x2000) != 0, q = !even;
    LONG* target = nullptr;
    // Odd sheets bind on the left and even ones on the right; layout bit 0x2000 reverses this.
    if (edge == 0) target = q != p ? &m[0] : &m[2];
    else if (edge == 1) target = q ? &m[1] : &m[3];
    else if (edge == 2) target = q != p ? &m[2] : &m[0];
    if (target) *target = Sat(int64_t{*target} + margin);
  }
  for (int i = 0; i < 4; ++i) out[jcpd::kMargins + i] = m[i];

  const int64_t W = c->docHeader.sheetWidth, H = c->docHeader.sheetHeight;
  // A nonzero edgeOffset replaces the computed width altogether.
  out[jcpd::kSheetWidth] = h->edgeOffset ? h->edgeOffset : Sat(W + h->margins[0] + h->margins[2]);
  out[jcpd::kSheetHeight] = Sat(H + h->margins[1] + h->margins[3]);
  const DWORD overlap = c->docHeader.Devmode().posterOverlap;
  if ((overlap & 0x2) && (overlap & 0x4)) {
    // The wide overlap, and half the wide border (the shift of the page).
    const JcPosterEdges e = JcPosterEdgesOf(c, true);
    out[jcpd::kOverlap] = Sat(e.overlap);
    out[jcpd::kOverlap + 1] = Sat(e.border / 2);
  }

  // Each slot placed as the print path places it.
  const DWORD exFlags = c->docHeader.Devmode().exFlags;
  const bool poster = (exFlags & 0x1) != 0;
  const bool nup = (layout & 0x8) != 0;
  // Placement runs under temporary preview flags, which are put back after the loop. Skipped slots
  // use `continue`, so they reach the restore too.
  const DWORD savedRender = c->renderFlags, savedOption = c->optionFlags;
  c->renderFlags = JCR_PREVIEW | JCR_BANDED | (poster ? JCR_POSTER : 0);
  c->optionFlags = (c->optionFlags & ~JCO_POSTER_WIDE) | ((overlap & 0x4) ? JCO_POSTER_WIDE : 0);
  if (!c->resourceModule) c->resourceModule = KVLoadResourceModule(JcDataFile(c));
  const DWORD code = JcPlacementCode(c);
  const DWORD slots = nup ? h->pagesPerSheet : 1;
  for (DWORD k = 0; k < count && k < slots; ++k) {
    // A skipped page leaves its slot's rectangles at zero.
    if (entries[k].blank || !entries[k].path[0] || !JcpCheckPageFile(entries[k].path)) continue;
    // The rectangles are stored by slot, which need not equal the page's position `k` in the
    // sheet.
    const DWORD slot = nup ? JcSlotOfPage(c, k) : 0;
    PageJournal* j = JcNewJournal(c, entries[k].path, FALSE, static_cast<int>(slot));
    if (!j) continue;
    if (poster) JcSetTileOffset(c, j, tile);
    JcPlaceSlot(c, slot, j, code);
    const int64_t dx = int64_t{j->pageOffset.x} + m[0], dy = int64_t{j->pageOffset.y} + m[1];
    RECT place = Moved(j->frameRect, dx, dy);
    // On a poster only the content moves by the tile offset; the frame stays where it was placed.
    RECT content = poster ? Moved(j->clipRect, dx - j->tileOffset.x, dy - j->tileOffset.y) : Moved(j->clipRect, dx, dy);
    if (layout & 0x2000) {
      // Measured from the right edge of the sheet.
      const int64_t sw = out[jcpd::kSheetWidth];
      // Mirroring makes the old right edge the new left: on a width of 1000, 100..400 becomes
      // 600..900.
      place = RECT{Sat(sw - place.right), place.top, Sat(sw - place.left), place.bottom};
      content = RECT{Sat(sw - content.right), content.top, Sat(sw - content.left), content.bottom};
    }
    Store(out + jcpd::kSlotRects + 4 * slot, place);
    Store(out + jcpd::kContentRects + 4 * slot, content);
    JcDestroyJournal(c, j);
  }
  c->renderFlags = savedRender;
  c->optionFlags = savedOption;
  // Zero only for a poster tile whose bit is clear. The test against 32 keeps the shift within the
  // mask's width, so higher tiles give 1.
  out[jcpd::kPrints] = poster && tile < 32 && !(c->docHeader.Devmode().posterTiles & (1u << tile)) ? 0 : 1;
  std::memcpy(record, out, sizeof out);
  return TRUE;
}
