// The status client: the status text that the status program leaves in the
// printer's registry key, its age, starting the program, and the parsers of
// the text (ink levels, warnings, head-ID values, cartridge chip).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/services/kvstatus.h"
#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuievents.h"

using kv::ui::CopyBounded;

namespace {

// Callers test the first character of a pair before the second, so a text that ends in mid-pair is
// not read past its terminator.
bool IsPairEnd(char c) { return c == '\0' || c == ';'; }

}  // namespace

// The key path is built last because it is made from the model and printer names copied before it.
CBid::CBid(LPCSTR modelName, LPCSTR printerName, LPCSTR driverFolder) {
  CopyBounded(model_, sizeof model_, modelName);
  CopyBounded(printer_, sizeof printer_, printerName);
  CopyBounded(folder_, sizeof folder_, driverFolder);
  GetRegDir();
}

CBid::~CBid() {
  if (textBlock_) {
    GlobalUnlock(textBlock_);
    GlobalFree(textBlock_);
  }
}

void CBid::GetRegDir() {
  char part[256];
  Exc_FriendlyName(printer_, part, sizeof part);
  std::snprintf(key_, sizeof key_, "%s%s\\%s", KV_PRINTER_KEY, model_, part);
}

// The block is allocated on first use and zero-filled, so the text is empty until a status is
// loaded or set. Null means that there was no memory.
char* CBid::Text() {
  if (!text_) {
    textBlock_ = GlobalAlloc(GHND, KB_STATUS_TEXT_SIZE);
    text_ = textBlock_ ? static_cast<char*>(GlobalLock(textBlock_)) : nullptr;
  }
  return text_;
}

LPCSTR CBid::StatusText() {
  char* t = Text();
  return t ? t : "";
}

void CBid::SetStatusText(LPCSTR text) {
  if (char* t = Text()) CopyBounded(t, KB_STATUS_TEXT_SIZE, text);
}

// Finds the first occurrence of the tag anywhere in the text. The pointer is to the tag itself, so
// callers step over its three characters to reach the value. The last byte is cleared first to
// bound the search.
const char* CBid::Field(const char* tag) {
  char* t = Text();
  if (!t) return nullptr;
  t[KB_STATUS_TEXT_SIZE - 1] = '\0';
  return std::strstr(t, tag);
}

// The answer -1 stands for a missing key, a missing value or one of the wrong size.
LONG CBid::GetRegKBFlag() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD value = 0, type = 0, size = sizeof value;
  LSTATUS status = RegQueryValueExA(key, KB_VALUE_FLAG, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && size == sizeof value ? static_cast<LONG>(value) : -1;
}

void CBid::SetRegKBFlag(LONG flag) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  // Since -1 is also what GetRegKBFlag gives for no flag, a flag read earlier can be put back as
  // it was, absent or not.
  if (flag == -1) {
    RegDeleteValueA(key, KB_VALUE_FLAG);
  } else {
    const DWORD value = static_cast<DWORD>(flag);
    RegSetValueExA(key, KB_VALUE_FLAG, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  RegCloseKey(key);
}

void CBid::GetRegKBStatus(LPSTR text) {
  if (!text) return;
  text[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // A longer value is read whole and cut.
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, KB_VALUE_STATUS, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    // The extra zero byte ends the text even when the registry data has no terminator.
    std::vector<char> value(size + 1, '\0');
    if (RegQueryValueExA(key, KB_VALUE_STATUS, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size) ==
        ERROR_SUCCESS)
      CopyBounded(text, KB_STATUS_TEXT_SIZE, value.data());
  }
  RegCloseKey(key);
}

INT CBid::GetRegKBTime(SYSTEMTIME* time) {
  if (!time) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  SYSTEMTIME value{};
  DWORD type = 0, size = sizeof value;
  LSTATUS status = RegQueryValueExA(key, KB_VALUE_TIME, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || size != sizeof value) return 0;
  *time = value;
  return 1;
}

INT CBid::CheckKBTime(INT minutes) {
  SYSTEMTIME stored, now;
  if (!GetRegKBTime(&stored)) return 0;
  GetLocalTime(&now);
  // The date must match, so a status of 23:59 is already old at 00:00.
  if (stored.wYear != now.wYear || stored.wMonth != now.wMonth || stored.wDay != now.wDay) return 0;
  // Minutes as unsigned 16-bit differences: a status of a later minute
  // than now counts as old. Seconds are not compared.
  const WORD limit = static_cast<WORD>(minutes);
  if (now.wHour == stored.wHour) return static_cast<WORD>(now.wMinute - stored.wMinute) < limit ? 1 : 0;
  // With a limit of 3, a status of 10:58 read at 11:00 gives 0 - 58 + 60 = 2 and is fresh; one of
  // 10:57 gives 3 and is old.
  if (now.wHour - stored.wHour == 1) return static_cast<WORD>(now.wMinute - stored.wMinute + 60) < limit ? 1 : 0;
  return 0;
}

INT CBid::Win32ExecKBAPI(LPCSTR modelName, LPCSTR printerName, LPCSTR driverFolder) {
  // The folder is put between quotes on the command line, where a quote of its own would end the
  // argument early.
  if (!modelName || !printerName || !driverFolder || std::strchr(driverFolder, '"')) return 0;
  char temp[KV_PATH_MAX], path[KV_PATH_MAX];
  DWORD n = GetTempPathA(sizeof temp, temp);
  // With 0 as its number, GetTempFileNameA picks an unused name and creates the file, which is
  // then opened and filled.
  if (n == 0 || n >= sizeof temp || !GetTempFileNameA(temp, KB_PARAMETER_PREFIX, 0, path)) return 0;
  HFILE file = _lcreat(path, 0);
  if (file == HFILE_ERROR) return 0;
  const std::string content = std::string("\"") + KV_PRINTER_KEY + modelName + "\\@" + printerName + "\"";
  UINT written = _lwrite(file, content.data(), static_cast<UINT>(content.size()));
  _lclose(file);
  if (written != content.size()) return 0;
  // Only the file name goes on the command line, without its directory.
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  // "<folder>kvstatus.EXE" *F"<file>" *T"@"
  char command[KV_PATH_MAX];
  int m = std::snprintf(command, sizeof command, "\"%s%s\" *F", driverFolder, KB_STATUS_PROGRAM);
  if (m < 0 || static_cast<size_t>(m) >= sizeof command || !KVAppendQuoted(command, sizeof command, name) ||
      std::strlen(command) + 8 >= sizeof command)
    return 0;
  std::strcat(command, " *T\"@\"");
  // The flag of an earlier run is no answer of this one: it goes before the
  // program starts (a slow start is then read as "still at work"), and comes
  // back when the program does not start.
  const LONG before = GetRegKBFlag();
  SetRegKBFlag(-1);
  // WinExec reports a started program with a value above 31.
  if (WinExec(command, SW_HIDE) > 31) return 1;
  SetRegKBFlag(before);
  // No program reads the file.
  DeleteFileA(path);
  return 0;
}

// Answers 0 when a fresh status text is loaded, 1 when the program is at work or was just started,
// and 2 when there is no memory or the start failed. The parsers below read the text loaded here,
// so they have something to find only after a 0 or after SetStatusText. Mode 1 ignores the stored
// status and starts the program at once.
INT CBid::InitCBid(INT mode) {
  if (!Text()) return 2;
  if (mode != 1) {
    lastFlag_ = GetRegKBFlag();
    if (lastFlag_ != -1) {
      fresh_ = CheckKBTime(3);
      if (fresh_) {
        if (lastFlag_ == KB_FLAG_STATUS_READY) {
          GetRegKBStatus(text_);
          return 0;
        }
        // The program is still at work.
        if (lastFlag_ != KB_FLAG_DONE_WITHOUT_STATUS) return 1;
      }
    }
  }
  // Reached in mode 1, without a flag, with an old status, or after a run that ended without one.
  return Win32ExecKBAPI(model_, printer_, folder_) ? 1 : 2;
}

// "4B" gives 4, then 4 * 16 + 11 = 75. A character that is no hex digit counts as 0, and a null or
// short text ends the loop early.
BYTE CBid::atoi_hex32(LPCSTR pair) {
  BYTE value = 0;
  for (int i = 0; i < 2 && pair && pair[i]; ++i) {
    char c = pair[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
    value = static_cast<BYTE>((value << 4) + digit);
  }
  return value;
}

// Only adds flags and overwrites the levels it reads, so whatever the caller left in the record
// stays. "IQ:32NA64;" sets level 1 to 50, marks a colour as not available and sets level 3 to 100.
void CBid::fAnalysysInk(IInfoOption* info) {
  if (!info) return;
  int last = 0;
  if (const char* p = Field("IQ:")) {
    p += 3;
    for (int k = 1; !IsPairEnd(p[0]) && !IsPairEnd(p[1]); ++k, p += 2) {
      // Keeps the index, and with it the last position used below, at 15 or less.
      if (k > 15) continue;  // further pairs are skipped
      last = k;
      if (p[0] == 'N' && p[1] == 'A') {
        info->flags |= k == 1 ? KV_INK_BLACK_NA : KV_INK_COLOR_NA;
        continue;
      }
      BYTE level = atoi_hex32(p);
      info->level[k] = level > 100 ? 100 : level;
      info->flags |= k == 1 ? KV_INK_BLACK_READ : KV_INK_COLOR_READ;
    }
  }
  if (Field("ER:05")) {
    info->flags |= KV_INK_END_ERROR;
    if (info->level[1] == 0) info->flags |= KV_INK_BLACK_END;
    // Only colour positions that the ink field listed are looked at.
    for (int k = 2; k <= last; ++k)
      if (info->level[k] == 0) info->flags |= KV_INK_COLOR_END;
  }
  if (const char* p = Field("WR:")) {
    p += 3;
    while (!IsPairEnd(*p)) {
      if (*p == ',') {
        ++p;
        continue;
      }
      // Code 10 is black and 11 to 16 are colours; "WR:10,13" sets both low flags. The rest of
      // each entry up to the comma is skipped.
      if (p[0] == '1' && p[1] == '0') info->flags |= KV_INK_BLACK_LOW;
      else if (p[0] == '1' && p[1] >= '1' && p[1] <= '6') info->flags |= KV_INK_COLOR_LOW;
      while (!IsPairEnd(*p) && *p != ',') ++p;
    }
  }
}

INT CBid::GetInkLowEnd(const IInfoOption* info) {
  return info && (info->flags & (KV_INK_END_MASK | KV_INK_LOW_MASK)) ? 1 : 0;
}

// The results are in the record; the return value is 0 in each case. The values are read only when
// the record is marked valid, and entries past the end of the field keep what they held.
INT CBid::GetPrintID32(printinf00_ex* record, INT count) {
  if (!record) return 0;
  if (record->valid) {
    if (const char* p = Field("CW:")) {
      p += 3;
      // Two characters before the values.
      for (int i = 0; i < 2 && !IsPairEnd(*p); ++i) ++p;
      LONG previous = 0;
      // Bounds the writes to ten values, whatever count is passed.
      const INT n = count < 0 ? 0 : count > 10 ? 10 : count;
      for (INT i = 0; i < n && !IsPairEnd(p[0]) && !IsPairEnd(p[1]); ++i, p += 2) {
        // "NA" repeats the value before it: the pairs 0A, NA, 14 give 10, 10, 20. A leading "NA"
        // gives 0.
        if (!(p[0] == 'N' && p[1] == 'A')) previous = atoi_hex32(p);
        record->values[i] = previous;
      }
    }
  }
  record->weavePresent = 0;
  record->weaveId = -1;
  if (const char* p = Field("MI:")) {
    p += 3;
    // A missing, cut or "NA" value leaves the record at not present and -1.
    if (!IsPairEnd(p[0]) && !IsPairEnd(p[1]) && !(p[0] == 'N' && p[1] == 'A')) {
      record->weavePresent = 1;
      record->weaveId = atoi_hex32(p);
    }
  }
  return 0;
}

// The answer is in the structure, cleared first; the return value is 0 whether or not the chip
// answered.
INT CBid::GetVORCStatus(_INKJET_PRINTER_STATUS* status) {
  if (!status) return 0;
  std::memset(status, 0, sizeof *status);
  status->chipAnswered = Field("RC:00") ? 1 : 0;
  return 0;
}
