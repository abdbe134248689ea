// The printer-ID dialog (template 2350): the head-ID values of the printer,
// from the registry or from the printer's status, and the check sheet from
// which a person reads them when the printer cannot report them.
#include <cstdio>
#include <cstring>

#include "ui/pages/kvutility.h"
#include "ui/services/kvrawprint.h"
#include "ui/services/kvstatus.h"
#include "ui/services/kvuievents.h"

namespace {

enum : int {
  kGroupText1 = 2351,
  kGroupText2 = 2352,
  kFirstEdit = 2353,
  kFirstGap = 2360,  // 2359 + k stands before edit field k
  kPrint = 2366,
  kStatus = 2369,
  kOk = 2370,
  kCancel = 2371,
  kHelp = 2372,
};
constexpr int kEdits = 7;
constexpr UINT kTimer = 3;
// Status text when the status program gave no answer in time.
constexpr UINT kNoAnswerText = 8081;

// The dialog's names of the printer.
struct Names {
  char model[256] = {};
  char friendly[256] = {};
  char folder[KV_PATH_MAX] = {};
};

const tagDATHEADER* Header(const tagUIInstanceInfo* data) { return data ? data->datHeader : nullptr; }

// Head IDs the dialog handles: the model's count, at most the record's ten
// and the dialog's seven edit fields.
int Count(const tagUIInstanceInfo* data) {
  // Seven bounds the loops over edit fields, ten those over the record: a model with nine head IDs
  // gives 7 here and 9 in RecordCount(). Without a header both give 0.
  const tagDATHEADER* h = Header(data);
  const int n = h ? h->headIdCount : 0;
  return n < kEdits ? n : kEdits;
}
int RecordCount(const tagUIInstanceInfo* data) {
  const tagDATHEADER* h = Header(data);
  const int n = h ? h->headIdCount : 0;
  return n < 10 ? n : 10;
}
// This bit changes two rules together: the permitted limits in GetPrinterIDMaxMin() and whether
// CheckPrinterIDAll() accepts odd values.
bool WideRange(const tagUIInstanceInfo* data) {
  const tagDATHEADER* h = Header(data);
  return h && (h->capabilities2 & 0x08);
}

void Enable(HWND dialog, int id, bool on) {
  if (HWND w = GetDlgItem(dialog, id)) EnableWindow(w, on);
}
void EnableFields(HWND dialog, bool on) {
  for (int id = kFirstEdit; id < kFirstEdit + kEdits; ++id) Enable(dialog, id, on);
  for (int id = kFirstGap; id <= kPrint - 1; ++id) Enable(dialog, id, on);
  Enable(dialog, kGroupText1, on);
  Enable(dialog, kGroupText2, on);
}

void HideBeyond(HWND dialog, int n) {
  for (int k = n; k < kEdits; ++k) {
    if (HWND w = GetDlgItem(dialog, kFirstEdit + k)) ShowWindow(w, SW_HIDE);
    // For k = 0 this number is 2359, the seventh edit field and not a gap. That does no harm, as k
    // reaches 0 only when all seven fields are being hidden.
    if (HWND w = GetDlgItem(dialog, kFirstGap - 1 + k)) ShowWindow(w, SW_HIDE);
  }
}

void SetStatusText(HWND dialog, const _CBSTRUC* cb, UINT id) {
  char text[128] = {};
  KVLoadString(cb->hResModule, id, text, sizeof text);
  SetDlgItemTextA(dialog, kStatus, text);
}

// A head-ID field's value: its first two characters as a decimal number
// (0 when they are none).
int FieldValue(HWND dialog, int k) {
  // Room for two characters and the terminator, so longer input is cut: "123" reads as 12, "5a" as
  // 5, and an empty field as 0.
  char text[3] = {};
  GetDlgItemTextA(dialog, kFirstEdit + k, text, sizeof text);
  int v = 0;
  for (int i = 0; i < 2 && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  return v;
}

// The head-ID key of the printer.
bool HeadIdKey(const Names& names, char* path, size_t size) {
  char part[256];
  Exc_FriendlyName(names.friendly, part, sizeof part);
  const int n = std::snprintf(path, size, "%s%s\\%s", KV_PRINTER_KEY, names.model, part);
  // snprintf returns the length it needed, so a path that was cut short is refused, as is one with
  // an empty model or friendly name; no wrong key gets opened.
  return names.model[0] && names.friendly[0] && n > 0 && static_cast<size_t>(n) < size;
}

void GetNames(HANDLE printer, Names* names) {
  GetModelName(printer, names->model);
  GetFriendlyName(printer, names->friendly);
  Get_KVPDrvDir(printer, names->folder);
}

// Created on WM_INITDIALOG, held by the page state while the window lives, and deleted on
// WM_DESTROY. The record holds the stored values until TakeReported() puts the printer's own over
// them.
struct Dialog {
  HWND w;
  _CBSTRUC* cb;
  tagUIInstanceInfo* data;
  Names names;
  printinf00 record{};
  DWORD waitStart = 0;  // when the dialog began to wait for the status program
};


INT LoadDatHeader(HANDLE printer, tagUIInstanceInfo* data) {
  if (!data || !data->datHeader) return 0;
  // Read into a local first, so that a failed read leaves the header already in the instance as it
  // was.
  tagDATHEADER header{};
  if (!KVReadDatHeader(printer, &header)) return 0;
  *data->datHeader = header;
  return 1;
}

INT GetHeadIDFromReg(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, const Names& names, printinf00* record) {
  const int n = RecordCount(data);
  const tagDATHEADER* h = Header(data);
  char driver[64];
  KVDriverNameA(devmode, driver, sizeof driver);
  ChkRegKey_Att(names.model[0] ? names.model : driver, names.friendly[0] ? names.friendly : nullptr);
  printinf00 stored{};
  bool have = false;
  char path[2 * KV_PATH_MAX];
  HKEY key = nullptr;
  if (HeadIdKey(names, path, sizeof path) && RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    BYTE bytes[sizeof(printinf00)] = {};
    DWORD type = 0, size = sizeof bytes;
    // At least 64 bytes must be there, and only those are used. A value larger than the buffer
    // makes the query fail and counts as not stored.
    if (RegQueryValueExA(key, "KB_HEADID", nullptr, &type, bytes, &size) == ERROR_SUCCESS && size >= 64) {
      std::memcpy(&stored, bytes, 64);
      have = true;
    }
    RegCloseKey(key);
  }
  printinf00 r{};
  if (have) {
    // Only the head values and featureBValue come from the registry; the count and the presence
    // flags are worked out below from the model's header, so stale ones cannot survive.
    std::memcpy(r.values, stored.values, sizeof r.values);
    r.featureBValue = stored.featureBValue;
  } else {
    // 50 is the middle of both permitted ranges, 30 to 70 and 32 to 68, and even, so an untouched
    // default passes CheckPrinterIDAll().
    for (int k = 0; k < n; ++k) r.values[k] = 50;
  }
  r.valid = n > 0 ? 1 : 0;
  r.count = static_cast<DWORD>(n);
  const WORD caps = h ? h->capabilities : 0;
  r.featureAPresent = (caps & 0x01) ? 1 : 0;
  r.featureAValue = 0;
  r.featureBPresent = (caps & 0x02) ? 1 : 0;
  *record = r;
  return 1;
}

// Any `show` other than 1 only hides the surplus fields and leaves the numbers alone; `record` is
// not read then.
void SetPrintID(HWND dialog, tagUIInstanceInfo* data, INT show, const printinf00* record) {
  const int n = Count(data);
  if (n < kEdits) HideBeyond(dialog, n);
  for (int k = 0; k < n && show == 1; ++k) SetDlgItemInt(dialog, kFirstEdit + k, static_cast<UINT>(record->values[k]), TRUE);
}

// Sets the resting state of the dialog: fields locked, OK and Cancel usable, and the print button
// and status text chosen by printEnabled. The fields are opened later by EnablePrnID(), once the
// check sheet has been requested.
void EnablePrnInf(HWND dialog, const _CBSTRUC* cb, INT printEnabled, INT flag) {
  if (flag != 1) return;
  EnableFields(dialog, false);
  Enable(dialog, kPrint, printEnabled != 0);
  Enable(dialog, kOk, true);
  Enable(dialog, kCancel, true);
  SetStatusText(dialog, cb, printEnabled ? 8091 : 8092);
}

void EnablePrnID(HWND dialog, INT enable, INT flag) {
  if (flag == 1) EnableFields(dialog, enable != 0);
}

// Locks the print, OK and Cancel buttons while an answer is awaited. EnablePrnInf() releases them,
// so each way out of the wait has to call it.
void SetWaitText(HWND dialog, const _CBSTRUC* cb) {
  SetStatusText(dialog, cb, 8080);
  EnableFields(dialog, false);
  for (int id : {kPrint, kCancel, kOk}) Enable(dialog, id, false);
}

// The maximum comes first in the argument list. With the wide-range bit the limits are narrower,
// 32 to 68, but odd values count too: 37 values against the 21 even ones from 30 to 70.
void GetPrinterIDMaxMin(const tagUIInstanceInfo* data, INT* maximum, INT* minimum) {
  const bool wide = WideRange(data);
  *maximum = wide ? 68 : 70;
  *minimum = wide ? 32 : 30;
}

void SetPrinterIDMessageBox(HWND dialog, const _CBSTRUC* cb) {
  INT maximum = 0, minimum = 0;
  GetPrinterIDMaxMin(cb->lpInstance, &maximum, &minimum);
  char format[256] = {}, caption[128] = {}, text[300] = {};
  KVLoadString(cb->hResModule, WideRange(cb->lpInstance) ? 8077 : 8076, format, sizeof format);
  KVLoadString(cb->hResModule, 8079, caption, sizeof caption);
  // The text names the two numbers in this order; any other conversion in
  // it is shown as it stands.
  char* first = std::strstr(format, "%d");
  char* second = first ? std::strstr(first + 2, "%d") : nullptr;
  if (first && second && !std::strchr(second + 2, '%')) {
    *first = '\0';
    *second = '\0';
    // The loaded text is cut at its two "%d" and passed as plain pieces, never as a format. "From
    // %d to %d." becomes "From ", 30, " to ", 70 and ".".
    std::snprintf(text, sizeof text, "%s%d%s%d%s", format, minimum, first + 2, maximum, second + 2);
  } else {
    std::snprintf(text, sizeof text, "%s", format);
  }
  MessageBoxA(dialog, text, caption, MB_ICONERROR);
}

INT CheckPrinterIDAll(HWND dialog, const _CBSTRUC* cb) {
  INT maximum = 0, minimum = 0;
  GetPrinterIDMaxMin(cb->lpInstance, &maximum, &minimum);
  const bool anyParity = WideRange(cb->lpInstance);
  for (int k = 0; k < Count(cb->lpInstance); ++k) {
    const int v = FieldValue(dialog, k);
    // Without the wide-range bit 44 passes and 45 is refused as odd. An empty field reads as 0 and
    // fails the minimum. The first bad field ends the check and gets the focus with its text
    // selected.
    if (v < minimum || v > maximum || (!anyParity && (v & 1))) {
      SetPrinterIDMessageBox(dialog, cb);
      HWND field = GetDlgItem(dialog, kFirstEdit + k);
      SetFocus(field);
      SendMessageA(field, EM_SETSEL, 0, -1);
      return 0;
    }
  }
  return 1;
}

INT SavePrintIDReg(HWND dialog, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, INT readEdits, const Names& names) {
  printinf00 record{};
  // Starts from what the registry holds, not from the dialog's copy, so record values without an
  // edit field keep their stored numbers when the whole value is written back.
  GetHeadIDFromReg(devmode, data, names, &record);
  for (int k = 0; k < Count(data) && readEdits == 1; ++k) record.values[k] = FieldValue(dialog, k);
  BYTE bytes[sizeof(printinf00)] = {};
  std::memcpy(bytes, &record, 64);
  char path[2 * KV_PATH_MAX];
  HKEY key = nullptr;
  // The key is opened, not created: when it is absent or may not be written, nothing is saved and
  // the result is 0.
  if (!HeadIdKey(names, path, sizeof path) ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return 0;
  const bool ok = RegSetValueExA(key, "KB_HEADID", 0, REG_BINARY, bytes, sizeof bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok ? 1 : 0;
}

}  // namespace

// Writes exactly twelve bytes, which the caller must provide: five fixed ones, then the local
// time. The year goes high byte first, so 2024 (0x07E8) becomes 0x07, 0xE8.
void MakeTiCommand(BYTE* command) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  const BYTE head[5] = {'T', 'I', 0x08, 0x00, 0x00};
  std::memcpy(command, head, sizeof head);
  command[5] = static_cast<BYTE>(t.wYear >> 8);
  command[6] = static_cast<BYTE>(t.wYear & 0xFF);
  command[7] = static_cast<BYTE>(t.wMonth);
  command[8] = static_cast<BYTE>(t.wDay);
  command[9] = static_cast<BYTE>(t.wHour);
  command[10] = static_cast<BYTE>(t.wMinute);
  command[11] = static_cast<BYTE>(t.wSecond);
}

// Returns the length of the stream, or 0 when `size` is too small; `out` may be partly filled
// then. A null header gives the short form, without the packet, time and job-end parts.
DWORD KVBuildCheckSheet(const tagDATHEADER* header, BYTE* out, DWORD size) {
  const bool packet = header && (header->capabilities & 0x80);
  const bool timed = header && (header->capabilities2 & 0x20);
  static const BYTE kPacket[] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'K', 'J', 'L', ' ', '1', '2', '8', '4',
                                 '.',  '4',  0x0A, '@',  'K',  'J', 'L', ' ', ' ', ' ', ' ', ' ', 0x0A};
  static const BYTE kInit[] = {0x1B, 0x40, 0x1B, 0x40};
  static const BYTE kTitle[] = {'P', 'r', 'i', 'n', 't', 'e', 'r', ' ', 'I', 'D', 0x0D, 0x0A, 0x00};
  static const BYTE kRemote[] = {0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'};
  static const BYTE kPattern[] = {'A', 'I', 0x03, 0x00, 0x00, 0x00, 0x00};
  static const BYTE kLeave[] = {0x1B, 0x00, 0x00, 0x00};
  static const BYTE kFeed[] = {0x0C};
  static const BYTE kDefaults[] = {'L', 'D', 0x00, 0x00};
  static const BYTE kJobEnd[] = {'J', 'E', 0x01, 0x00, 0x00};
  static_assert(sizeof kPacket == 27 && sizeof kRemote == 13);
  DWORD n = 0;
  bool fits = true;
  auto put = [&](const BYTE* part, DWORD length) {
    // After a part that does not fit, a shorter one may still be copied, but `fits` stays false
    // and the broken stream is reported as 0.
    if (n + length > size) {
      fits = false;
      return;
    }
    std::memcpy(out + n, part, length);
    n += length;
  };
  if (packet) put(kPacket, sizeof kPacket);
  put(kInit, sizeof kInit);
  put(kTitle, sizeof kTitle);
  put(kRemote, sizeof kRemote);
  if (timed) {
    BYTE time[12];
    MakeTiCommand(time);
    put(time, sizeof time);
  }
  put(kPattern, sizeof kPattern);
  put(kLeave, sizeof kLeave);
  put(kFeed, sizeof kFeed);
  put(kInit, sizeof kInit);
  put(kRemote, sizeof kRemote);
  put(kDefaults, sizeof kDefaults);
  if (timed) put(kJobEnd, sizeof kJobEnd);
  put(kLeave, sizeof kLeave);
  return fits ? n : 0;
}

namespace {

INT SendPrinterIDData(tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* data, HANDLE printer) {
  char name[256] = {};
  if (!GetFriendlyName(printer, name)) return 0;
  // The longest form, with packet, time and job-end parts, takes 111 bytes and the shortest 67. A
  // part added to the builder has to stay within this buffer.
  BYTE stream[128];
  const DWORD length = KVBuildCheckSheet(Header(data), stream, sizeof stream);
  if (!length) return 0;
  CKvPrint job;
  return job.fPrintData(name, stream, length);
}

// The values the printer reported replace the stored ones.
void TakeReported(CBid& bid, Dialog& d) {
  // Begins as a copy of the stored record, so whatever the call does not fill in keeps its stored
  // value.
  printinf00_ex reported = d.record;
  bid.GetPrintID32(&reported, RecordCount(d.data));
  std::memcpy(&d.record, &reported, 64);
}

void Init(Dialog& d) {
  // The names come first, because the registry key read in the next step is built from them.
  GetNames(d.cb->hPrinter, &d.names);
  GetHeadIDFromReg(d.cb->lpDevmode, d.data, d.names, &d.record);
  HideBeyond(d.w, Count(d.data));
  char line[260];
  const INT s = MakeSTMParameter(line, d.cb->hPrinter, KV_STM_PROBE, nullptr);
  // Only the results 3 and 4 lead to asking the printer. Otherwise the stored values are shown at
  // once and the check sheet is offered.
  if (s != 3 && s != 4) {
    SetPrintID(d.w, d.data, 1, &d.record);
    EnablePrnInf(d.w, d.cb, 1, 1);
    return;
  }
  CBid bid(d.names.model, d.names.friendly, d.names.folder);
  // 0 means the values can be taken now, so no check sheet is needed; 1 means waiting, with
  // Timer() carrying on; any other result falls back on the stored values and the check sheet.
  switch (bid.InitCBid(0)) {
    case 0:
      TakeReported(bid, d);
      SetPrintID(d.w, d.data, 1, &d.record);
      EnablePrnInf(d.w, d.cb, 0, 1);
      break;
    case 1:
      d.waitStart = GetTickCount();
      SetTimer(d.w, kTimer, 5, nullptr);
      SetWaitText(d.w, d.cb);
      break;
    default:
      SetPrintID(d.w, d.data, 1, &d.record);
      EnablePrnInf(d.w, d.cb, 1, 1);
      break;
  }
}

void Timer(Dialog& d) {
  // Each tick is a single shot: the timer is stopped here and set again only while there is still
  // no answer and time is left.
  KillTimer(d.w, kTimer);
  GetHeadIDFromReg(d.cb->lpDevmode, d.data, d.names, &d.record);
  CBid bid(d.names.model, d.names.friendly, d.names.folder);
  INT printEnabled = 1;
  switch (bid.GetRegKBFlag()) {
    case 1:
      SetPrintID(d.w, d.data, 1, &d.record);
      break;
    case 2: {
      char status[KB_STATUS_TEXT_SIZE] = {};
      bid.GetRegKBStatus(status);
      // The status text has to be handed to this CBid before TakeReported() asks it for the
      // values, as the object is new on every tick.
      bid.SetStatusText(status);
      TakeReported(bid, d);
      SetPrintID(d.w, d.data, 1, &d.record);
      printEnabled = 0;
      break;
    }
    default:
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
      // 0x20, or 32 ms.
      if (GetTickCount() - d.waitStart < KV_PRINTERID_GIVE_UP_MS) {
        SetTimer(d.w, kTimer, 1, nullptr);
        return;
      }
      // No answer in time: the stored values, the check sheet, and why.
      SetPrintID(d.w, d.data, 1, &d.record);
      EnablePrnInf(d.w, d.cb, 1, 1);
      // Has to follow EnablePrnInf(), which sets a status text of its own that this one replaces.
      SetStatusText(d.w, d.cb, kNoAnswerText);
      return;
  }
  EnablePrnInf(d.w, d.cb, printEnabled, 1);
}

void Command(Dialog& d, int id) {
  switch (id) {
    case kPrint:
      SendPrinterIDData(d.cb->lpDevmode, d.data, d.cb->hPrinter);
      // The fields were locked until now; from here the user can type in the values read from the
      // sheet.
      EnablePrnID(d.w, 1, 1);
      break;
    case kOk:
      // A refused value leaves the dialog open with nothing saved.
      if (CheckPrinterIDAll(d.w, d.cb)) {
        SavePrintIDReg(d.w, d.cb->lpDevmode, d.data, 1, d.names);
        KillTimer(d.w, kTimer);
        EndDialog(d.w, 1);
      }
      break;
    // Escape and the close box arrive as IDCANCEL, also while the kCancel button is disabled
    // during the wait. The dialog ends with 1 here as it does after OK, so the result does not
    // tell the two apart.
    case IDCANCEL:
    case kCancel:
      KillTimer(d.w, kTimer);
      EndDialog(d.w, 1);
      break;
    case kHelp:
      KVHelpTopic(d.w, d.cb, 4864);
      break;
  }
}

}  // namespace

INT_PTR CALLBACK Dlg_Pinf_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVDialogInit(dialog, lParam);
    if (!cb || !cb->lpInstance) return FALSE;
    auto* d = new Dialog{dialog, cb, cb->lpInstance, {}, {}};
    // Stored before Init(), so that messages sent to the dialog while it is being filled already
    // find their state.
    KVPageState(cb)->utility.PrinterIdDialog = d;
    // Must come before Init(), which takes the head count and the capability bits from this
    // header.
    LoadDatHeader(cb->hPrinter, cb->lpInstance);
    Init(*d);
    return FALSE;
  }
  _CBSTRUC* cb = KVPageRecord(dialog);
  tagUIPAGESTATE* state = KVPageState(cb);
  auto* d = state ? static_cast<Dialog*>(state->utility.PrinterIdDialog) : nullptr;
  // Messages that arrive before WM_INITDIALOG or after WM_DESTROY find no matching state and are
  // left to the default handling.
  if (!d || d->w != dialog) return FALSE;
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) Command(*d, LOWORD(wParam));
      break;
    case WM_TIMER:
      if (wParam == kTimer) Timer(*d);
      break;
    case WM_HELP:
    case WM_CONTEXTMENU:
      KVContextHelp(dialog, message, lParam, d->cb, PrninfDlgHelpIDs);
      break;
    case WM_DESTROY:
      // Cleared before the delete, so that the messages still to come for this window do not reach
      // freed memory.
      state->utility.PrinterIdDialog = nullptr;
      delete d;
      break;
  }
  return FALSE;
}
