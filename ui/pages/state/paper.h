// What the Paper page and its dialogs (user papers, output paper, booklet
// and duplex) keep per sheet.
#pragma once

#include <windows.h>

struct KVPAPERSTATE {
  INT CopiesPictureId;             // the copies picture (bitmaps 7500-7503)
  WORD MaxAreaNotes;               // bit 0: the model has media 261, bit 1: media 272
  BOOL CopiesWriting;              // the page is writing the copies edit itself
  // The user paper dialog, while it is open.
  INT UserUnits;                   // unit shown: bit 0 0.1 mm, bit 1 0.01 inch, bit 2 coarse
  INT SavedUnits;                  // pdCustomUnits as the dialog opened
  INT UserPaperSel;                // the list position last accepted
  INT EditGuard;                   // 1 while the dialog writes an edit itself
  // The booklet and duplex dialog, and the margin checks of the pages.
  INT BindingUnits;                // unit of the margin: bit 0 0.1 mm, bit 1 0.01 inch
  WORD BindingPosEdit;             // the binding side being edited
};
