// The status program stand-in, kvstatus.EXE: reads the parameter file that
// the printer-interface library's status client wrote, and leaves the
// scripted status of kvstatus.cfg under the printer's registry key (see
// README.md).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "contracts/kvstatusprog.h"
#include "outside/common/rootlog.h"
#include "outside/common/script.h"

namespace {

constexpr char kKeyPrefix[] = "SOFTWARE\\KAVRO\\PRINTER\\";

// Returns the exit code 1, so that main can log and leave in one statement.
int Fail(const std::string& why) {
  kv::outside::LogCall("kvstatus.log", "kvstatus error " + why);
  return 1;
}

// "YYYY-MM-DD HH:MM" of the script, else the local time.
SYSTEMTIME StatusTime(const std::string& text) {
  // Starts from the local time and replaces it only if all five numbers are read; a text with just
  // a date keeps the local time.
  SYSTEMTIME t{};
  GetLocalTime(&t);
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0;
  if (std::sscanf(text.c_str(), "%u-%u-%u %u:%u", &y, &mo, &d, &h, &mi) == 5) {
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = t.wMilliseconds = 0;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "kvstatus";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  // *F<parameter file> *T@
  std::string file;
  // If several arguments start with *F, the last one wins.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "*F", 2) == 0) file = argv[i] + 2;
  // Only a bare name is accepted, because it is appended to the temporary folder and the file it
  // names is deleted below.
  if (file.empty() || file.find_first_of("\\/:") != std::string::npos || file == "." || file == "..")
    return Fail("no parameter file name in: " + line);
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  // GetTempPathA returns the size it needs when the buffer is too small, hence the second test.
  if (n == 0 || n >= sizeof temp) return Fail("no temporary folder");
  const std::string path = std::string(temp) + file;
  std::ifstream in(kv::MapPath(path.c_str()), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // Deleted once the stream is closed and before the content is checked, so a malformed file does
  // not stay behind either.
  DeleteFileA(path.c_str());
  kv::outside::LogCall("kvstatus.log", line + " [" + content + "]");
  // "<key text>@<printer name>" in double quotes.
  if (content.size() < 2 || content.front() != '"' || content.back() != '"') return Fail("bad parameter file");
  content = content.substr(1, content.size() - 2);
  const size_t at = content.find("\\@");
  if (at == std::string::npos || content.rfind(kKeyPrefix, 0) != 0) return Fail("bad parameter file");
  std::string key = content.substr(0, at + 1), printer = content.substr(at + 2);
  // A backslash would start a new subkey, so \\srv\ink becomes ,,srv,ink and stays one key name.
  for (char& c : printer)
    if (c == '\\') c = ',';
  key += printer;

  auto script = kv::outside::ReadScript("kvstatus.cfg");
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &h,
                      nullptr) != ERROR_SUCCESS)
    return Fail("cannot open " + key);
  const std::string status = kv::outside::ScriptValue(script, "status", "");
  // Without a scripted flag, the flag follows the status: 1 if it is empty, 2 if there is a text.
  DWORD flag = static_cast<DWORD>(std::strtoul(
      kv::outside::ScriptValue(script, "flag", status.empty() ? "1" : "2").c_str(), nullptr, 10));
  // With another flag, a status and time left by an earlier run stay in the key untouched.
  if (flag == KB_FLAG_STATUS_READY) {
    SYSTEMTIME t = StatusTime(kv::outside::ScriptValue(script, "time", ""));
    RegSetValueExA(h, KB_VALUE_STATUS, 0, REG_SZ, reinterpret_cast<const BYTE*>(status.c_str()),
                   static_cast<DWORD>(status.size() + 1));
    RegSetValueExA(h, KB_VALUE_TIME, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&t), sizeof t);
  }
  // Written last, so a reader that waits for the flag finds the status and time already in place.
  RegSetValueExA(h, KB_VALUE_FLAG, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), sizeof flag);
  RegCloseKey(h);
  kv::outside::LogCall("kvstatus.log", "kvstatus wrote " + key + " flag " + std::to_string(flag));
  return 0;
}
