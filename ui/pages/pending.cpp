// Calls of the Basic page into parts of the sheet that are not built yet:
// the page preview and the release of its watermark bitmap (the Paper
// page's preview control replaces these).
#include "ui/pages/kvbasic.h"

void NewPreview(HWND /*page*/, tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* /*data*/, int /*controlId*/) {}

INT UnLoadWaterBitmap(tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* /*data*/) { return 1; }
