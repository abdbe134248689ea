// Entry points of kvmark: the thumbnail maker, the text-watermark writer and
// the DIB reader by ordinal and name; the two dialogs by name.
#include "platform/modules/kvmodules.h"
#include "watermark/dialogs.h"

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, CreateSmallDIB), KV_EXPORT_ENTRY(2, CreateTextWatermarkBitmap),
                KV_EXPORT_ENTRY(3, ReadDib), KV_EXPORT_NAMED(WatermarkDialog), KV_EXPORT_NAMED(WaterAddDeleteDlg));
