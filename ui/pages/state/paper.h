// What the Paper page and its dialogs (user papers, output paper, booklet
// and duplex) keep per sheet.
#pragma once

#include <windows.h>

struct KVPAPERSTATE {
  INT DialogUnits;                 // unit of the size dialogs
  INT SavedUnits;
  INT UserPaperSel;
  INT EditGuard;
  WORD BindingPosEdit;
  WORD MaxAreaNotes;
};
