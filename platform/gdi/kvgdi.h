// User-mode drawing: device contexts, bitmaps, pens, brushes, regions, fonts.
#pragma once

#include "platform/base/kvbase.h"

KVAPI HBRUSH WINAPI GetSysColorBrush(int nIndex);
