// The job data that the printer-interface library (kvui) gives the
// renderers: the printable area of a job's devmode and the data file, bound
// by name by the spooler side and the job control's preview.
#pragma once

#include <windows.h>

#include "common/devmode/kvdevmode.h"

struct tagDRVUIDATA {
  LONG left, top, right, bottom;
  char dataFile[260];
};
KV_CHECK_SIZE(tagDRVUIDATA, 276);

struct tagDRVUIDATAEX {
  LONG version;                // 0: 1
  LONG left, top, right, bottom;
  char dataFile[260];          // 20
  LONG edgeOffset;             // 280
  LONG trim[4];                // 284
  LONG edgeMode;               // 300
  LONG watermarkFlag;          // 304
  WORD outputPaper;            // 308
  BYTE reserved310[2];
};
KV_CHECK_OFFSET(tagDRVUIDATAEX, edgeOffset, 280);
KV_CHECK_OFFSET(tagDRVUIDATAEX, edgeMode, 300);
KV_CHECK_OFFSET(tagDRVUIDATAEX, outputPaper, 308);
KV_CHECK_SIZE(tagDRVUIDATAEX, 312);

// DRVUIGetJobData fills a tagDRVUIDATA; DRVUIGetJobDataEx a tagDRVUIDATAEX
// whose version (1) and data file the caller sets first.
typedef BOOL(WINAPI* PFN_DRVUIGetJobData)(tagKVDEVMODE* devmode, tagDRVUIDATA* data);
typedef BOOL(WINAPI* PFN_DRVUIGetJobDataEx)(tagKVDEVMODE* devmode, tagDRVUIDATAEX* data);
