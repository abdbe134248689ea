// The page-printer family of the driver: the model record as the driver reads
// it, the device property, the form table, the devmode merge and validation,
// and the device fonts.
#pragma once

#include "kernel/driver/kvdrv.h"
#include "platform/base/kvendian.h"

namespace kvdrv {

// A model record with bounds-checked reads: a field beyond the record reads
// as zero and a sub-table is cut to the entries the record really holds.
struct ModelView {
  const BYTE* p = nullptr;
  ULONG size = 0;
  BYTE B(ULONG off) const { return p && off < size ? p[off] : 0; }
  WORD W(ULONG off) const { return p && off + 2 <= size ? kv::LoadLE16(p + off) : 0; }
  DWORD D(ULONG off) const { return p && off + 4 <= size ? kv::LoadLE32(p + off) : 0; }
  // The sub-table at the record offset held in word offWord, with *count
  // entries of entrySize bytes cut to the record; null when it is empty.
  const BYTE* Table(ULONG offWord, ULONG entrySize, ULONG* count) const;
  // The same for a table at a record offset given directly.
  const BYTE* TableAt(ULONG offset, ULONG entrySize, ULONG* count) const;
};

// Device property (853 bytes, "KVDeviceProperty").
constexpr ULONG KVDEVPROPERTY_SIZE = 853;
namespace prop {
constexpr ULONG CodePage = 2, CharSet = 6, FontCardCount = 7, FontCardIds = 9, CardCount2 = 19, CardIds2 = 21,
                Memory = 33, UnitCount = 37, UnitIds = 39, AddedSourceCount = 45, AddedSources = 47,
                SourceCount = 103, ValidSourceCount = 105, Sources = 107, SourceEntry = 68, MaxSources = 10,
                Hardware = 787;
}  // namespace prop
inline WORD PropW(const BYTE* p, ULONG off) { return kv::LoadLE16(p + off); }
inline void PropSetW(BYTE* p, ULONG off, WORD v) { kv::StoreLE16(p + off, v); }

// Form table KVFORMBASE: u16 count, then 96-byte entries from byte 2, the
// user-size entry last.
struct KV_PACKED KVFORM {
  WORD number;
  WORD printerPaper;
  LONG width;   // 0.1 mm
  LONG height;
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
  WCHAR name[32];
  WORD flags;
  WORD reserved;
};
KV_CHECK_SIZE(KVFORM, 96);
KV_CHECK_OFFSET(KVFORM, name, 28);
KV_CHECK_OFFSET(KVFORM, flags, 92);
constexpr WORD KVFORM_OUTSIDE = 0x0001;
constexpr WORD KVFORM_INSIDE = 0x0002;
constexpr WORD KVFORM_ADDED = 0x0010;

inline WORD FormCount(const BYTE* t) { return t ? kv::LoadLE16(t) : 0; }
inline KVFORM* FormAt(BYTE* t, ULONG i) { return reinterpret_cast<KVFORM*>(t + 2 + 96 * i); }
inline const KVFORM* FormAt(const BYTE* t, ULONG i) { return reinterpret_cast<const KVFORM*>(t + 2 + 96 * i); }

// Forms.
int KVIsUsableForm(const FORM_INFO_1W* form, const ModelView& model);
int KVFillForm(HANDLE res, const FORM_INFO_1W* form, BYTE* table, const ModelView& model, WORD number,
               const BYTE* paper, ULONG paperSize, ULONG index, int stringSet);
// The form table from a list of spooler forms (what KVGetFormBase builds
// from the spooler's enumeration); null on failure.
BYTE* BuildFormBase(HANDLE res, const FORM_INFO_1W* forms, ULONG count, const ModelView& model);
BYTE* KVGetFormBase(HANDLE res, HANDLE hPrinter, const ModelView& model);
BYTE* _AddedFormBase(const BYTE* table, const ModelView& model, const tagKVPAGEDEVMODE* dm, const BYTE* paper,
                     ULONG paperSize);
WORD KVGetFormId(const BYTE* table, PCWSTR name);
WORD KVGetPrnFormId(WORD number, const BYTE* table);
int KVGetFormMMSize(WORD number, const BYTE* table, LONG* width, LONG* height);
int KVGetFormName(WORD number, const BYTE* table, PWSTR name);
const KVFORM* FindForm(const BYTE* table, WORD number);
// The table with the user-size entry numbered 256 sized from the devmode.
BYTE* KVCheckUserDefinePaperSize(BYTE* table, const tagKVPAGEDEVMODE* dm);
int KVGetZoomRatio(const BYTE* table, WORD outputPaper, WORD docPaper, WORD* zoom);
// The model's size limits in its base resolution (min width, min length,
// max width, max length).
void ModelLimits(const ModelView& model, ULONG limits[4]);

// Devmode and property.
int KVMergeDevmode(tagKVPAGEDEVMODE* dst, const DEVMODEW* src, int publicOnly);
int MergeOldDevmode(tagKVPAGEDEVMODE* dst, const DEVMODEW* src);
int MergeFrom100to110(tagKVPAGEDEVMODE* dst, const BYTE* src, ULONG srcSize);
int KVGetDefDevmode(HANDLE res, LONG printerId, tagKVPAGEDEVMODE* out);
int KVGetDefProperty(HANDLE res, BYTE* out, LONG printerId);
int KVGetSplData(HANDLE hPrinter, void* buffer, int request);
LONG KVGetPrinterData(HANDLE hPrinter, PCWSTR valueName, BYTE* buffer, ULONG bufferSize, ULONG* sizeOut);
void KVValidateProperty(HANDLE res, const ModelView& model, BYTE* property, const BYTE* forms);

// Everything validation needs besides the devmode.
struct ValidationInput {
  HANDLE res = nullptr;
  ModelView model;
  const tagKVPAGEDEVMODE* defaults = nullptr;
  const BYTE* property = nullptr;  // 853 bytes
  BYTE* forms = nullptr;
  const BYTE* paper = nullptr;
  ULONG paperSize = 0;
  bool networkPrinter = false;  // server name and the network attribute
};
void ValidateDevModeWith(const ValidationInput& in, tagKVPAGEDEVMODE* dm);
void KVValidateDevMode(HANDLE res, const ModelView& model, tagKVPAGEDEVMODE* dm, const BYTE* property,
                       HANDLE hPrinter, BYTE* forms, const BYTE* paper, ULONG paperSize);
void AdjustDevmode(const ValidationInput& in, tagKVPAGEDEVMODE* dm);
bool SourceSupported(const ModelView& model, const BYTE* property, WORD source);

// Page-printer set-up.
WORD KVChangeSource(const BYTE* property, const tagKVPAGEDEVMODE* dm, WORD paperId);
int KVSetPDevice(HANDLE hPrinter, KVPDEV* pdev, BYTE* model, ULONG modelSize, const BYTE* property,
                 const tagKVPAGEDEVMODE* dm, const BYTE* forms, const BYTE* paper, ULONG paperSize);
int KVSetGDIINFO(KVPDEV* pdev, const tagKVPAGEDEVMODE* dm, ULONG cjCaps, GDIINFO* gdi);
int KVAdjustPDevice(KVPDEV* pdev, const BYTE* model, ULONG modelSize, const BYTE* property, tagKVPAGEDEVMODE* dm,
                    const BYTE* forms);

// Device fonts (kvfonts.cpp).
extern HSEMAPHORE hGlyphSetSemaphore;
extern PVOID pAnsiGlyphSet;
extern PVOID pSJGlyphSet;
int KVLoadIFIMetrics(KVPDEV* pdev, const BYTE* model, ULONG modelSize, int withModelLists);
void KVPFMtoIFI(KVDEVFONT* fonts, LONG baseX, LONG baseY, const BYTE* metrics, ULONG metricsSize, int number);
PIFIMETRICS GetIFIMetrics(HANDLE res, WORD ifiId);
int KVCreateGlyphSet(KVPDEV* pdev, int doubleByte);
PVOID KVConvertSubstTblRes(const BYTE* res, ULONG size);
// Frees the shared glyph sets (driver unload).
void FreeGlyphSets();

}  // namespace kvdrv
