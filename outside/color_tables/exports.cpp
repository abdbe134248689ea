/*
 * Makes CtGetResource reachable from outside the module.
 */
#include "contracts/kvctab.h"
#include "platform/modules/kvmodules.h"

// The test fixture looks this up by name, not ordinal.
KV_EXPORT_TABLE(KV_EXPORT_NAMED(CtGetResource));
