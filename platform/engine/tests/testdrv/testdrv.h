// The recording test driver: every hook appends a line describing its call
// and the engine objects it was given, as the driver enumerates them.
#pragma once

#include <string>
#include <vector>

struct TestDrvLog {
  std::vector<std::string> lines;
  // Glyph pictures the driver fetched: handle, size, origin and rows.
  struct Glyph {
    unsigned hg;
    long cx, cy, ox, oy;
    std::vector<unsigned char> bits;
  };
  std::vector<Glyph> glyphs;
  bool failEnablePDEV = false;
  int overlaps = 0;  // hook calls of one device that ran at the same time
  // An engine bitmap as the surface, with no drawing hooked: the engine
  // paints, and each sent page's pixels (24 bits, top-down) are kept.
  bool bitmapSurface = false;
  std::vector<unsigned char> page;
  long pageStride = 0;
  bool haltoneRealize = false;  // realise pattern brushes through the engine's halftoning
  unsigned long logPixelsX = 300, logPixelsY = 300;  // the device's pixels per inch
};

// Exported by name from kvtestdrv.so.
typedef TestDrvLog* (*PFN_TestDrvGetLog)();
