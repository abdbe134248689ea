// Services of the printer-interface library: the ink-jet devmode and its
// versions, the model data files, paper geometry, job data for the renderers
// and the module and file names of the printer data file.
#pragma once

#include <windows.h>
#include <compstui.h>
#include <winspool.h>

#include "common/devmode/kvdevmode.h"
#include "common/devmode/kvbandrecords.h"
#include "common/devmode/kvmodelfile.h"
#include "contracts/jobdata.h"
#include "contracts/kvuientry.h"
#include "contracts/kvuimodel.h"
#include "contracts/watermark.h"

#define KV_PATH_MAX 260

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
// The printer data file (DRIVER_INFO_2 pDataFile, ANSI).
INT KVGetDataFile(HANDLE printer, LPSTR path);
// The folder of the driver file, with its trailing backslash.
INT Get_KVPDrvDir(HANDLE printer, LPSTR path);
INT LangMatching(HANDLE printer);
// The driver's whole name (ANSI, 256 bytes; the devmode's field keeps 31
// characters) and the printer name (ANSI, 256 bytes).
INT GetModelName(HANDLE printer, LPSTR name);
INT GetFriendlyName(HANDLE printer, LPSTR name);
// Copies the name with every backslash turned into a comma (at most
// `size` bytes with the NUL).
void Exc_FriendlyName(LPCSTR name, LPSTR out, SIZE_T size);
// The devmode's driver name in ANSI (256 bytes); 0 when it cannot be had.
INT KVDevmodeDriverName(const tagKVDEVMODE* devmode, LPSTR name);
// The driver files folder, with a trailing backslash (KV_PATH_MAX bytes).
INT GetKVFilesPath(LPCSTR driverName, LPSTR path);
INT KVInitDir(LPCSTR driverName, LPSTR folder);
INT KVInitRegistry(LPCSTR keyPath, LPCSTR printerName);
// Reads the head-ID record of a printer; 1 when it is stored.
INT KVReadHeadId(LPCSTR driverName, LPCSTR printerName, printinf00* record);

// ---------------------------------------------------------------------------
// Model data files.

// The readers of an open DAT or CFG file (KVReadDatFile, KVReadCfgFile) are
// in contracts/kvuimodel.h.
// Empties every user slot of the CFG header, then reads the UCF file over
// them (records it does not hold stay empty); 1 when the file exists.
INT KVLoadUcfFile(LPCSTR path, tagUIInstanceInfo* data);
// The user presets and user papers in use.
void KVCountUserSlots(tagUIInstanceInfo* data);
// Makes *table a zero-filled block of at least `bytes`, keeping one that is
// large enough.
BOOL KVUIEnsureTable(void** table, SIZE_T bytes);
// The 32-byte header of the printer's DAT file; 0 when it cannot be read.
INT KVReadDatHeader(HANDLE printer, tagDATHEADER* header);
void Convert_upp_strc(PTR_USERPAPERSTRUCT* dst, const PTR_USERPAPERSTRUCT_300* src, WORD count);

// ---------------------------------------------------------------------------
// Paper geometry (dots unless said otherwise).

INT Get_CurPaperSizeSub(DEVMODEW* devmode, INT paperId, POINT* size, tagUIInstanceInfo* data);
void Get_PaperMarginSub2(DEVMODEW* devmode, tagUIInstanceInfo* data, RECT* first, RECT* second, SHORT paperId,
                         WORD* paperType);
void Get_CurPaperMargin2(DEVMODEW* devmode, tagUIInstanceInfo* data, RECT* margins, SHORT paperId);
POINT PrnPrintable(DEVMODEW* devmode, tagUIInstanceInfo* data, SHORT paperId, SHORT mode);
void SetPhysicalMargin(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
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

INT InitKRCQDM(DEVMODEW* devmode, HANDLE printer);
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
// Writes "DLLName32=" + the module's file name and extension into the 32
// bytes of the marker, zero-filled and terminated; a name longer than 21
// characters keeps its first 21.
void KVSetModuleMarker(char* marker, LPCSTR modulePath);

// Validation and merge of a devmode from outside into a valid one (1
// merged, 0 the model data could not be loaded: the source was copied), and
// the rule sets of the paper source, the colour mode and the watermark.
INT KVMergeDevMode(tagKVDEVMODE* dst, tagKVDEVMODE* src, HANDLE printer);
void ModifyCheckBin(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void ModifySource(tagKVDEVMODE* devmode, INT binIndex, tagUIInstanceInfo* data);
void ModifyColor(tagKVDEVMODE* devmode, INT color, tagUIInstanceInfo* data);
INT ModifyWaterMark(tagKVDEVMODE* devmode, HANDLE printer);

// ---------------------------------------------------------------------------
// The watermark file (contracts/watermark.h). Every user may write it: its
// counts are believed only as far as the file holds whole records (at most
// 30 in all), text fields are read within their bounds and thumbnails are
// checked against their own sizes.

// The header and the 30 records of the file (records it does not hold whole
// are zero), the header's counts clamped to them; 1 when the file holds its
// header. `records` holds KV_WATERMARK_RECORDS records; `held` (may be null)
// gets the number of whole records the file holds.
INT KVReadWatFile(LPCSTR path, PTR_WMHEADER_99* header, tagWATERSET* records, INT* held = nullptr);
// The same into a new moveable block of 30 records (KVUIFree), or null.
tagWATERSET* KVLoadWatRecords(LPCSTR path, PTR_WMHEADER_99* header, INT* held = nullptr);
// Writes the header and the first `count` records (at most 30) into the
// existing file; with no header only the records behind it. 1 when written.
INT KVWriteWatFile(LPCSTR path, const PTR_WMHEADER_99* header, const tagWATERSET* records, INT count);
// A record's name (read within its 32 bytes) and source path, terminated,
// into `out` of `size` bytes; the name set cut to KV_WATERMARK_NAME_MAX bytes
// on a character boundary (the outline behind it is kept).
void KVWatName(const tagWATERSET& record, char* out, size_t size);
void KVSetWatName(tagWATERSET& record, const char* name);
void KVWatSource(const tagWATERSET& record, char* out, size_t size);
// The devmode's watermark flags from a record's: bit 2 for a bitmap, bit 1
// for a text mark.
WORD KVWatFlagsWithKind(WORD flags, BOOL bitmap);
// The letter of built-in mark `index` in string 1831 of the resource module
// (A green and blue, B blue, F blue and red, L green, R red, Y green and
// red; 0 for none), and its blue, green and red (black for other letters).
char KVMarkLetter(HMODULE resModule, INT index);
const BYTE* KVMarkColor(HMODULE resModule, INT index);
// The watermark library of the printer (key WaterMarkDialog), loaded; null
// when it is not there.
HMODULE KVLoadWatermarkLibrary(HANDLE printer);
// Whether `bytes` bytes hold a whole packed DIB of a 40-byte header without
// compression: its colour table and every pixel row inside them.
INT KVCheckPackedDib(const void* dib, SIZE_T bytes);

// Brings the file of the sheet's printer (data->printer) up to date: creates
// it with the model's built-in marks (data->watModelMarks) and their
// thumbnails, renews the built-in records for another language keeping the
// user's, or writes a damaged file again whole. 1, or 0 when it cannot be
// written.
INT InitWatData(HWND window, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// Name (72 bytes) and bitmap path (260 bytes) of one record; the counts of
// the file go into the data.
INT LoadWatMark(INT index, LPSTR name, LPSTR bitmapPath, tagKVDEVMODE* devmode, tagUIInstanceInfo* data,
                HANDLE printer);
// The appearance of one record into the devmode.
INT LoadExData(INT index, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, HANDLE printer);
// The same as LoadWatMark, and the record's thumbnail into data->watDibSource
// and a working copy into data->watDib: a thumbnail that is missing, or
// older than its bitmap, is made again first and the records rewritten. 1
// when the thumbnail was loaded.
INT LoadWatMarkWithDib(HWND window, INT index, LPSTR name, LPSTR bitmapPath, tagKVDEVMODE* devmode,
                       tagUIInstanceInfo* data);
// Makes record `index`'s thumbnail again and writes the 30 records behind
// the file's header: 1 (also without the watermark library), 0 when the
// bitmap cannot be read or the file written.
INT UpdateSmallDib(HWND window, tagWATERSET* records, INT index, tagKVDEVMODE* devmode, INT builtInCount,
                   HANDLE printer);
// Frees the thumbnail of the data.
void KVFreeWatThumbnail(tagUIInstanceInfo* data);

// The thumbnail path: the driver files folder + the bitmap's file name with
// the extension "SWB" (KV_PATH_MAX bytes); 0 when it does not fit.
INT KV_MakeSWBFileName(LPCSTR driverName, LPSTR out, LPCSTR bitmapPath);
// Default contents of built-in record `index` (the caller sets its name and
// bitmap path first); the colour letters come from the data's resource
// module.
INT SetDefEXWatData(tagWATERSET* records, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, INT index,
                    BOOL fullDensity);
// The record's rectangle from its position code, size and bitmap shape on
// the output printable area; a division by an empty side or an unknown
// shape counts as 0 (the rectangle is then empty at its position).
void SetDefWMPos(tagKVDEVMODE* devmode, tagWATERSET* records, INT index);
// Width x 100 / height of the record's bitmap; 0 when it cannot be read.
WORD CalcDefMRatio(const tagWATERSET* records, INT index, tagKVDEVMODE* devmode);
// Creates the file when it does not exist; 1 when it is there.
INT KVInitFile(LPCSTR path);
// Packed device-independent bitmaps.
DWORD GetDibInfoHeaderSize(const void* dib);
DWORD GetDibWidth(const void* dib);
DWORD GetDibHeight(const void* dib);
WORD DibNumColors(const void* dib);
WORD PaletteSize(const void* dib);
BYTE* GetDibBitsAddr(void* dib);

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
  // The page record of a property sheet (a _CBSTRUC on the heap).
  LPVOID pageParam;
};
typedef tagUIDATA UIDATA;
tagUIDATA* FillUiData(HANDLE printer, tagKVDEVMODE* callerDevmode, WORD mode);
void FreeUiData(tagUIDATA* data);


// ---------------------------------------------------------------------------
// Job data for the renderers.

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
BOOL WINAPI DRVUIGetJobData(tagKVDEVMODE* devmode, tagDRVUIDATA* data);
BOOL WINAPI DRVUIGetJobDataEx(tagKVDEVMODE* devmode, tagDRVUIDATAEX* data);
LPVOID WINAPI CreateStruct(DWORD kind, tagKVDEVMODE* devmode, LPCSTR dataFile, LPCSTR printerName,
                                 ULONG_PTR value, ULONG_PTR* pair);
BOOL WINAPI DestroyStruct(DWORD kind, LPVOID record);
}

// ---------------------------------------------------------------------------
// Printer-interface entry points and device capabilities.

// Capability indexes of DrvDeviceCapabilities.
#ifndef DC_FIELDS
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_BINNAMES 12
#define DC_ENUMRESOLUTIONS 13
#define DC_FILEDEPENDENCIES 14
#define DC_TRUETYPE 15
#define DC_PAPERNAMES 16
#define DC_ORIENTATION 17
#define DC_COPIES 18
#define DC_BINADJUST 19
#define DC_EMF_COMPLIANT 20
#define DC_DATATYPE_PRODUCED 21
#define DC_COLLATE 22
#endif
// Modes of DrvConvertDevMode.
#ifndef CDM_CONVERT
#define CDM_CONVERT 1
#define CDM_CONVERT351 2
#define CDM_DRIVER_DEFAULT 4
#endif
// Characters of one paper name and one source name in the name lists.
#define KV_PAPERNAME_CHARS 64
#define KV_BINNAME_CHARS 24

// One paper of the metric paper list (resource 513): id, size in 0.1 mm.
typedef struct KV_PACKED tagPAPERSMM {
  WORD id;
  WORD width;
  WORD length;
} tagPAPERSMM;
KV_CHECK_SIZE(tagPAPERSMM, 6);

// The shared bodies of the document properties: without DM_PROMPT the
// devmode of the printer with the caller's merged in, copied out in the
// caller's sizes (578, 1 done, or a negative error); with it the document
// sheet (the library's result: 1 applied, 0 not, negative when the sheet
// could not be shown).
LONG SimpleDocumentProperties(DOCUMENTPROPERTYHEADER* header);
LONG KVDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out, DEVMODEW* in, DWORD mode);
// Runs the common property sheet library on a sheet callback: its answer,
// or -1 when the library or its entry is missing (nothing is stored in
// `result` then).
LONG CallComPstUI(HWND window, PFNPROPSHEETUI callback, LPARAM lParam, DWORD* result);
// The help file of the printer (KV_PATH_MAX bytes); the driver name is not
// read.
INT GetHelpPathEx(LPSTR path, LPCSTR driverName, HANDLE printer);
// Write-access probes: the driver files folder (a file can be made there),
// the registry's printer key, the driver's key (created when missing).
INT ChkSysDirAtt(tagKVDEVMODE* devmode);
INT ChkRegAtt();
INT ChkRegKey_Att(LPCSTR driverName, LPCSTR printerName);
// The module handle kept at initialisation.
HINSTANCE KVGetModuleInstance();

// Capability routines: each loads the model data for one answer. The lists
// fill `out` when it is given and answer the number of entries (0 when the
// model data cannot be loaded); paper names are KV_PAPERNAME_CHARS and
// source names KV_BINNAME_CHARS characters each, terminated.
INT Get_PaperIndexs(tagKVDEVMODE* devmode, HANDLE printer, WORD* out);
INT Get_PaperSize(tagKVDEVMODE* devmode, HANDLE printer, POINT* out);
INT Get_PaperNames(tagKVDEVMODE* devmode, HANDLE printer, WCHAR* out);
INT Get_BinIndexs(tagKVDEVMODE* devmode, HANDLE printer, WORD* out);
INT Get_BinNames(tagKVDEVMODE* devmode, HANDLE printer, WCHAR* out);
// (length << 16) | width of the selected source in 0.1 mm; 0 without one.
DWORD Get_MaxExtent(tagKVDEVMODE* devmode, HANDLE printer);
DWORD Get_MinExtent(tagKVDEVMODE* devmode, HANDLE printer);
// The same limits as a point (defaults without the source); 0 when the
// model data cannot be loaded.
INT Get_MaxPrintable(tagKVDEVMODE* devmode, HANDLE printer, POINT* out);
INT Get_MinPrintable(tagKVDEVMODE* devmode, HANDLE printer, POINT* out);
// The metric paper list (id 513 only): a global block the caller frees.
HGLOBAL KV_UiGetResource(DWORD type, DWORD id, tagKVDEVMODE* devmode, HANDLE printer);
HGLOBAL KVGetResource2(DWORD type, DWORD id, tagKVDEVMODE* devmode, HANDLE printer);
SIZE_T SizeofMMPS(tagKVDEVMODE* devmode, HANDLE printer);
INT BuildMMPS(tagKVDEVMODE* devmode, tagPAPERSMM* out, SIZE_T size, HANDLE printer);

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
