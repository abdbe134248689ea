// Test helper: prints what a fresh process finds of a printer.
//   printer_probe ROOT PRINTER VALUE...
// Prints the stored devmode and each printer data value in hexadecimal,
// one line each ("devmode <hex>", "<name> <type> <hex>" or "<name> missing").
#include <winspool.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/kvpath.h"

namespace {

std::string Hex(const BYTE* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  kv::SetRoot(argv[1]);
  HANDLE h = nullptr;
  if (!OpenPrinterA(argv[2], &h, nullptr)) {
    std::printf("not found %u\n", GetLastError());
    return 1;
  }
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  if (!GetPrinterW(h, 2, buf.data(), needed, &needed)) return 1;
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  if (info->pDevMode)
    std::printf("devmode %s\n", Hex(reinterpret_cast<BYTE*>(info->pDevMode),
                                    info->pDevMode->dmSize + info->pDevMode->dmDriverExtra).c_str());
  else
    std::printf("devmode none\n");
  for (int i = 3; i < argc; ++i) {
    std::u16string name(argv[i], argv[i] + std::string(argv[i]).size());
    DWORD type = 0;
    BYTE data[4096];
    DWORD e = GetPrinterDataW(h, name.data(), &type, data, sizeof data, &needed);
    if (e == ERROR_SUCCESS) std::printf("%s %u %s\n", argv[i], type, Hex(data, needed).c_str());
    else std::printf("%s missing\n", argv[i]);
  }
  ClosePrinter(h);
  return 0;
}
