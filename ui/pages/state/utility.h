// What the Utility page and its environment dialog keep per sheet.
#pragma once

#include <windows.h>

struct KVUTILITYSTATE {
  INT EnvLoaded;
  char TempPathEdit[256];
  WORD ExtOptionsEdit;
  WORD PmFlags;
  HBITMAP DriveBitmaps[5];
  HBITMAP FolderBitmaps[3];
};
