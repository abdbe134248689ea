/*
 * Writes the printer data file, then installs kvdata and, if one is given, the page module beside
 * it.
 */
#include "job/control/tests/jobtest.h"
#include "platform/testing/kvtest_modules.h"

namespace jobtest {

void InstallPrinter(const std::string& pageModuleValue) {
  WritePrinterDataFile(pageModuleValue);
  kv::test::InstallModule("kvdata.so", "C:\\DRV");
  if (!pageModuleValue.empty()) kv::test::InstallModule(pageModuleValue, "C:\\DRV");
}

}  // namespace jobtest
