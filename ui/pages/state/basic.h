// What the Basic page, its Detail dialog and the Save-settings dialog keep
// per sheet.
#pragma once

#include <windows.h>

#include "common/devmode/kvdevmode.h"

// The ink levels of the status client as the ink meters take them: level
// slots (1 black, 2 on colour), then the flags.
struct KVINKINFO {
  LONG level[16];
  DWORD flags;
};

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
  KVINKINFO InkInfo;               // the ink meter's record
  DWORD InkWaitStart;              // when the page began to wait for the status (tick count)
  INT InkWaiting;                  // 1 while timer 1 runs
};
