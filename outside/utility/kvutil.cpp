// The utility module stand-in: its maintenance entries only record that
// they were asked, with the names they were given (see README.md).
#include <string>

#include "outside/common/rootlog.h"
#include "platform/modules/kvmodules.h"

namespace {

// Logs calls to four exported maintenance functions. Each export passes its own name and its four
// strings unchanged to Record, which joins them into one text for kvutil.log; no state is kept
// between calls.
void Record(const char* entry, LPCSTR printer, LPCSTR driver, LPCSTR port, LPCSTR model) {
  // A std::string must not be built from a null pointer, so a missing argument is logged as the
  // word null and looks the same as that literal text.
  auto text = [](LPCSTR s) { return std::string(s ? s : "null"); };
  kv::outside::LogCall("kvutil.log", std::string(entry) + " " + text(printer) + "|" + text(driver) + "|" +
                                         text(port) + "|" + text(model));
}

}  // namespace

extern "C" {
void WINAPI NozzleCheck(LPSTR printer, LPSTR driver, LPSTR port, LPSTR model) {
  Record("NozzleCheck", printer, driver, port, model);
}
void WINAPI HeadCleaning(LPSTR printer, LPSTR driver, LPSTR port, LPSTR model) {
  Record("HeadCleaning", printer, driver, port, model);
}
void WINAPI HeadAlignment(LPSTR printer, LPSTR driver, LPSTR port, LPSTR model) {
  Record("HeadAlignment", printer, driver, port, model);
}
void WINAPI CartridgeReplacement(LPSTR printer, LPSTR driver, LPSTR port, LPSTR model) {
  Record("CartridgeReplacement", printer, driver, port, model);
}
}

// Pairs each exported name with its function's address. These names are separate literals from
// those passed to Record, so renaming an entry means changing both.
KV_EXPORT_TABLE(KvExport{0, "NozzleCheck", reinterpret_cast<const void*>(&NozzleCheck)},
                KvExport{0, "HeadCleaning", reinterpret_cast<const void*>(&HeadCleaning)},
                KvExport{0, "HeadAlignment", reinterpret_cast<const void*>(&HeadAlignment)},
                KvExport{0, "CartridgeReplacement", reinterpret_cast<const void*>(&CartridgeReplacement)});
