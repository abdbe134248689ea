// A printer of its own for one test: a registered driver and a printer on a
// port file of the test's root, gone with the object.
#pragma once

#include <string>

#include <winspool.h>

#include "platform/spooler/kvspooler_control.h"

namespace kv::test {

class TestPrinter {
 public:
  // Registers `driver` (replacing a driver of the same name) and creates a
  // printer for it named `prefix` with the process id and a serial number,
  // so that no two tests of a run share a printer, on a port named
  // `portPrefix` with the serial number.
  TestPrinter(const kv::spl::DriverRecord& driver, const std::string& prefix, const std::string& portPrefix);
  ~TestPrinter();
  TestPrinter(const TestPrinter&) = delete;
  TestPrinter& operator=(const TestPrinter&) = delete;

  // Whether the driver and the printer were registered.
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  std::u16string wideName() const { return std::u16string(name_.begin(), name_.end()); }
  const std::string& port() const { return port_; }
  const kv::spl::DriverRecord& driver() const { return driver_; }
  // A spooler handle of the printer with `access` (0: the default rights),
  // or null.
  HANDLE Open(ACCESS_MASK access = 0) const;

 private:
  kv::spl::DriverRecord driver_;
  std::string name_, port_;
  bool ok_ = false;
};

// A whole file as bytes (empty when it cannot be read).
std::string FileBytes(const std::string& nativePath);

}  // namespace kv::test
