// Services of the printer-interface library: the ink-jet devmode and its
// versions, the model data files, paper geometry, job data for the renderers
// and the module and file names of the printer data file.
#pragma once

#include <windows.h>
#include <winspool.h>

#include "common/devmode/kvdevmode.h"
#include "common/devmode/kvbandrecords.h"
#include "common/devmode/kvmodelfile.h"

#define KV_PATH_MAX 260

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
};
typedef tagUIInstanceInfo UIInstanceInfo;

// Moveable global blocks locked for their life, as the tables use them.
LPVOID KVUIAlloc(SIZE_T bytes);
void KVUIFree(LPVOID block);

// Message box with the caption "Dlg DLL Message" and an OK button.
void Notify(const char* text);

// ---------------------------------------------------------------------------
// Module and file names (output buffers hold KV_PATH_MAX characters).

// The data file's folder plus the value of the key; 1 when found.
INT KVUIGetModuleName(WORD keyNumber, LPSTR path, LPCSTR dataFile);

INT GetModuleNameFromDat(HANDLE printer, LPSTR path, WORD keyNumber);
INT Get_UIName2(HANDLE printer, LPSTR path);
INT Get_UIRcName2(HANDLE printer, LPSTR path);
INT Get_HelpName2(HANDLE printer, LPSTR path);
INT Get_DATName2(HANDLE printer, LPSTR path);
INT Get_CFGName2(HANDLE printer, LPSTR path);
INT Get_UCFName2(HANDLE printer, LPSTR path);
INT Get_WATName2(HANDLE printer, LPSTR path);
INT Get_UtilName2(HANDLE printer, LPSTR path);
INT Get_INFName2(HANDLE printer, LPSTR path);
INT Get_LUMENName2(HANDLE printer, LPSTR path);
INT Get_WatSetDialogName(HANDLE printer, LPSTR path);
INT Get_INKLevelControl(HANDLE printer, LPSTR path);
INT Get_DevIDMDL2(HANDLE printer, LPSTR name);
INT Get_QWModuleNameSP(LPCSTR dataFile, LPSTR path);
INT Get_HTNameSP(LPCSTR dataFile, LPSTR path);
INT Get_RondoRCNameSP(LPCSTR dataFile, LPSTR path);
INT Get_RondoRC_NumSP(LPCSTR dataFile, INT* count);
INT Get_DATNameSP(LPCSTR dataFile, LPSTR path);
INT Get_CFGNameSP(LPCSTR dataFile, LPSTR path);
INT Get_UCFNameSP(LPCSTR dataFile, LPSTR path, LPCSTR driverName);
INT GetKVDirPathName(LPCSTR driverName, LPSTR path);
INT GetDriverDirectoryPath(HANDLE printer, LPSTR path);
// The folder of the driver file, with its trailing backslash.
INT Get_KVPDrvDir(HANDLE printer, LPSTR path);
INT LangMatching(HANDLE printer);
// Driver name (ANSI, 256 bytes) and printer name (ANSI, 256 bytes).
INT GetModelName(HANDLE printer, LPSTR name);
INT GetFriendlyName(HANDLE printer, LPSTR name);
// Copies the name with every backslash turned into a comma (at most
// `size` bytes with the NUL).
void Exc_FriendlyName(LPCSTR name, LPSTR out, SIZE_T size);
// The driver files folder, with a trailing backslash (KV_PATH_MAX bytes).
INT GetKVFilesPath(LPCSTR driverName, LPSTR path);
INT KVInitDir(LPCSTR driverName, LPSTR folder);
INT KVInitRegistry(LPCSTR keyPath, LPCSTR printerName);
// Reads the head-ID record of a printer; 1 when it is stored.
INT KVReadHeadId(LPCSTR driverName, LPCSTR printerName, printinf00* record);

// ---------------------------------------------------------------------------
// Model data files.

INT Get_DatFileLib(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, HANDLE printer, LPCSTR dataFile);
INT Free_DatFileLib(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void Convert_upp_strc(PTR_USERPAPERSTRUCT* dst, const PTR_USERPAPERSTRUCT_300* src, WORD count);

// ---------------------------------------------------------------------------
// Paper geometry (dots unless said otherwise).

INT Get_CurPaperSizeSub(DEVMODEW* devmode, INT paperId, POINT* size, tagUIInstanceInfo* data);
void Get_PaperMarginSub2(DEVMODEW* devmode, tagUIInstanceInfo* data, RECT* first, RECT* second, SHORT paperId,
                         WORD* paperType);
void Get_CurPaperMargin2(DEVMODEW* devmode, tagUIInstanceInfo* data, RECT* margins, SHORT paperId);
POINT PrnPrintable(DEVMODEW* devmode, tagUIInstanceInfo* data, SHORT paperId, SHORT mode);
void SetPhysicalMargin(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void Get_NewPaper(tagKVDEVMODE* devmode, SHORT paperId, tagUIInstanceInfo* data);
void BinChg_PapSizeSet(DEVMODEW* devmode, tagUIInstanceInfo* data, INT paperIndex);
void SelectDefPaper(HWND window, tagUIInstanceInfo* data, DEVMODEW* devmode, INT mode, char* name, INT sourceIndex);
INT CheckPaperSize(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, WORD mode);
INT CheckPapSize_BinLim(INT sourceIndex, tagUIInstanceInfo* data, DEVMODEW* devmode);
INT CheckPapConform(INT sourceIndex, tagUIInstanceInfo* data, DEVMODEW* devmode);
INT Check_Enable4SideTriming(tagUIInstanceInfo* data, DEVMODEW* devmode, INT sourceIndex);
INT CountSupportPaperNum(INT total, INT mask, tagUIInstanceInfo* data);
void CalZoomExtRate(DEVMODEW* devmode, tagUIInstanceInfo* data);
void CalZoomExtRate2(tagKVDEVMODE* devmode);
INT CheckZoomRate(HWND window, DEVMODEW* devmode, tagUIInstanceInfo* data, INT flag);
WORD GetPaperType(DEVMODEW* devmode, tagUIInstanceInfo* data);
void Check_BindingPos(DEVMODEW* devmode, tagUIInstanceInfo* data);
void Copy_pt(RECT* dst, const RECT* src);

// ---------------------------------------------------------------------------
// The devmode.

INT KVGetDefDevmode(tagKVDEVMODE* devmode, HANDLE printer);
INT InitKRCQDM(DEVMODEW* devmode, HANDLE printer);
INT KVGetRegDevmode(HANDLE printer, tagKVDEVMODE* devmode);
LONG ConvertDevmode(DEVMODEW* src, DEVMODEW* dst);
INT ConvertDevmodeOut(DEVMODEW* src, DEVMODEW* limit, DEVMODEW* dst);
WORD CheckDevmodeVersion(const DEVMODEW* devmode);
INT CommonDrvConvertDevmode(LPCWSTR name, DEVMODEW* in, DEVMODEW* out, LONG* needed, DWORD mode,
                            const DRIVER_VERSION_INFO* versions, HANDLE printer);
void DisableDriver98(tagKVDEVMODE* devmode, HANDLE printer);
void ModifyToKR351dev(tagKVDEVMODE351* out, tagKVDEVMODE* in, HANDLE printer);
void KVCopyPropDevmode(const DEVMODEW* src, DEVMODEW* dst);
INT KVGetPropertyData(HANDLE printer, tagKVPROP40* property);
INT KVSetPropertyData(HANDLE printer, tagKVPROP40* property);
INT KVGetDefProperty(tagKVPROP40* property, DEVMODEW* devmode, HANDLE printer);
INT KVCheckPermission(HANDLE printer);
INT UpgradeKVDevmode(HANDLE printer);
// The printer name into 64 characters (a name of 64 or more keeps its first
// 32) and the driver name into 32 (at most 31 and the terminator, the rest
// zero); both always terminated.
INT KVGetPrinterName(HANDLE printer, WCHAR* name);
INT KVGetPrinterInfo(HANDLE printer, WCHAR* driverName);
// A global block with the printer information of a level (caller frees
// with GlobalFree), or NULL.
HGLOBAL MyGetPrinter(HANDLE printer, DWORD level);
// Writes "DLLName32=" + the module's file name and extension.
void KVSetModuleMarker(char* marker, LPCSTR modulePath);

// Validation and merge of a devmode from outside into a valid one (1
// merged, 0 the model data could not be loaded: the source was copied), and
// the rule sets of the paper source, the colour mode and the watermark.
INT KVMergeDevMode(tagKVDEVMODE* dst, tagKVDEVMODE* src, HANDLE printer);
void ModifyCheckBin(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void ModifySource(tagKVDEVMODE* devmode, INT binIndex, tagUIInstanceInfo* data);
void ModifyColor(tagKVDEVMODE* devmode, INT color, tagUIInstanceInfo* data);
INT ModifyWaterMark(tagKVDEVMODE* devmode, HANDLE printer);

// The watermark file: an 18-byte header and 30 records of 810 bytes.
#define KV_WATERMARK_HEADER_SIZE 18
#define KV_WATERMARK_RECORD_SIZE 810
#define KV_WATERMARK_RECORDS 30

// The per-sheet record.
struct tagUIDATA {
  HANDLE heap;
  LPVOID pfnComPropSheet;
  HANDLE hComPropSheet;
  DWORD permission;
  tagKVPROP40 property;
  alignas(8) tagKVDEVMODE devmode;
  HANDLE printer;
  HANDLE pages[4];
  HMODULE resModule;
  HMODULE inkModule;
};
typedef tagUIDATA UIDATA;
tagUIDATA* FillUiData(HANDLE printer, tagKVDEVMODE* callerDevmode, WORD mode);
void FreeUiData(tagUIDATA* data);


// ---------------------------------------------------------------------------
// Job data for the renderers.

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

// Records handed to the band-output module (in memory only).
struct tagHTSTRUCT3 {
  WORD version;
  LONG colorCorrection;
  LONG reserved8;
  LONG dither;
  LONG adjust[6];
  LONG inkLimit;
  LONG reserved44;
  BYTE* idTable;               // 32 bytes, or NULL
  LONG reserved52;
};

extern "C" {
KVAPI BOOL WINAPI DRVUIGetJobData(tagKVDEVMODE* devmode, tagDRVUIDATA* data);
KVAPI BOOL WINAPI DRVUIGetJobDataEx(tagKVDEVMODE* devmode, tagDRVUIDATAEX* data);
// The type other modules bind it with (the job handler declares the same).
typedef BOOL(WINAPI* PFN_DRVUIGetJobDataEx)(tagKVDEVMODE* devmode, tagDRVUIDATAEX* data);
KVAPI LPVOID WINAPI CreateStruct(DWORD kind, tagKVDEVMODE* devmode, LPCSTR dataFile, LPCSTR printerName,
                                 ULONG_PTR value, ULONG_PTR* pair);
KVAPI BOOL WINAPI DestroyStruct(DWORD kind, LPVOID record);
}

LONG Get_HTLeftMargin(tagKVDEVMODE* devmode, RECT* first, RECT* second, tagUIInstanceInfo* data);
LONG Get_ColorCorrection(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
LONG Get_MediaType(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, INT which);
LONG Get_HT_Bit(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
LONG Get_DitherFlag(tagKVDEVMODE* devmode);
DWORD Get_QWOption(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
DWORD Get_ExOption(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, DWORD flags);
LONG Get_PRT_FORMAT(tagKVDEVMODE* devmode);
WORD Get_SelectQWID(tagKVDEVMODE* devmode, LPCSTR printerName);
INT AdjustTrimingPos(tagKVDEVMODE* devmode, POINT* size, tagUIInstanceInfo* data);
INT SetHTStruct3(tagKVDEVMODE* devmode, tagHTSTRUCT3* record, tagUIInstanceInfo* data, LPCSTR printerName);
INT Fill_lpIDTbl(tagKVDEVMODE* devmode, tagHTSTRUCT3* record, tagUIInstanceInfo* data, LPCSTR printerName);
INT SetPrtStruct3(tagKVDEVMODE* devmode, tagPRTSTRUCT3* record, tagUIInstanceInfo* data, LPCSTR dataFile,
                  LPCSTR printerName, DWORD flags);
INT SetFileNameForRondo(LPCSTR dataFile, tagOPTION* option, tagUIInstanceInfo* data);
