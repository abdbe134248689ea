// kvui's model data of a printer as a program reads it beside the library
// (the printer-interface services, linked into the program): the printer's
// devmode, stored or built from the defaults, the model data files loaded
// into one record, and a paper chosen by the model's paper table.
#pragma once

#include <windows.h>

#include "common/devmode/kvdevmode.h"
#include "common/devmode/kvmodelfile.h"
#include "contracts/watermark.h"

// ---------------------------------------------------------------------------
// The loaded model data of one service call or one property sheet.

struct tagUIInstanceInfo {
  PTR_PRESETSTRUCT curPreset;
  INT curPresetIndex;
  INT paperCount, binCount, strIdCount, mediaCount, halftoneCount, medResCount, medResIdxCount;
  INT groupCount[3];
  INT userPresetCount;
  INT presetSlotCount;
  INT userPaperCount;
  tagCFGHEADER cfgHeader;
  PTR_PRESETSTRUCT* presets;
  tagDATHEADER* datHeader;
  tagDATPAPER* papers;
  tagDATBIN* bins;
  tagDATSTRID* strIds;
  tagDATREC10* media;
  tagDATREC6* halftones;
  tagDATMEDRES* medRes;
  tagDATMEDRESIDX* medResIdx;
  PTR_USERPAPERSTRUCT* userPapers;
  PTR_USERPAPERSTRUCT_300* oldUserPapers;
  HMODULE resModule;
  // The printer of the sheet (the watermark file is the printer driver's).
  HANDLE printer;
  // Counts of the watermark file as last read (until then the model's
  // built-in count).
  INT watBuiltInCount, watUserCount, watTotalCount;
  // The model's built-in watermarks as the resource module names them
  // (watModelMarkCount records with name and bitmap path), made by the
  // pages' loader; the file is made from them.
  tagWATERSET* watModelMarks;
  INT watModelMarkCount;
  // The file's records while one operation runs, else null.
  tagWATERSET* watRecords;
  // The name of the current mark.
  char watName[72];
  // The current mark's thumbnail as read (a packed DIB of watDibSize bytes)
  // and the working copy the preview colours; both null when none is
  // loaded.
  void* watDibSource;
  void* watDib;
  INT watDibSize;
};
typedef tagUIInstanceInfo UIInstanceInfo;

// Loads the printer's model data files into `data` (the devmode's model);
// 1 when loaded, released with Free_DatFileLib.
INT Get_DatFileLib(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, HANDLE printer, LPCSTR dataFile);
INT Free_DatFileLib(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// Loads the UI resource module into the data; 0 with a message when it
// cannot be loaded.
INT Get_ResHandle(tagKVDEVMODE* devmode, HANDLE printer, tagUIInstanceInfo* data);

// The paths of the printer's model data files (DAT, CFG); 1 when found.
INT Get_DATName2(HANDLE printer, LPSTR path);
INT Get_CFGName2(HANDLE printer, LPSTR path);
// Readers of an open DAT or CFG file into the data's tables (blocks that are
// large enough are kept): KVMODEL_OK, KVMODEL_VERSION (not version 1024) or
// KVMODEL_DAMAGED (short, or values outside the model's limits); the counts
// stay 0 unless the file was read whole.
#define KVMODEL_OK 0
#define KVMODEL_VERSION 1
#define KVMODEL_DAMAGED 2
INT KVReadDatFile(HANDLE file, tagUIInstanceInfo* data);
INT KVReadCfgFile(HANDLE file, tagUIInstanceInfo* data);

// The printer's stored devmode, or the model's defaults; 1 when made.
INT KVGetRegDevmode(HANDLE printer, tagKVDEVMODE* devmode);
INT KVGetDefDevmode(tagKVDEVMODE* devmode, HANDLE printer);

// The paper `paperId` of the model's table set into the devmode, with its
// sizes and margins.
void Get_NewPaper(tagKVDEVMODE* devmode, SHORT paperId, tagUIInstanceInfo* data);
