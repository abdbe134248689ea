// A recording printer-interface library for tests: logs the document and
// printer events and the upgrades the platform sends it (kvuirec.log and
// calls.log in the root), answers them from the script kvuirec.cfg, or hands
// them on to a real library.
//
// Script keys: forward=<Windows path> hands every call to that library's
// entry of the same name (after the log line); fail=<event> answers
// DOCUMENTEVENT_FAILURE to that document event; copies=<n> makes the pre
// events of CreateDC and ResetDC hand out a devmode of their own (the
// caller's, or a bare public one, with dmCopies n), which the post events
// check and free.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <type_traits>

#include <windows.h>

#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvdriverui.h"

namespace {

std::map<std::string, std::string> Script() {
  std::map<std::string, std::string> values;
  std::ifstream in(kv::RootPath() + "/kvuirec.cfg");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

void Log(const std::string& line) {
  for (const char* name : {"/kvuirec.log", "/calls.log"}) {
    std::ofstream out(kv::RootPath() + name, std::ios::app);
    out << line << "\n";
  }
}

template <typename F>
F Forward(const char* entry, HMODULE* module) {
  auto script = Script();
  auto it = script.find("forward");
  *module = it == script.end() ? nullptr : LoadLibraryA(it->second.c_str());
  return *module ? reinterpret_cast<F>(GetProcAddress(*module, entry)) : nullptr;
}

std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(*s < 128 ? static_cast<char>(*s) : '?');
  return out;
}

// The devmodes this library handed out and not yet got back.
DEVMODEW* g_given = nullptr;

}  // namespace

extern "C" {

int WINAPI DrvDocumentEvent(HANDLE printer, HDC hdc, int event, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  std::string line = "DrvDocumentEvent " + std::to_string(event) + (hdc ? " dc" : " nodc");
  if (event == DOCUMENTEVENT_CREATEDCPRE && pvIn && cbIn >= sizeof(DOCEVENT_CREATEDCPRE)) {
    auto* pre = static_cast<DOCEVENT_CREATEDCPRE*>(pvIn);
    line += " " + Narrow(pre->pszDevice) + (pre->pdm ? " dm " + std::to_string(pre->pdm->dmCopies) : " nodm") +
            (pre->bIC ? " ic" : "");
  } else if (event == DOCUMENTEVENT_STARTDOCPOST && pvIn && cbIn >= sizeof(LONG)) {
    line += " job " + std::to_string(*static_cast<LONG*>(pvIn));
  }
  Log(line);
  HMODULE module = nullptr;
  if (auto f = Forward<PFN_DrvDocumentEvent>("DrvDocumentEvent", &module)) {
    int r = f(printer, hdc, event, cbIn, pvIn, cbOut, pvOut);
    FreeLibrary(module);
    return r;
  }
  if (module) FreeLibrary(module);
  auto script = Script();
  if (script.count("fail") && std::atoi(script["fail"].c_str()) == event) return DOCUMENTEVENT_FAILURE;
  const bool pre = event == DOCUMENTEVENT_CREATEDCPRE || event == DOCUMENTEVENT_RESETDCPRE;
  const bool post = event == DOCUMENTEVENT_CREATEDCPOST || event == DOCUMENTEVENT_RESETDCPOST;
  if (pre && script.count("copies") && pvOut && cbOut >= sizeof(DEVMODEW*)) {
    const DEVMODEW* in = event == DOCUMENTEVENT_CREATEDCPRE ? static_cast<DOCEVENT_CREATEDCPRE*>(pvIn)->pdm
                                                            : *static_cast<DEVMODEW**>(pvIn);
    size_t size = in ? in->dmSize + in->dmDriverExtra : sizeof(DEVMODEW);
    auto* dm = static_cast<DEVMODEW*>(std::calloc(1, size));
    if (in) std::memcpy(dm, in, size);
    else dm->dmSize = sizeof(DEVMODEW);
    dm->dmFields |= DM_COPIES;
    dm->dmCopies = static_cast<short>(std::atoi(script["copies"].c_str()));
    g_given = dm;
    *static_cast<DEVMODEW**>(pvOut) = dm;
    return DOCUMENTEVENT_SUCCESS;
  }
  if (post && pvIn) {
    DEVMODEW* back = *static_cast<DEVMODEW**>(pvIn);
    if (back) {
      Log(back == g_given ? "given back" : "foreign devmode back");
      if (back == g_given) {
        std::free(back);
        g_given = nullptr;
      }
    }
    return DOCUMENTEVENT_SUCCESS;
  }
  return pre || post ? DOCUMENTEVENT_SUCCESS : DOCUMENTEVENT_UNSUPPORTED;
}

BOOL WINAPI DrvPrinterEvent(LPWSTR printerName, int event, DWORD flags, LPARAM lParam) {
  Log("DrvPrinterEvent " + Narrow(printerName) + " " + std::to_string(event) + " " + std::to_string(flags));
  HMODULE module = nullptr;
  BOOL r = TRUE;
  if (auto f = Forward<PFN_DrvPrinterEvent>("DrvPrinterEvent", &module)) r = f(printerName, event, flags, lParam);
  if (module) FreeLibrary(module);
  return r;
}

BOOL WINAPI DrvUpgradePrinter(DWORD level, LPBYTE info) {
  const auto* u = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(info);
  Log("DrvUpgradePrinter " + std::to_string(level) + " " + (u && u->pPrinterName ? u->pPrinterName : "null") + " " +
      (u && u->pOldDriverDirectory ? u->pOldDriverDirectory : "null"));
  HMODULE module = nullptr;
  BOOL r = TRUE;
  if (auto f = Forward<PFN_DrvUpgradePrinter>("DrvUpgradePrinter", &module)) r = f(level, info);
  if (module) FreeLibrary(module);
  return r;
}

}  // extern "C"

KV_EXPORT_TABLE(KvExport{0, "DrvDocumentEvent", reinterpret_cast<const void*>(&DrvDocumentEvent)},
                KvExport{0, "DrvPrinterEvent", reinterpret_cast<const void*>(&DrvPrinterEvent)},
                KvExport{0, "DrvUpgradePrinter", reinterpret_cast<const void*>(&DrvUpgradePrinter)});

static_assert(std::is_same_v<decltype(&DrvDocumentEvent), PFN_DrvDocumentEvent>);
static_assert(std::is_same_v<decltype(&DrvPrinterEvent), PFN_DrvPrinterEvent>);
static_assert(std::is_same_v<decltype(&DrvUpgradePrinter), PFN_DrvUpgradePrinter>);
