// The watermark library kvmark. The printer-interface library loads kvmark.so
// by the printer data file's key WaterMarkDialog and binds its entries by
// name with the types of contracts/watermark.h, which also holds the
// watermark record tagWATERSET (810 bytes), the dialogs' tagWMDLGINFO and
// their option bits.
#pragma once

#include "contracts/watermark.h"
