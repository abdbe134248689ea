// Sheet composition: sends the stored pages into the slots of a sheet (N-up,
// posters, one page per sheet) and places each slot's logical page on the
// sheet (offset, inner margin, clip and frame).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <windows.h>

#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/saturate.h"
#include "job/control/sheet.h"
#include "platform/base/kvendian.h"

namespace {

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }
// Scaled values are kept in 16 bits, as the placement records them.
int64_t Keep16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Divisions by page extents and resolutions: 0 when the divisor is.
int64_t Div(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

// Positions of the 4-up slots in halves of the sheet, by placement code.
constexpr BYTE kQuadPositions[4][4][2] = {
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},  // any other code
    {{1, 0}, {0, 0}, {1, 1}, {0, 1}},  // 1
    {{0, 0}, {0, 1}, {1, 0}, {1, 1}},  // 2
    {{1, 0}, {1, 1}, {0, 0}, {0, 1}},  // 3
};
// Slot of the k-th page of a 4-up sheet, by order code.
constexpr BYTE kQuadOrder[4][4] = {{0, 2, 1, 3}, {2, 0, 3, 1}, {0, 1, 2, 3}, {2, 3, 0, 1}};

bool IsNup(const JobContext* c) { return (c->docHeader.Devmode().layoutFlags & 0x8) != 0; }
DWORD NupCount(const JobContext* c) { return c->docHeader.Devmode().layoutKind == 3 ? 4 : 2; }

DWORD SlotOf(const JobContext* c, DWORD k) {
  if (NupCount(c) == 4) {
    WORD order = c->docHeader.Devmode().arrangement;
    return kQuadOrder[order < 4 ? order : 2][k & 3];
  }
  return c->docHeader.Devmode().arrangement == 5 ? 1 - (k & 1) : (k & 1);
}

}  // namespace

JcPosterEdges JcPosterEdgesOf(const JobContext* c, bool wide) {
  const DWORD overlap = c->docHeader.Devmode().posterOverlap;
  const int64_t res = c->docHeader.Devmode().resolutionX;
  JcPosterEdges e{0, 0, 0};
  if (overlap & 0x2) {
    if (wide) {
      e.overlap = res * 142 / 360;
      e.border = res * 196 / 360;
    } else {
      e.overlap = res * 100 / 360;
    }
  }
  if (overlap & 0x1) e.cutLine = res * 6 / 360;
  return e;
}

DWORD JcSlotOfPage(const JobContext* c, DWORD k) { return SlotOf(c, k); }

DWORD JcPlacementCode(const JobContext* c) {
  if (!IsNup(c)) return 0;
  if (c->docHeader.Devmode().layoutKind == 3) return 2;
  return c->docHeader.Devmode().arrangement == 6 ? 6 : 4;
}

DWORD JcPosterSide(const JobContext* c) {
  DWORD k = 1;
  while ((k + 1) * (k + 1) <= c->tileCount) ++k;
  return k;
}

void JcSetTileOffset(JobContext* c, PageJournal* j, DWORD tile) {
  const DWORD k = JcPosterSide(c);
  const JcPosterEdges e = JcPosterEdgesOf(c, (c->optionFlags & JCO_POSTER_WIDE) != 0);
  const int64_t f = e.overlap + e.cutLine, g = e.border;
  int64_t W = c->docHeader.sheetWidth, H = c->docHeader.sheetHeight;
  j->tileOffset = POINT{Sat((W - g - f) * (tile % k)), Sat((H - g - f) * (tile / k))};
  j->tileIndex = tile;
}

void JcPlaceSlot(JobContext* c, DWORD s, PageJournal* j, DWORD code) {
  const WORD layout = c->docHeader.Devmode().layoutFlags;
  const bool nup = (layout & 0x8) != 0;
  // The N-up code means something only on an N-up sheet.
  const WORD nupCode = nup ? c->docHeader.Devmode().layoutKind : 0;
  const WORD edge2 = c->docHeader.Devmode().bookletOption, edge = c->docHeader.Devmode().bindingEdge;
  const int64_t margin = static_cast<int16_t>(c->docHeader.Devmode().bindingMargin);
  const bool inkjet = c->docHeader.Devmode().printMethod == 3;
  const bool poster = (c->renderFlags & JCR_POSTER) != 0;
  const int64_t resX = c->docHeader.Devmode().resolutionX, resY = c->docHeader.Devmode().resolutionY;
  const int64_t W = c->docHeader.sheetWidth, H = c->docHeader.sheetHeight;
  const int64_t pw = c->docHeader.printableWidth, ph = c->docHeader.printableHeight;
  // The dots per inch along the sheet's x and y as the page lies on it: an
  // ink-jet sheet turned on the paper (the orientation of the edited header
  // is 2: a landscape page, or upright pages two to a sheet) has its x axis
  // along the paper's length, in dots of the vertical resolution. Lengths
  // of one axis are compared with the other's in inches, and margins are
  // measured in their own axis's dots.
  const bool turned = inkjet && c->docHeader.dmOrientation == 2;
  const int64_t dpiX = turned ? resY : resX, dpiY = turned ? resX : resY;
  // A length a along x is longer on paper than b along y, and the other way.
  auto longerX = [&](int64_t a, int64_t b) { return a * dpiY > b * dpiX; };
  auto longerY = [&](int64_t a, int64_t b) { return a * dpiX > b * dpiY; };
  // The binding margin is given in dots of the horizontal resolution.
  const int64_t marginX = inkjet ? Div(margin * dpiX, resX) : margin;
  const int64_t marginY = inkjet ? Div(margin * dpiY, resX) : margin;
  int64_t W2 = W / 2, H2 = H / 2;
  int64_t ox = 0, oy = 0;
  auto store = [&] { j->SetPageOffset(Sat(ox), Sat(oy)); };
  const RECT P{0, 0, Sat(pw), Sat(ph)};
  j->clipRect = j->frameRect = P;
  RECT R = P;
  if (s > 3) s = 3;

  // 1. The binding shift of the page.
  int64_t sx = 0, sy = 0;
  const bool shiftY = (nupCode == 2 && edge2 == 3) || (nupCode != 2 && edge == 1);
  if ((layout & 0x4) && (c->docHeader.Devmode().exFlags & 0x40)) {
    LONG shift = 0;
    if (!j->BindingShift(&shift)) {
      store();
      return;
    }
    // Given in dots of the horizontal resolution, as the binding margin.
    const int64_t dots = static_cast<DWORD>(shift);
    if (shiftY) sy = inkjet ? Div(dots * dpiY, resX) : dots;
    else sx = inkjet ? Div(dots * dpiX, resX) : dots;
  }

  // 2. The binding margin of the ink-jet family.
  if (inkjet && (layout & 0x4)) {
    if (nupCode == 2) {
      if (edge2 == 3) {
        if (R.bottom > H2 - marginY) {
          R.bottom = Sat(H2 - marginY);
          R.right = Sat(Div(R.bottom * pw, ph));
        }
      } else if (R.right > W2 - marginX) {
        R.right = Sat(W2 - marginX);
        R.bottom = Sat(Div(R.right * ph, pw));
      }
      j->clipRect = j->frameRect = R;
    } else {
      if (nupCode == 1 || nupCode == 3) {
        if (edge == 1) H2 -= marginY / 2;
        else W2 -= marginX / 2;
      }
      if (!nup && (layout & 0x2)) {
        R = edge == 1 ? RECT{0, 0, Sat(W), Sat(H - marginY)} : RECT{0, 0, Sat(W - marginX), Sat(H)};
        j->clipRect = R;
      }
    }
  }

  // 3. The slot's offset.
  if (nup) {
    if (nupCode == 3) {
      const BYTE* pos = kQuadPositions[code < 4 ? code : 0][s];
      ox = pos[0] * W2;
      oy = pos[1] * H2;
    } else if (nupCode == 1 || nupCode == 2) {
      if (code == 5) ox = (1 - static_cast<int64_t>(s & 1)) * W2;
      else if (code == 6) oy = (s & 1) * H2;
      else ox = (s & 1) * W2;
    }
  } else if (!inkjet) {
    if ((layout & 0x1) && (layout & 0x1000)) {
      int64_t dx = Abs(W - pw), dy = Abs(H - ph);
      if (dx > dy) ox = dx / 2;
      else oy = dy / 2;
    }
    store();
    return;
  }

  // 4. The inner margin base.
  int64_t f = 0, g = 0;
  if (inkjet) {
    if (nupCode != 2) {
      f = dpiX * 42 / 360;
      g = dpiY * 42 / 360;
    }
  } else {
    HRSRC found = c->resourceModule ? FindResourceA(c->resourceModule, MAKEINTRESOURCEA(c->docHeader.printerId),
                                                    MAKEINTRESOURCEA(514))
                                    : nullptr;
    HGLOBAL loaded = found ? LoadResource(c->resourceModule, found) : nullptr;
    const BYTE* rec = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!rec || SizeofResource(c->resourceModule, found) < 52) {
      store();
      return;
    }
    auto u16 = [&](int o) { return static_cast<int64_t>(kv::LoadLE16(rec + o)); };
    f = Div(resX * u16(48), u16(44));
    g = Div(resY * u16(50), u16(46));
  }

  // 5. The scale percentage and its kind; 6. the scaled margin.
  int64_t p;
  int kind;
  if (inkjet && nup) {
    kind = nupCode == 3 ? 4 : 2;
    // Half the sheet's x against its whole x (4-up) or y (2-up), in inches.
    p = Keep16(kind == 4 ? Div(W2 * 100 - f * 100, W) : Div((W2 * 100 - f * 100) * dpiY, H * dpiX));
  } else if (inkjet) {
    kind = 1;
    p = Keep16(Div(pw * 100, W));
  } else {
    kind = nupCode == 3 ? 4 : 2;
    p = Keep16(Div(pw * 100, kind == 4 ? W : H));
  }
  int64_t mx = 0, my = 0;
  if (kind == 4) {
    mx = Keep16(f * p / 100);
    my = Keep16(g * p / 100);
  } else if (kind == 2) {
    // Each axis's margin in its own dots (the same where both resolutions
    // are equal).
    mx = Keep16((inkjet ? f : g) * p / 100);
    my = Keep16((inkjet ? g : f) * p / 100);
  }
  j->pageMargin = POINT{Sat(mx), Sat(my)};
  ox += mx;
  oy += my;
  store();

  // 7. The frame of an N-up slot.
  if (nup && (layout & 0x1) && nupCode != 2) {
    int64_t w = R.right, h = R.bottom;
    if (nupCode == 3) {
      w = W2 - 2 * mx;
      h = H2 - 2 * my;
    } else if (nupCode == 1) {
      int64_t Wb = W, Hb = H;
      if ((layout & 0x4) && (layout & 0x2)) {
        if (edge == 1) Hb -= marginY;
        else Wb -= marginX;
      }
      if (longerY(Hb, Wb)) {
        w = Wb - 2 * mx;
        h = H2 - 2 * my;
      } else {
        w = W2 - 2 * mx;
        h = Hb - 2 * my;
      }
    }
    if (layout & 0x2) {
      j->frameRect = RECT{R.left, R.top, Sat(w), Sat(h)};
      j->clipRect = RECT{std::max(R.left, P.left), std::max(R.top, P.top), std::min(Sat(w), P.right),
                         std::min(Sat(h), P.bottom)};
    } else {
      j->frameRect = j->clipRect = P;
    }
  }

  if ((layout & 0x1) && (layout & 0x1000) && !poster) {
    // 8. Centring in the available extent.
    int64_t aw, ah;
    if (nup && nupCode == 1) {
      int64_t Wb = W, Hb = H;
      if (layout & 0x4) {
        if (edge == 1) Hb -= marginY;
        else Wb -= marginX;
      }
      if (longerY(Hb, Wb)) {
        aw = Wb;
        ah = H2;
      } else {
        aw = W2;
        ah = Hb;
      }
      aw -= 2 * mx;
      ah -= 2 * my;
    } else if (nup && nupCode == 2) {
      if (edge2 == 3) {
        aw = W;
        ah = H / 2 - marginY;
      } else {
        aw = W / 2 - marginX;
        ah = H;
      }
    } else if (nup) {
      aw = W2 - 2 * mx;
      ah = H2 - 2 * my;
    } else {
      aw = W - 2 * mx;
      ah = H - 2 * my;
      if (inkjet && (layout & 0x4)) {
        if (edge == 1) ah -= marginY;
        else aw -= marginX;
      }
    }
    int64_t dx = Abs(aw - j->clipRect.right), dy = Abs(ah - j->clipRect.bottom);
    if (longerX(dx, dy)) ox += dx / 2;
    else oy += dy / 2;
    store();
  } else if (inkjet && nup && (nupCode == 1 || nupCode == 2)) {
    // 9. Centring of an ink-jet 2-up page in its half of the sheet.
    bool ySide = nupCode == 2 ? edge2 == 3 : edge == 1;
    int64_t F = (layout & 0x4) && ySide ? marginY : 0;
    int64_t u = (layout & 0x4) && !ySide ? marginX : 0;
    int64_t hw = W, hh = H;
    if (longerX(W, H) || (!longerY(H, W) && c->docHeader.dmOrientation == 2)) hw = W / 2;
    else hh = H / 2;
    int64_t rx = Abs(hw - 2 * mx - u - j->frameRect.right) / 2, ry = Abs(hh - 2 * my - F - j->frameRect.bottom) / 2;
    if (longerX(rx, ry)) ox += rx;
    else oy += ry;
    store();
  }

  // 10. Centring of a poster on its tiles.
  if (poster && !((layout & 0x1) && (layout & 0x2))) {
    const JcPosterEdges e = JcPosterEdgesOf(c, (c->docHeader.Devmode().posterOverlap & 0x4) != 0);
    const int64_t t = e.overlap, u = e.border;
    int64_t k = 1;
    switch (static_cast<int16_t>(c->docHeader.Devmode().posterMode)) {
      case -1: k = 2; break;
      case -2: k = 3; break;
      case -3: k = 4; break;
      default: break;
    }
    int64_t dx = k * (W - u) - (k - 1) * t - j->clipRect.right;
    int64_t dy = k * (H - u) - (k - 1) * t - j->clipRect.bottom;
    if (longerX(Abs(dx), Abs(dy))) ox += dx / 2;
    else oy += dy / 2;
    store();
  }

  // 11. The binding shift (the preview shows it only for code 2).
  if (inkjet && (layout & 0x4) && !((c->renderFlags & JCR_PREVIEW) && nupCode != 2)) {
    ox += sx;
    oy += sy;
    store();
  }
  // 12. The shift of a wide poster overlap.
  if (poster && (c->docHeader.Devmode().posterOverlap & 0x4)) {
    ox += dpiX * 98 / 360;
    oy += dpiY * 98 / 360;
    store();
  }
}

BOOL JcFlushPendingSheet(JobContext* c) {
  if (!c || !IsNup(c)) return TRUE;
  DWORD n = NupCount(c);
  DWORD k = (c->pageCount - 1) % n;
  c->currentSlot = SlotOf(c, k);
  if (k == n - 1) return TRUE;
  return JcPageLoop(c, n, 0);
}

extern "C" BOOL JCSendPage(JobContext* c, LPCSTR pageFile, DWORD deleteFlag, DWORD tileMask) {
  if (!c) return TRUE;
  ++c->pageCount;
  c->currentSlot = 0;
  if (IsNup(c)) {
    DWORD n = NupCount(c);
    DWORD k = (c->pageCount - 1) % n;
    DWORD slot = SlotOf(c, k);
    if (c->slotJournal[slot]) JcDestroyJournal(c, c->slotJournal[slot]);
    c->slotJournal[slot] = JcNewJournal(c, pageFile, deleteFlag, static_cast<int>(slot));
    c->currentSlot = slot;
    if (k == n - 1) return JcPageLoop(c, n, 0);
    return TRUE;
  }
  if (c->renderFlags & JCR_POSTER) {
    DWORD n = std::min<DWORD>(c->tileCount, 32);
    bool reverse = (c->docHeader.Devmode().layoutFlags & 0x800) != 0;
    DWORD lastTile = reverse ? 0 : n - 1;
    BOOL result = TRUE;
    bool created = false;
    for (DWORD step = 0; step < n; ++step) {
      DWORD tile = reverse ? n - 1 - step : step;
      if (!(tileMask & (1u << tile))) continue;
      if (!created) {
        created = true;
        if (c->slotJournal[0]) JcDestroyJournal(c, c->slotJournal[0]);
        c->slotJournal[0] = JcNewJournal(c, pageFile, deleteFlag == 1 ? (tile == lastTile) : deleteFlag, 0);
      }
      PageJournal* j = c->slotJournal[0];
      // A caller's delete flag of 1 deletes the bitmap files on the last tile only.
      if (j && deleteFlag == 1) {
        if (tile == lastTile) j->journalFlags |= PJ_DELETE_FILES;
        else j->journalFlags &= ~PJ_DELETE_FILES;
      }
      if (j) JcSetTileOffset(c, j, tile);
      result = JcPageLoop(c, 1, tile);
      if (!result) break;
    }
    if (c->slotJournal[0]) JcDestroyJournal(c, c->slotJournal[0]);
    c->slotJournal[0] = nullptr;
    JcDestroyPageHeap(c);
    return result;
  }
  if (c->slotJournal[0]) JcDestroyJournal(c, c->slotJournal[0]);
  c->slotJournal[0] = JcNewJournal(c, pageFile, deleteFlag, 0);
  // A page without its journal would print blank: the sheet reports it.
  if (!c->slotJournal[0]) c->errorBits |= JCE_MEMORY;
  return JcPageLoop(c, 1, 0);
}
