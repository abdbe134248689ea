// What the Layout page and its dialogs (poster, page order, watermark) keep
// per sheet.
#pragma once

#include <windows.h>

struct KVLAYOUTSTATE {
  WORD SavedLayoutMode;
  WORD SavedNupFlags;
  WORD NupOrderEdit;
  INT SavedPosterFlags;
  INT SavedPosterTiles;
  INT WatDataReady;                // 1 once the watermark file is up to date
};
