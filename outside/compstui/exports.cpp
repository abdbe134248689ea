// Entry points of the common property sheet library.
#include "outside/compstui/compstui.h"
#include "platform/modules/kvmodules.h"

KV_EXPORT_TABLE(KV_EXPORT_NAMED(CommonPropertySheetUIW));
