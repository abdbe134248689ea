// Pictures of the resource module for the Basic page and the Detail dialog:
// an 8-bit picture is made through a palette of its own colours, any other
// is loaded as it is; and the document type the governing record prefers.
#include <cstring>
#include <vector>

#include "ui/pages/kvbasic.h"

INT CreateDIBPalette(INT id, tagKVDEVMODE* /*devmode*/, HBITMAP* bitmap, HDC dc, tagUIInstanceInfo* data,
                     INT background) {
  if (!bitmap) return 0;
  *bitmap = nullptr;
  HMODULE module = data ? data->resModule : nullptr;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
  if (!found) return 0;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
  const DWORD size = SizeofResource(module, found);
  BITMAPINFOHEADER header{};
  if (bytes && size >= sizeof header) std::memcpy(&header, bytes, sizeof header);
  // Only a picture whose table and rows lie inside the resource is drawn
  // from its bytes.
  if (bytes && header.biSize == sizeof header && header.biPlanes == 1 && header.biBitCount == 8 &&
      KVCheckPackedDib(bytes, size)) {
    // The colour table follows the header; the pixels follow the table.
    const DWORD colours = header.biClrUsed ? header.biClrUsed : 256;
    const size_t table = header.biSize + static_cast<size_t>(colours) * sizeof(RGBQUAD);
    if (colours <= 256 && table <= size) {
      std::vector<BYTE> block(sizeof(LOGPALETTE) + colours * sizeof(PALETTEENTRY));
      auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
      logical->palVersion = 0x300;
      logical->palNumEntries = static_cast<WORD>(colours);
      const auto* quads = reinterpret_cast<const RGBQUAD*>(bytes + header.biSize);
      for (DWORD i = 0; i < colours; ++i)
        logical->palPalEntry[i] = PALETTEENTRY{quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue, 0};
      HPALETTE palette = CreatePalette(logical);
      HPALETTE old = palette ? SelectPalette(dc, palette, background) : nullptr;
      if (palette) RealizePalette(dc);
      *bitmap = CreateDIBitmap(dc, &header, CBM_INIT, bytes + table, reinterpret_cast<const BITMAPINFO*>(bytes),
                               DIB_RGB_COLORS);
      if (old) SelectPalette(dc, old, background);
      if (palette) DeleteObject(palette);
    }
  } else {
    *bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(id));
  }
  FreeResource(loaded);
  return 1;
}

void SetColorMatchingArgColor(tagUIInstanceInfo* data) {
  const tagDATMEDRESIDX* g = KVGoverning(data);
  data->curPreset.ColorMatching = static_cast<WORD>(g && (g->correctionFlags & 0x20) ? 5 : 0);
}
