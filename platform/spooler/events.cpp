// What the spooler tells a printer's printer-interface library (the
// configuration file of its driver): a printer added or connected, a driver
// registered again for the printers that use it. And the user profile's
// list of printers and their ports.
#include <winspool.h>

#include "platform/modules/kvmodules.h"
#include "platform/profile/kvprofile.h"
#include "platform/spooler/internal.h"
#include "platform/spooler/kvdriverui.h"
#include "platform/spooler/store.h"
#include "platform/spooler/text.h"

namespace kv::spl {

namespace {

// The library of a driver, loaded from the driver folder; null when the
// driver names none or it cannot be loaded.
HMODULE LoadConfigFile(const std::string& driver) {
  std::string config;
  if (!ReadString(DriverKey(driver), "Configuration File", &config) || config.empty() ||
      config.find_first_of("\\/:") != std::string::npos)
    return nullptr;
  return LoadLibraryA((DriverFolder() + "\\" + config).c_str());
}

std::string DriverOf(const std::string& printer) {
  std::string driver;
  ReadString(PrinterKey(printer), "Printer Driver", &driver);
  return driver;
}

}  // namespace

std::string FullPrinterName(const std::string& printer) {
  std::string server;
  ReadString(PrinterKey(printer), "Server", &server);
  return server.empty() ? printer : "\\\\" + server + "\\" + printer;
}

void SendPrinterEvent(const std::string& printer) {
  DWORD error = GetLastError();
  if (HMODULE module = LoadConfigFile(DriverOf(printer))) {
    if (auto event = reinterpret_cast<PFN_DrvPrinterEvent>(GetProcAddress(module, "DrvPrinterEvent"))) {
      std::string server;
      ReadString(PrinterKey(printer), "Server", &server);
      std::u16string name = Widen(FullPrinterName(printer));
      event(reinterpret_cast<LPWSTR>(name.data()), server.empty() ? PRINTER_EVENT_INITIALIZE : PRINTER_EVENT_ADD_CONNECTION,
            PRINTER_EVENT_FLAG_NO_UI, 0);
    }
    FreeLibrary(module);
  }
  SetLastError(error);
}

void UpgradePrinters(const std::string& driver) {
  DWORD error = GetLastError();
  std::vector<std::string> users;
  for (const std::string& p : PrinterNames())
    if (EqualNoCase(DriverOf(p), driver)) users.push_back(p);
  if (!users.empty()) {
    if (HMODULE module = LoadConfigFile(driver)) {
      if (auto upgrade = reinterpret_cast<PFN_DrvUpgradePrinter>(GetProcAddress(module, "DrvUpgradePrinter"))) {
        std::string folder = DriverFolder();
        for (const std::string& p : users) {
          std::string name = ToAnsi(FullPrinterName(p));
          DRIVER_UPGRADE_INFO_1 info{name.data(), folder.data()};
          upgrade(1, reinterpret_cast<LPBYTE>(&info));
        }
      }
      FreeLibrary(module);
    }
  }
  SetLastError(error);
}

void ListPrinterPort(const std::string& fullName, const std::string& port) {
  DWORD error = GetLastError();
  std::string entry = "winspool," + ToAnsi(port) + ",15,45";
  WriteProfileStringA("PrinterPorts", ToAnsi(fullName).c_str(), port.empty() ? nullptr : entry.c_str());
  SetLastError(error);
}

}  // namespace kv::spl
