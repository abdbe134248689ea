// What the Utility page and its environment dialog keep per sheet.
#pragma once

#include <windows.h>

struct KVUTILITYSTATE {
  INT EnvLoaded;                   // 1 once the environment was read in this sheet
  char TempPathEdit[256];          // the temporary folder
  BOOL TempPathChosen;             // it was stored or chosen in the dialog (else only shown)
  WORD ExtOptionsEdit;             // the environment dialog's copy of pdExtOptions
  WORD PmFlags;                    // bit 0 status monitor, bit 1 preview before printing
  HBITMAP DriveBitmaps[5];
  HBITMAP FolderBitmaps[3];
  HBRUSH Background;               // the page's background (the menu colour)
  void* PrinterIdDialog;           // the open printer-ID dialog's own state
  void* EnvironmentDialog;         // the open environment dialog's own state
};
