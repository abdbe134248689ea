// The printer's status: the status client CBid, which reads the status text
// that the status program kvstatus leaves in the printer's registry key (and
// starts that program when the stored status is missing or old); the
// wrappers of the bidirectional-status library; the head-ID refresh at
// StartDoc and the cartridge-chip flag of the devmodes made at CreateDC and
// ResetDC.
//
// The status text holds fields found anywhere in it (the first occurrence
// counts; at most 259 characters are looked at): "IQ:" ink levels as pairs
// of hexadecimal digits or "NA" up to ";" (black first), "ER:05" ink end,
// "WR:" warnings ("10" black low, "11" to "16" a colour low), "CW:" two
// characters and then head-ID values as pairs, "MI:" one more ID value,
// "RC:00" the cartridge chip answered.
#pragma once

#include "contracts/kvbidi.h"
#include "contracts/kvstatusprog.h"
#include "ui/services/kvuievents.h"
#include "ui/services/kvuisvc.h"

// Ink levels and warnings read from the status text, as the property pages
// hand the record to the ink meter: slot 1 black, slots 2 to 15 the colour
// inks in the order of the text (slot 0 is not touched), then the flags.
typedef struct tagIInfoOption {
  LONG level[16];
  DWORD flags;
} IInfoOption;

#define KV_INK_BLACK_READ 0x001u     // the black level was read
#define KV_INK_COLOR_READ 0x002u     // a colour level was read
#define KV_INK_BLACK_LOW 0x004u      // warning "10"
#define KV_INK_COLOR_LOW 0x008u      // a warning "11" to "16"
#define KV_INK_BLACK_END 0x010u      // "ER:05" and the black level is 0
#define KV_INK_COLOR_END 0x020u      // "ER:05" and a colour level read is 0
#define KV_INK_BLACK_NA 0x040u       // the black level is "NA"
#define KV_INK_COLOR_NA 0x080u       // a colour level is "NA"
#define KV_INK_END_ERROR 0x100u      // "ER:05"
// The bits GetInkLowEnd looks at.
#define KV_INK_END_MASK 0x7C030u
#define KV_INK_LOW_MASK 0x3E0Cu

// The head-ID record as the status client fills it ("KB_HEADID").
typedef printinf00 printinf00_ex;

// The cartridge-chip record stored as "KB_PRNSTATUS" (20 bytes).
typedef struct KV_PACKED tag_INKJET_PRINTER_STATUS {
  BYTE reserved[16];           // 0: zero
  DWORD chipAnswered;          // 16: 1 when the status text holds "RC:00"
} _INKJET_PRINTER_STATUS;
KV_CHECK_SIZE(_INKJET_PRINTER_STATUS, 20);

// The status client of one printer, for one query or one timer tick.
class CBid {
 public:
  // The driver (model) name, the printer name as the spooler reports it,
  // and the driver folder with its trailing backslash.
  CBid(LPCSTR modelName, LPCSTR printerName, LPCSTR driverFolder);
  ~CBid();
  CBid(const CBid&) = delete;
  CBid& operator=(const CBid&) = delete;

  // 0: a fresh status was copied from "KB_STATUS" into the status text;
  // 1: the status program was started or is still at work (poll "KB_FLAG");
  // 2: the status program was not started. Mode 1 always starts it.
  INT InitCBid(INT mode);
  // "KB_FLAG", or -1 when the key or value is missing.
  LONG GetRegKBFlag();
  // "KB_STATUS" into a text of KB_STATUS_TEXT_SIZE bytes (empty when
  // missing); always terminated.
  void GetRegKBStatus(LPSTR text);
  INT GetRegKBTime(SYSTEMTIME* time);
  // 1 when the stored status is younger than `minutes` on the local clock.
  INT CheckKBTime(INT minutes);
  // Starts the status program hidden, with its parameter file; 1 started.
  // The "KB_FLAG" of an earlier run is removed first (and put back when the
  // program does not start), so that only the new run's answer counts.
  INT Win32ExecKBAPI(LPCSTR modelName, LPCSTR printerName, LPCSTR driverFolder);

  // Parsers of the status text.
  void fAnalysysInk(IInfoOption* info);
  INT GetInkLowEnd(const IInfoOption* info);
  INT GetPrintID32(printinf00_ex* record, INT count);
  INT GetVORCStatus(_INKJET_PRINTER_STATUS* status);
  // A hexadecimal pair as a byte (characters that are no digit add 0).
  static BYTE atoi_hex32(LPCSTR pair);

  // The status text (KB_STATUS_TEXT_SIZE bytes, terminated), and the text
  // as the bidirectional library read it.
  LPCSTR StatusText();
  void SetStatusText(LPCSTR text);
  LONG LastFlag() const { return lastFlag_; }
  INT Fresh() const { return fresh_; }
  LPCSTR KeyPath() const { return key_; }

 private:
  char* Text();
  const char* Field(const char* tag);
  void GetRegDir();
  // Writes "KB_FLAG"; -1 removes it.
  void SetRegKBFlag(LONG flag);

  HGLOBAL textBlock_ = nullptr;
  char* text_ = nullptr;
  char model_[256] = {};
  char printer_[256] = {};
  char folder_[256] = {};
  LONG lastFlag_ = -1;
  INT fresh_ = 0;
  char key_[sizeof(KV_PRINTER_KEY) + 2 * 256] = {};
};

// The bidirectional library: the wrappers answer -13 for a null handle or
// a missing entry.
#define KB_ERROR_NO_ENTRY (-13)
HMODULE KBInitialize(LPCSTR libraryPath);
LONG KBRelease(HMODULE library);
LONG KBGetAvailableChannel(HMODULE library, DWORD query, LPCSTR printerName, LPVOID buffer, LPDWORD size);
LONG KBOpenChannel(HMODULE library, DWORD query, LPCSTR printerName, DWORD channelType);
LONG KBCloseChannel(HMODULE library, LONG channel);
LONG KBGetStatus(HMODULE library, LONG channel, LPVOID buffer, LPDWORD size);
LONG KBGetDeviceID(HMODULE library, DWORD query, LPCSTR printerName, LPVOID buffer, LPDWORD size);

// The device ID (through the size query) into a text of 256 bytes; the
// library's result.
LONG iBaseGetDeviceID(HMODULE library, DWORD query, LPCSTR printerName, LPSTR deviceId);
// The text between "MDL:" and the next ";" (into 256 bytes); 0 without one.
INT fGetIdMDL(LPCSTR deviceId, LPSTR model);
// The status text (KB_STATUS_TEXT_SIZE bytes) over the best usable channel,
// and that channel's type: 1, or 0 / the library's negative result.
LONG fGetStatusCommon(HMODULE library, LPCSTR printerName, LPSTR statusText, PDWORD channelType);
// The head-ID record and cartridge-chip record of the printer from its
// status; 1 when a status was obtained (nothing is filled otherwise).
INT fGetBi_d(HMODULE library, printinf00* record, INT count, HANDLE printer, _INKJET_PRINTER_STATUS* status);
// Refreshes "KB_HEADID", "KB_PRNSTATUS" and "KBPaperFlag" of the printer.
void SetHeadID(LPCSTR printerName, LPCSTR modelName, tagKVDEVMODE* devmode, HANDLE printer);
// Sets or clears the cartridge-chip flag (bit 0x80 of statusFlags).
void KV_VorcCheck_DEV(tagKVDEVMODE* devmode, HANDLE printer);
