// Entry points of the band-output module.
#include "outside/band_output/bandout.h"
#include "platform/modules/kvmodules.h"

// Publishes the document, page and band calls by ordinals 10 to 14, and TerminatePageEx by its
// name.
KV_EXPORT_TABLE(KV_EXPORT_ORDINAL(10, BandOpenDoc), KV_EXPORT_ORDINAL(11, BandStartPage),
                KV_EXPORT_ORDINAL(12, BandOutput), KV_EXPORT_ORDINAL(13, BandEndPage),
                KV_EXPORT_ORDINAL(14, BandEndDoc), KV_EXPORT_NAMED(TerminatePageEx));
