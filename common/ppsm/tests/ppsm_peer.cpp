// The preview program's side of the shared-memory tests. Reads one command a
// line on standard input and answers one line on standard output:
//   open <base>        open the job's objects; "1" when open
//   hold | release     take or give up the liveness mutex; "ok"
//   setui <n>          PPSMSetPreviewUIStatus; the previous status
//   getdrv             PPSMGetPreviewDrvStatus
//   count              PPSMGetLogicalPageCount
//   getdd <n> <size>   "<result> <size> <first word>"
//   getpd <n> <size>   "<result> <size> <path>"
//   lock | unlock      take or give up "<base>_PRSM" directly
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "common/ppsm/ppsm.h"

int main() {
  std::unique_ptr<PPSMSharedMemory> ppsm;
  HANDLE lock = nullptr;
  std::string base;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::ostringstream out;
    if (command == "open") {
      in >> base;
      ppsm = std::make_unique<PPSMSharedMemory>(base.c_str());
      out << (ppsm->PPSMIsOpen() ? 1 : 0);
    } else if (!ppsm) {
      out << "no";
    } else if (command == "hold") {
      ppsm->PPSMHoldPreviewAlive();
      out << "ok";
    } else if (command == "release") {
      ppsm->PPSMReleasePreviewAlive();
      out << "ok";
    } else if (command == "setui") {
      long v = 0;
      in >> v;
      out << ppsm->PPSMSetPreviewUIStatus(static_cast<LONG>(v));
    } else if (command == "getdrv") {
      out << ppsm->PPSMGetPreviewDrvStatus();
    } else if (command == "count") {
      out << ppsm->PPSMGetLogicalPageCount();
    } else if (command == "getdd" || command == "getpd") {
      DWORD n = 0, size = 0;
      in >> n >> size;
      std::vector<char> buffer(size + 1, 0);
      DWORD r = command == "getdd" ? ppsm->PPSMGetDrvData(n, buffer.data(), &size)
                                   : ppsm->PPSMGetLogicalPage(n, buffer.data(), &size);
      DWORD first = 0;
      if (r) std::memcpy(&first, buffer.data(), 4);
      out << r << ' ' << size << ' ';
      if (command == "getdd")
        out << first;
      else
        out << (r ? buffer.data() + 8 : "-");
    } else if (command == "lock") {
      lock = OpenMutexA(SYNCHRONIZE, FALSE, (base + "_PRSM").c_str());
      out << (lock && WaitForSingleObject(lock, 10000) == WAIT_OBJECT_0 ? "locked" : "failed");
    } else if (command == "unlock") {
      out << (lock && ReleaseMutex(lock) ? "unlocked" : "failed");
    } else {
      out << "?";
    }
    std::cout << out.str() << std::endl;
  }
  return 0;
}
