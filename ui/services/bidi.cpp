// The bidirectional-status library and what the driver keeps from it: the
// wrappers of its entries, the device ID and status text through its
// size-query protocol, the head-ID refresh at StartDoc and the
// cartridge-chip flag of the devmodes of CreateDC and ResetDC.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/services/kvstatus.h"
#include "ui/services/kvuievents.h"

namespace {

// The largest answer taken from the library.
constexpr DWORD kMaxAnswer = 0x10000;

// A null library or a missing export both give null, so callers need a single test. The cast is
// unchecked: F must match the export's real signature.
template <typename F>
F Entry(HMODULE library, const char* name) {
  return library ? reinterpret_cast<F>(GetProcAddress(library, name)) : nullptr;
}

// The driver's whole name (the printer's, else the devmode's) in ANSI.
bool DriverName(HANDLE printer, const tagKVDEVMODE* dm, char* out) {
  // out must hold 256 bytes, the size passed to the conversion below.
  if (GetModelName(printer, out)) return true;
  if (!dm) return false;
  WCHAR wide[33] = {};
  std::memcpy(wide, dm->driverName, sizeof dm->driverName);
  // The converted length includes the terminator, so an empty name still counts as 1; out[0] is
  // what rejects it.
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, out, 256, nullptr, nullptr) > 0 && out[0];
}

bool PrinterKeyPath(const char* driver, const char* printerName, char* out, size_t size) {
  char part[256];
  Exc_FriendlyName(printerName, part, sizeof part);
  int n = std::snprintf(out, size, "%s%s\\%s", KV_PRINTER_KEY, driver, part);
  // snprintf returns the length it wanted, so n >= size means a cut path, which is refused rather
  // than opened as some other key. An empty printer part is refused too, since the path would then
  // stop at the driver's key.
  return part[0] && n > 0 && static_cast<size_t>(n) < size;
}

// An answer through the size query: a null buffer first, then a block of
// the size it asked for (one byte more, so that a text always ends).
template <typename Read>
LONG SizedRead(Read read, std::vector<BYTE>* out) {
  DWORD size = 0;
  LONG r = read(nullptr, &size);
  // A library that answers a null buffer with anything but the size gave
  // nothing to read.
  if (r != KB_ERROR_SIZE) return r < 0 ? r : KB_ERROR_SIZE;
  if (size == 0 || size > kMaxAnswer) return KB_ERROR_SIZE;
  // For an asked size of 40 the block is 41 zeroed bytes while the library is told 40, so the last
  // byte stays zero.
  out->assign(size + 1, 0);
  return read(out->data(), &size);
}

}  // namespace

// A non-null result is a library whose own initialisation answered KB_OK, and it must be given
// back through KBRelease. On failure the module is already unloaded here.
HMODULE KBInitialize(LPCSTR libraryPath) {
  if (!libraryPath || !libraryPath[0]) return nullptr;
  HMODULE library = LoadLibraryA(libraryPath);
  auto init = Entry<PFN_KBInitialize>(library, "KBInitialize");
  if (!init || init() != KB_OK) {
    if (library) FreeLibrary(library);
    return nullptr;
  }
  return library;
}

// Unloads the module even when the release entry is missing or fails, so the handle must not be
// used afterwards.
LONG KBRelease(HMODULE library) {
  if (!library) return -1;
  auto release = Entry<PFN_KBRelease>(library, "KBRelease");
  LONG r = release ? release() : -1;
  FreeLibrary(library);
  return r;
}

// Like the wrappers below, it hands the arguments on unchanged and answers KB_ERROR_NO_ENTRY when
// the library lacks the entry. A null buffer asks for the size needed.
LONG KBGetAvailableChannel(HMODULE library, DWORD query, LPCSTR printerName, LPVOID buffer, LPDWORD size) {
  auto f = Entry<PFN_KBGetAvailableChannel>(library, "KBGetAvailableChannel");
  return f ? f(query, printerName, buffer, size) : KB_ERROR_NO_ENTRY;
}

LONG KBOpenChannel(HMODULE library, DWORD query, LPCSTR printerName, DWORD channelType) {
  auto f = Entry<PFN_KBOpenChannel>(library, "KBOpenChannel");
  return f ? f(query, printerName, channelType) : KB_ERROR_NO_ENTRY;
}

LONG KBCloseChannel(HMODULE library, LONG channel) {
  auto f = Entry<PFN_KBCloseChannel>(library, "KBCloseChannel");
  return f ? f(channel) : KB_ERROR_NO_ENTRY;
}

LONG KBGetStatus(HMODULE library, LONG channel, LPVOID buffer, LPDWORD size) {
  auto f = Entry<PFN_KBGetStatus>(library, "KBGetStatus");
  return f ? f(channel, buffer, size) : KB_ERROR_NO_ENTRY;
}

LONG KBGetDeviceID(HMODULE library, DWORD query, LPCSTR printerName, LPVOID buffer, LPDWORD size) {
  auto f = Entry<PFN_KBGetDeviceID>(library, "KBGetDeviceID");
  return f ? f(query, printerName, buffer, size) : KB_ERROR_NO_ENTRY;
}

// deviceId must hold 256 bytes; it is emptied first, so a failed read leaves an empty text. Longer
// answers are cut to 255 characters, and the library's own result is returned.
LONG iBaseGetDeviceID(HMODULE library, DWORD query, LPCSTR printerName, LPSTR deviceId) {
  if (!deviceId) return KB_ERROR_SIZE;
  deviceId[0] = '\0';
  std::vector<BYTE> answer;
  LONG r = SizedRead([&](LPVOID buffer, LPDWORD size) { return KBGetDeviceID(library, query, printerName, buffer, size); },
                     &answer);
  if (r >= 0) {
    size_t n = strnlen(reinterpret_cast<const char*>(answer.data()), answer.size());
    if (n > 255) n = 255;
    std::memcpy(deviceId, answer.data(), n);
    deviceId[n] = '\0';
  }
  return r;
}

// Takes the text between "MDL:" and the next semicolon: "MFG:X;MDL:ABC;CLS:PRINTER;" gives "ABC".
// Without the closing semicolon the result is 0 and model stays empty. model must hold 256 bytes.
INT fGetIdMDL(LPCSTR deviceId, LPSTR model) {
  if (!model) return 0;
  model[0] = '\0';
  if (!deviceId || strnlen(deviceId, 4) < 4) return 0;
  const char* at = std::strstr(deviceId, "MDL:");
  if (!at) return 0;
  at += 4;
  const char* end = std::strchr(at, ';');
  if (!end) return 0;
  size_t n = static_cast<size_t>(end - at);
  if (n > 255) n = 255;
  std::memcpy(model, at, n);
  model[n] = '\0';
  return 1;
}

// Picks a channel, opens it, reads its status text and closes it. statusText must hold
// KB_STATUS_TEXT_SIZE bytes and is written only after a successful read, so callers should empty
// it beforehand.
LONG fGetStatusCommon(HMODULE library, LPCSTR printerName, LPSTR statusText, PDWORD channelType) {
  if (!statusText) return 0;
  // The channel list: the size first, then the list.
  DWORD size = 0;
  LONG r = KBGetAvailableChannel(library, KB_PRINTER_QUERY, printerName, nullptr, &size);
  if (r < 0 && r != KB_ERROR_SIZE) return r;
  if (size == 0 || size > kMaxAnswer) return 0;
  std::vector<BYTE> list(size, 0);
  r = KBGetAvailableChannel(library, KB_PRINTER_QUERY, printerName, list.data(), &size);
  if (r < 0) return r;
  // The second call's result is the number of entries. It is limited to what the buffer can hold,
  // so that too large a count does not lead past its end.
  const size_t entries = std::min<size_t>(static_cast<size_t>(r), list.size() / sizeof(KBChannelEntry));
  const auto* channel = reinterpret_cast<const KBChannelEntry*>(list.data());
  const KBChannelEntry* chosen = nullptr;
  // The first usable chip or status channel wins; only when there is none does the second loop
  // accept a usable channel of another type.
  for (size_t i = 0; i < entries && !chosen; ++i)
    if ((channel[i].type == KB_CHANNEL_CHIP || channel[i].type == KB_CHANNEL_STATUS) &&
        (channel[i].attributes & KB_CHANNEL_USABLE))
      chosen = &channel[i];
  for (size_t i = 0; i < entries && !chosen; ++i)
    if (channel[i].attributes & KB_CHANNEL_USABLE) chosen = &channel[i];
  if (!chosen) return 0;
  const DWORD type = chosen->type;
  if (channelType) *channelType = type;
  // Once the channel is open, each way out below has to close it.
  const LONG handle = KBOpenChannel(library, KB_PRINTER_QUERY, printerName, type);
  if (handle < 0) return 0;

  // The status: the size, asked once more after half a second; then the
  // text, read once more after half a second.
  size = 0;
  r = KBGetStatus(library, handle, nullptr, &size);
  if (r != KB_ERROR_SIZE) {
    Sleep(500);
    size = 0;
    r = KBGetStatus(library, handle, nullptr, &size);
  }
  if (r != KB_ERROR_SIZE || size == 0 || size > kMaxAnswer) {
    KBCloseChannel(library, handle);
    return r == KB_ERROR_SIZE ? 0 : r;
  }
  std::vector<BYTE> status(size + 1, 0);
  // The call may change got, so size keeps the buffer's length for the retry and for the bounded
  // text length.
  DWORD got = size;
  r = KBGetStatus(library, handle, status.data(), &got);
  if (r < 0) {
    Sleep(500);
    got = size;
    r = KBGetStatus(library, handle, status.data(), &got);
  }
  if (r < 0) {
    KBCloseChannel(library, handle);
    return r;
  }
  size_t n = strnlen(reinterpret_cast<const char*>(status.data()), size);
  if (n > KB_STATUS_TEXT_SIZE - 1) n = KB_STATUS_TEXT_SIZE - 1;
  std::memcpy(statusText, status.data(), n);
  statusText[n] = '\0';
  // A failed close gives 0 although statusText is already filled.
  return KBCloseChannel(library, handle) < 0 ? 0 : 1;
}

INT fGetBi_d(HMODULE library, printinf00* record, INT count, HANDLE printer, _INKJET_PRINTER_STATUS* status) {
  char model[256] = {}, name[256] = {}, folder[KV_PATH_MAX] = {};
  GetModelName(printer, model);
  GetFriendlyName(printer, name);
  Get_KVPDrvDir(printer, folder);
  CBid bid(model, name, folder);
  char text[KB_STATUS_TEXT_SIZE] = {};
  DWORD type = 0;
  // Only a status that was read is parsed: a failed read would fill the
  // records with what an empty text gives.
  if (fGetStatusCommon(library, name, text, &type) != 1) return 0;
  bid.SetStatusText(text);
  // On other channel types status is left untouched, so the caller has to zero it beforehand.
  if (type == KB_CHANNEL_CHIP) bid.GetVORCStatus(status);
  bid.GetPrintID32(record, count);
  return 1;
}

// Runs the checks that need no bidirectional library first, then reads the printer's status and
// stores it in the printer's registry key, where KV_VorcCheck_DEV finds it.
void SetHeadID(LPCSTR printerName, LPCSTR modelName, tagKVDEVMODE* devmode, HANDLE printer) {
  char driver[256], keyPath[2 * KV_PATH_MAX];
  if (!printerName || !modelName || !DriverName(printer, devmode, driver)) return;
  ChkRegKey_Att(driver, printerName);
  if (!PrinterKeyPath(driver, printerName, keyPath, sizeof keyPath)) return;
  char library[KV_PATH_MAX];
  INT r = MakeSTMParameter(library, printer, KV_STM_BIDI, nullptr);
  if (r != 3 && r != 4) return;
  tagDATHEADER header{};
  if (!KVReadDatHeader(printer, &header)) return;
  const DWORD valid = header.capabilities2 & 1;
  const DWORD count = valid ? header.headIdCount : 0;
  const DWORD capabilities = header.capabilities | (DWORD{header.headIdCount} << 16) |
                             (DWORD{header.capabilities2} << 24);
  // Bit 0 of capabilities2 makes the head count valid; with only bit 2 set the work goes on with a
  // count of 0.
  if (!valid && !(header.capabilities2 & 4)) return;

  HMODULE bidi = KBInitialize(library);
  if (!bidi) return;
  char deviceId[256], mdl[256];
  HKEY key = nullptr;
  // The tests run in order, so the key is opened only for a printer whose MDL text equals
  // modelName, case included.
  if (iBaseGetDeviceID(bidi, KB_PRINTER_QUERY, printerName, deviceId) == 0 && fGetIdMDL(deviceId, mdl) &&
      lstrcmpA(mdl, modelName) == 0 &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KV_SHARED_KEY_ACCESS, &key) == ERROR_SUCCESS) {
    printinf00 record{};
    DWORD type = 0, size = sizeof record;
    if (RegQueryValueExA(key, "KB_HEADID", nullptr, &type, reinterpret_cast<LPBYTE>(&record), &size) !=
            ERROR_SUCCESS ||
        size != sizeof record) {
      // A missing value or one of another size is replaced as a whole, since the query may have
      // filled part of the record. The count is held to 10: a header count of 12 gives ten values
      // of 50.
      record = printinf00{};
      record.valid = valid;
      record.count = count > 10 ? 10 : count;
      for (DWORD i = 0; i < record.count; ++i) record.values[i] = 50;
      record.featureAPresent = capabilities & 1;
      record.featureBPresent = (capabilities >> 1) & 1;
    }
    _INKJET_PRINTER_STATUS status{};
    if (fGetBi_d(bidi, &record, static_cast<INT>(record.count), printer, &status) == 1) {
      const DWORD one = 1;
      RegSetValueExA(key, "KB_HEADID", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&record), sizeof record);
      RegSetValueExA(key, "KB_PRNSTATUS", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&status), sizeof status);
      // The flag is written after the status it vouches for, so at the first refresh a reader does
      // not meet the flag before the data.
      RegSetValueExA(key, "KBPaperFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    }
    RegCloseKey(key);
  }
  // Reached whether or not the device matched, so each successful KBInitialize above is paired
  // with its release.
  KBRelease(bidi);
}

// Works from the registry values SetHeadID stored and does not ask the printer. Bit 0x80 is
// cleared first, so every early return leaves it off.
void KV_VorcCheck_DEV(tagKVDEVMODE* devmode, HANDLE printer) {
  if (!devmode) return;
  devmode->statusFlags = static_cast<WORD>(devmode->statusFlags & ~0x80u);
  char driver[256], name[256], keyPath[2 * KV_PATH_MAX];
  if (!DriverName(printer, devmode, driver) || !GetFriendlyName(printer, name)) return;
  ChkRegKey_Att(driver, name);
  HKEY key = nullptr;
  if (!PrinterKeyPath(driver, name, keyPath, sizeof keyPath) ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  DWORD flag = 0, type = 0, size = sizeof flag;
  _INKJET_PRINTER_STATUS status{};
  // The status needs its own size variable because the first query overwrites size. A stored block
  // of another length than this structure is not believed, and the bit stays clear.
  DWORD statusSize = sizeof status;
  if (RegQueryValueExA(key, "KBPaperFlag", nullptr, &type, reinterpret_cast<LPBYTE>(&flag), &size) == ERROR_SUCCESS &&
      size == sizeof flag && flag == 1 &&
      RegQueryValueExA(key, "KB_PRNSTATUS", nullptr, &type, reinterpret_cast<LPBYTE>(&status), &statusSize) ==
          ERROR_SUCCESS &&
      statusSize == sizeof status && status.chipAnswered == 1)
    devmode->statusFlags = static_cast<WORD>(devmode->statusFlags | 0x80u);
  RegCloseKey(key);
}
