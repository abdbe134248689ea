// The programs the printer-interface library starts and their command
// lines: the status-monitor programs that the printer's information module
// names, the preview program, and the stamp and set-up programs of the
// printer data file. Programs start from command lines whose program path is
// quoted and whose arguments are quoted by the rules of the command-line
// parser, so that no name or path can add an argument or another program.
#include <cstdio>
#include <cstring>
#include <string>

#include "contracts/kvstminfo.h"
#include "ui/services/kvuievents.h"

namespace {

// A command-line text of at most KV_PATH_MAX bytes.
class Command {
 public:
  Command() { text_[0] = '\0'; }
  // The program path in quotes (a path never holds a quote).
  bool Program(const char* folder, const char* name) {
    if (!folder || !name || !name[0] || std::strchr(folder, '"') || std::strchr(name, '"')) return ok_ = false;
    return Append("\"") && Append(folder) && Append(name) && Append("\"");
  }
  bool Append(const char* text) {
    size_t n = std::strlen(text_), m = std::strlen(text);
    if (!ok_ || n + m >= sizeof text_) return ok_ = false;
    std::memcpy(text_ + n, text, m + 1);
    return true;
  }
  bool Quoted(const char* text) { return ok_ && (ok_ = KVAppendQuoted(text_, sizeof text_, text) == 1); }
  bool ok() const { return ok_; }
  char* text() { return text_; }

 private:
  char text_[KV_PATH_MAX];
  bool ok_ = true;
};

// A program file name from the information module or the data file: not
// empty, and no quote.
bool PlainProgram(const char* name) { return name && name[0] && !std::strchr(name, '"'); }

// A monitor program that is there to be started (no parameter file is left
// for one that is not).
bool ProgramThere(const char* folder, const char* name) {
  std::string path = std::string(folder) + name;
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A string of the information record: inside the block and ended there.
const char* RecordString(const BYTE* block, DWORD size, const char* text) {
  const BYTE* at = reinterpret_cast<const BYTE*>(text);
  if (!text || at < block || at >= block + size) return nullptr;
  return std::memchr(at, '\0', static_cast<size_t>(block + size - at)) ? text : nullptr;
}

// A parameter file: a new temporary file of the temporary folder with the
// prefix "kvi", holding `content`; its full path into `path`.
bool WriteParameterFile(const std::string& content, char* path) {
  char folder[KV_PATH_MAX];
  DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder || !GetTempFileNameA(folder, "kvi", 0, path)) return false;
  HFILE file = _lcreat(path, 0);
  if (file == HFILE_ERROR) return false;
  UINT written = _lwrite(file, content.data(), static_cast<UINT>(content.size()));
  _lclose(file);
  return written == content.size();
}

// The ANSI names of the printer's driver and of the printer itself.
bool Names(HANDLE printer, char* driver, char* name) { return GetModelName(printer, driver) && GetFriendlyName(printer, name); }

bool StartHidden(char* commandLine) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The program after `tag` in the text of key ExeNameI, up to the next comma.
bool ProgramAfter(LPCSTR text, const char* tag, char* program, size_t size) {
  const char* at = text ? std::strstr(text, tag) : nullptr;
  if (!at) return false;
  at += std::strlen(tag);
  const char* end = std::strchr(at, ',');
  size_t n = end ? static_cast<size_t>(end - at) : std::strlen(at);
  if (n == 0 || n >= size) return false;
  std::memcpy(program, at, n);
  program[n] = '\0';
  return PlainProgram(program);
}

}  // namespace

INT KVAppendQuoted(LPSTR out, SIZE_T size, LPCSTR text) {
  if (!out || !text) return 0;
  std::string q = "\"";
  size_t slashes = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') {
      ++slashes;
      continue;
    }
    if (*p == '"') {
      q.append(slashes * 2 + 1, '\\');
    } else {
      q.append(slashes, '\\');
    }
    slashes = 0;
    q.push_back(*p);
  }
  q.append(slashes * 2, '\\');
  q.push_back('"');
  size_t n = std::strlen(out);
  if (n + q.size() >= size) return 0;
  std::memcpy(out + n, q.c_str(), q.size() + 1);
  return 1;
}

namespace {

// The command text of a monitor request; `start` false only asks whether
// it could be made (no parameter file is written then), so that a button
// is offered exactly when its program can be started.
INT BuildSTMParameter(LPSTR out, HANDLE printer, INT type, PDWORD jobId, bool start) {
  if (!out) return -1;
  out[0] = '\0';
  char driver[256], name[256];
  if (!Names(printer, driver, name)) return -1;
  char modulePath[KV_PATH_MAX];
  if (!Get_LUMENName2(printer, modulePath)) return -1;
  HMODULE module = LoadLibraryA(modulePath);
  if (!module) return -1;
  auto getInfo = reinterpret_cast<PFN_KSM_GetInfo>(GetProcAddress(module, "KSM_GetInfo"));
  if (!getInfo) {
    FreeLibrary(module);
    return -1;
  }
  DWORD size = 0;
  getInfo(name, driver, KSM_INFO_LEVEL, nullptr, 0, &size);
  // The record and its strings; a size that cannot hold the record is no
  // answer.
  HGLOBAL block = size >= sizeof(KSMInfo) && size <= 0x10000 ? GlobalAlloc(GPTR, size) : nullptr;
  LONG info = -1;
  DWORD given = size;
  if (block) info = getInfo(name, driver, KSM_INFO_LEVEL, block, size, &given);
  FreeLibrary(module);
  if (!block) return -1;
  if (info == -1 || info == 0) {
    GlobalFree(block);
    return info == 0 ? 1 : -1;
  }
  const auto* bytes = static_cast<const BYTE*>(static_cast<void*>(block));
  const KSMInfo& record = *reinterpret_cast<const KSMInfo*>(bytes);
  const INT result = info == 2 ? 2 : record.mode == 1 ? 3 : 4;
  auto field = [&](LPSTR text) { return RecordString(bytes, size, text); };

  char folder[KV_PATH_MAX];
  Command command;
  std::string file;
  bool withFile = false;
  switch (type) {
    case KV_STM_INITIALIZE:
    case KV_STM_CONNECTION: {
      const char* program = field(record.eventProgram);
      const char* argument = field(record.installArgument);
      if (!Get_KVPDrvDir(printer, folder) || !PlainProgram(program) || !argument ||
          !command.Program(folder, program) || !command.Append(" /I:") || !command.Quoted(argument) ||
          (type == KV_STM_CONNECTION && !command.Append(" /NP"))) {
        GlobalFree(block);
        return -1;
      }
      break;
    }
    case KV_STM_UTILITY:
    case KV_STM_ENVIRONMENT:
    case KV_STM_JOB_MONITOR:
    case KV_STM_JOB: {
      if (type == KV_STM_JOB && record.mode == 1) {
        // Nothing to start for a job that is not watched.
        GlobalFree(block);
        return result;
      }
      const char* program = field(type == KV_STM_UTILITY       ? record.utilityProgram
                                  : type == KV_STM_ENVIRONMENT ? record.environmentProgram
                                                               : record.jobProgram);
      if (!Get_KVPDrvDir(printer, folder) || !PlainProgram(program) || !ProgramThere(folder, program) ||
          !command.Program(folder, program)) {
        GlobalFree(block);
        return -1;
      }
      file = std::string("/P \"") + name + "\"";
      if (type == KV_STM_ENVIRONMENT && record.mode == 2) file += "\r\n/E";
      if (type == KV_STM_JOB_MONITOR || type == KV_STM_JOB) {
        file += "\r\n";
        if (jobId) file += "/J \"" + std::to_string(static_cast<int>(*jobId)) + "\"";
        if (record.mode == 2) file += std::string("\r\n/KVM \"") + (type == KV_STM_JOB_MONITOR ? "1" : "0") + "\"";
      }
      withFile = true;
      break;
    }
    case KV_STM_BIDI: {
      const char* library = field(record.bidiLibrary);
      char system[KV_PATH_MAX];
      UINT n = GetSystemDirectoryA(system, sizeof system);
      if (!library || !library[0] || n == 0 || n >= sizeof system ||
          std::snprintf(out, KV_PATH_MAX, "%s\\%s", system, library) >= KV_PATH_MAX) {
        out[0] = '\0';
        GlobalFree(block);
        return -1;
      }
      GlobalFree(block);
      return result;
    }
    default:
      // The probe (and any other request) only answers.
      GlobalFree(block);
      return result;
  }
  GlobalFree(block);
  if (!start) return command.ok() ? result : -1;
  if (withFile) {
    char path[KV_PATH_MAX];
    if (!WriteParameterFile(file, path) || !command.Append(" /F ") || !command.Quoted(path)) return -1;
  }
  if (!command.ok()) return -1;
  std::memcpy(out, command.text(), std::strlen(command.text()) + 1);
  return result;
}

}  // namespace

INT MakeSTMParameter(LPSTR out, HANDLE printer, INT type, PDWORD jobId) {
  return BuildSTMParameter(out, printer, type, jobId, true);
}

INT KVMonitorStartState(HANDLE printer, INT type) {
  char line[KV_PATH_MAX];
  return BuildSTMParameter(line, printer, type, nullptr, false);
}

INT GetPathName(HANDLE printer, LPSTR folder) {
  if (!folder) return 0;
  folder[0] = '\0';
  char path[KV_PATH_MAX];
  if (!GetModuleNameFromDat(printer, path, 57)) return 0;
  char* slash = std::strrchr(path, '\\');
  if (char* other = std::strrchr(path, '/'); other && (!slash || other > slash)) slash = other;
  if (!slash) return 0;
  slash[1] = '\0';
  std::memcpy(folder, path, std::strlen(path) + 1);
  return 1;
}

INT GetPrePrintModName(HANDLE printer, LPSTR fileName, LPSTR dataFile) {
  if (!fileName || !dataFile) return 0;
  fileName[0] = dataFile[0] = '\0';
  char path[KV_PATH_MAX];
  if (!GetModuleNameFromDat(printer, path, 57) || !KVGetDataFile(printer, dataFile)) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  if (!name[0]) return 0;
  std::memcpy(fileName, name, std::strlen(name) + 1);
  return 1;
}

INT GetWMSupport(HANDLE printer) {
  tagDATHEADER header{};
  return KVReadDatHeader(printer, &header) ? (header.capabilities >> 9) & 1 : 0;
}

INT StartPrePrintExe(HANDLE printer, LPCSTR printerName, PDWORD jobId, INT previewFlags) {
  char folder[KV_PATH_MAX], file[KV_PATH_MAX], dataFile[KV_PATH_MAX];
  if (!printerName || !jobId || !GetPathName(printer, folder) || !GetPrePrintModName(printer, file, dataFile))
    return 0;
  const INT watermarks = GetWMSupport(printer);
  // The preview program takes one text after its name, split at commas:
  // the job's shared-memory base name, data file, printer, flags and
  // watermark support.
  char arguments[3 * KV_PATH_MAX];
  int n = std::snprintf(arguments, sizeof arguments, " KAVROPPEXESMNAME%u,%s,%s,%d,%d", static_cast<unsigned>(*jobId),
                        dataFile, printerName, previewFlags, watermarks);
  Command command;
  if (n < 0 || static_cast<size_t>(n) >= sizeof arguments || !command.Program(folder, file) ||
      !command.Append(arguments))
    return 0;
  if (!StartHidden(command.text())) return 0;
  Sleep(1000);
  return 1;
}

INT GetExeName(HANDLE printer, LPSTR text) { return text && GetModuleNameFromDat(printer, text, 50) ? 1 : 0; }

INT KVExtractFile(LPCSTR text, HANDLE printer) {
  char program[KV_PATH_MAX], folder[KV_PATH_MAX], system[KV_PATH_MAX];
  UINT n = GetSystemDirectoryA(system, sizeof system);
  if (!ProgramAfter(text, "Stamp:", program, sizeof program) || !Get_KVPDrvDir(printer, folder) || n == 0 ||
      n >= sizeof system)
    return 0;
  Command command;
  if (!command.Program(folder, program) || !command.Append(" ") || !command.Quoted(system)) return 0;
  return StartHidden(command.text()) ? 1 : 0;
}

INT KVVenderSetup(LPCSTR text, HANDLE printer) {
  char program[KV_PATH_MAX], folder[KV_PATH_MAX], name[256];
  if (!ProgramAfter(text, "Setup:", program, sizeof program) || !Get_KVPDrvDir(printer, folder) ||
      !GetFriendlyName(printer, name))
    return 0;
  Command command;
  if (!command.Program(folder, program) || !command.Append(" ") || !command.Quoted(name) || !command.Append(" /s"))
    return 0;
  return StartHidden(command.text()) ? 1 : 0;
}
