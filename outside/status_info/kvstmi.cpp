// The status-monitor information module stand-in: answers KSM_GetInfo from
// the script kvstmi.cfg of the root and logs every call to kvstmi.log (see
// README.md).
#include <cstdlib>
#include <type_traits>
#include <cstring>
#include <string>
#include <vector>

#include "contracts/kvstminfo.h"
#include "outside/common/rootlog.h"
#include "outside/common/script.h"
#include "platform/modules/kvmodules.h"

namespace {

// The position in fields ties everything together: Scripted fills it from keys and defaults by
// index, and KSM_GetInfo hands it out through slots by the same index. A new or moved field must
// change in all of these places.
struct Answer {
  LONG result;
  DWORD mode;
  std::string fields[6];  // install, utility, environment, job, event, library
};

// Runs once per KSM_GetInfo call. A number that cannot be parsed becomes 0, not the default.
Answer Scripted() {
  auto script = kv::outside::ReadScript("kvstmi.cfg");
  Answer a;
  a.result = std::atoi(kv::outside::ScriptValue(script, "result", "1").c_str());
  a.mode = static_cast<DWORD>(std::strtoul(kv::outside::ScriptValue(script, "mode", "2").c_str(), nullptr, 10));
  const char* keys[6] = {"install", "utility", "environment", "job", "event", "bidi"};
  const char* defaults[6] = {"KVIJ100", "kvstmon.exe", "kvstmon.exe", "kvstmon.exe", "kvstmon.exe", "kvbidi.so"};
  for (int i = 0; i < 6; ++i) a.fields[i] = kv::outside::ScriptValue(script, keys[i], defaults[i]);
  return a;
}

}  // namespace

extern "C" LONG WINAPI KSM_GetInfo(LPCSTR printerName, LPCSTR driverName, DWORD level, LPVOID buffer, DWORD size,
                                   LPDWORD needed) {
  const Answer a = Scripted();
  // Counts the structure plus each string with its terminator. With the default texts that is 8 +
  // 4 x 12 + 10 = 66 bytes after the structure.
  DWORD total = sizeof(KSMInfo);
  for (const std::string& f : a.fields) total += static_cast<DWORD>(f.size() + 1);
  kv::outside::LogCall("kvstmi.log", std::string("KSM_GetInfo ") + (printerName ? printerName : "null") + " " +
                                         (driverName ? driverName : "null") + " " + std::to_string(level) + " " +
                                         (buffer ? std::to_string(size) : "null"));
  // Set before the size check, so a caller can pass a null buffer, get -1 and learn the size to
  // allocate.
  if (needed) *needed = total;
  if (!buffer || size < total) return -1;
  auto* info = static_cast<KSMInfo*>(buffer);
  std::memset(info, 0, sizeof *info);
  // The strings are packed right behind the structure and its pointers lead into the caller's own
  // buffer, so they hold only while that buffer stays in place.
  char* text = static_cast<char*>(buffer) + sizeof(KSMInfo);
  LPSTR* slots[6] = {&info->installArgument, &info->utilityProgram, &info->environmentProgram,
                     &info->jobProgram,      &info->eventProgram,   &info->bidiLibrary};
  for (int i = 0; i < 6; ++i) {
    std::memcpy(text, a.fields[i].c_str(), a.fields[i].size() + 1);
    *slots[i] = text;
    text += a.fields[i].size() + 1;
  }
  info->mode = a.mode;
  return a.result;
}

KV_EXPORT_TABLE(KvExport{0, "KSM_GetInfo", reinterpret_cast<const void*>(&KSM_GetInfo)});

// The export table's cast to const void* drops the type, so this check catches a signature that
// drifts from the contract.
static_assert(std::is_same_v<decltype(&KSM_GetInfo), PFN_KSM_GetInfo>);
