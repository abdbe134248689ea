// Calls of the Basic page into parts of the sheet that are not built yet:
// the page preview and its watermark bitmap (the Paper page's preview
// control replaces these) and the Detail dialog.
#include "ui/pages/kvbasic.h"

void NewPreview(HWND /*page*/, tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* /*data*/, int /*controlId*/) {}

INT UnLoadWaterBitmap(tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* /*data*/) { return 1; }

INT_PTR CALLBACK DetailDlgProc(HWND dialog, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (message == WM_INITDIALOG) {
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}
