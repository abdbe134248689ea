// What the Basic page, its Detail dialog and the Save-settings dialog keep
// per sheet.
#pragma once

#include <windows.h>

#include "common/devmode/kvdevmode.h"

struct KVBASICSTATE {
  PTR_PRESETSTRUCT Saved;          // the current settings as the Detail dialog opened
  INT ModePictureId;               // bitmap ids of the page's pictures
  INT ColorPictureId;
  INT HalftonePictureId;
  INT QfxPictureId;
  INT ComboDropState;
  INT SettingsSaved;               // 1 once the Save-settings dialog stored the settings
  INT QfxNoiseMemo;
  void* QfxPixels;
  void* QfxEngine;
  LONG AdjValue[6];                // Detail dialog: brightness, contrast, saturation, cyan, magenta, yellow
  WORD AdjFlags[6];
};
