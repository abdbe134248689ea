/*
 * Sets up a driver and a printer under a name unique to the process and object, and opens spooler
 * handles for that printer.
 */
#include "platform/testing/kvtest_printer.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kv::test {

TestPrinter::TestPrinter(const kv::spl::DriverRecord& driver, const std::string& prefix, const std::string& portPrefix)
    : driver_(driver) {
  static int serial = 0;
  ++serial;
  name_ = prefix + " " + std::to_string(::getpid()) + "-" + std::to_string(serial);
  port_ = portPrefix + std::to_string(serial) + ":";
  kv::spl::PrinterRecord p;
  p.name = name_;
  p.port = port_;
  p.driver = driver.name;
  p.comment = "a test printer";
  // The printer is added only once its driver is registered. When either step fails, ok_ stays
  // false and the destructor deletes nothing.
  ok_ = kv::spl::AddDriver(driver_) && kv::spl::AddPrinter(p);
}

TestPrinter::~TestPrinter() {
  if (ok_) kv::spl::DeletePrinter(name_);
}

HANDLE TestPrinter::Open(ACCESS_MASK access) const {
  HANDLE h = nullptr;
  std::u16string wide = wideName();
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  // Access 0 passes no defaults at all, which leaves the choice of rights to the spooler.
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(wide.data()), &h, access ? &defaults : nullptr)) return nullptr;
  return h;
}

std::string FileBytes(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kv::test
