// A spooler-side driver for tests: it records the byte stream and the calls
// it is given into files of the root, C:\splrec-<job>.bin and .log, and
// answers the queue runner as a real one would. It asks the spooler back for
// the job and the printer, as the real one does, and takes at most the
// printer data value "RecorderLimit" bytes of each buffer when that is set.
// With "RecorderFailsAtPage" N, it finds page N unprintable after the
// spooler's store has stopped taking writes (as a disk that fills while the
// job prints), tells the job's failure with SetJobW as the real driver does,
// and goes on answering TRUE, as that one does after a failure.
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/spooler/kvspooler_control.h"

namespace {

struct Recording {
  HANDLE printer;
  DWORD job;
  HANDLE bytes;
  std::string log;
  DWORD limit = 0;
  unsigned long long offset = 0;
  DWORD failAtPage = 0;
  DWORD pages = 0;
};

HANDLE Create(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

void Flush(Recording* r) {
  HANDLE log = Create("C:\\splrec-" + std::to_string(r->job) + ".log");
  DWORD n = 0;
  WriteFile(log, r->log.data(), static_cast<DWORD>(r->log.size()), &n, nullptr);
  CloseHandle(log);
}

}  // namespace

extern "C" {

HANDLE DrvSplStartDoc(HANDLE hPrinter, DWORD JobId) {
  auto* r = new Recording{hPrinter, JobId, nullptr, "", 0, 0, 0, 0};
  DWORD needed = 0;
  GetJobW(hPrinter, JobId, 1, nullptr, 0, &needed);
  std::vector<BYTE> job(needed);
  if (!needed || !GetJobW(hPrinter, JobId, 1, job.data(), needed, &needed)) {
    delete r;
    return nullptr;
  }
  GetPrinterW(hPrinter, 2, nullptr, 0, &needed);
  std::vector<BYTE> printer(needed);
  if (!needed || !GetPrinterW(hPrinter, 2, printer.data(), needed, &needed)) {
    delete r;
    return nullptr;
  }
  char16_t name[] = u"RecorderLimit";
  DWORD type = 0;
  GetPrinterDataW(hPrinter, name, &type, reinterpret_cast<BYTE*>(&r->limit), sizeof r->limit, &needed);
  char16_t failName[] = u"RecorderFailsAtPage";
  GetPrinterDataW(hPrinter, failName, &type, reinterpret_cast<BYTE*>(&r->failAtPage), sizeof r->failAtPage, &needed);
  r->log = "StartDoc " + Narrow(reinterpret_cast<JOB_INFO_1W*>(job.data())->pDocument) + " on " +
           Narrow(reinterpret_cast<PRINTER_INFO_2W*>(printer.data())->pPortName) + "\n";
  r->bytes = Create("C:\\splrec-" + std::to_string(JobId) + ".bin");
  return r;
}

BOOL DrvSplStartPage(HANDLE hDriver) {
  auto* r = static_cast<Recording*>(hDriver);
  r->log += "StartPage " + std::to_string(r->offset) + "\n";
  return TRUE;
}

BOOL DrvSplEndPage(HANDLE hDriver) {
  auto* r = static_cast<Recording*>(hDriver);
  r->log += "EndPage " + std::to_string(r->offset) + "\n";
  if (++r->pages == r->failAtPage) {
    kv::spl::SetWriteFault(ERROR_DISK_FULL);
    std::u16string words = u"page " + std::u16string(1, static_cast<char16_t>(u'0' + r->pages % 10)) +
                           u" could not be printed";
    JOB_INFO_1W info{};
    info.JobId = r->job;
    info.Status = JOB_STATUS_ERROR;
    info.pStatus = reinterpret_cast<LPWSTR>(words.data());
    const BOOL told = SetJobW(r->printer, r->job, 1, reinterpret_cast<LPBYTE>(&info), 0);
    r->log += told ? "Failed, told\n" : "Failed, not stored\n";
  }
  return TRUE;
}

BOOL DrvSplWritePrinter(HANDLE hDriver, LPVOID pBuf, DWORD cbBuf, LPDWORD pcbWritten) {
  auto* r = static_cast<Recording*>(hDriver);
  DWORD take = r->limit && cbBuf > r->limit ? r->limit : cbBuf;
  DWORD n = 0;
  if (!WriteFile(r->bytes, pBuf, take, &n, nullptr) || n != take) return FALSE;
  r->offset += take;
  *pcbWritten = take;
  return TRUE;
}

void DrvSplEndDoc(HANDLE hDriver) {
  auto* r = static_cast<Recording*>(hDriver);
  r->log += "EndDoc\n";
  // The printer's bytes go to the port through the spooler.
  std::string out = "recorded " + std::to_string(r->offset) + " bytes\n";
  DWORD n = 0;
  WritePrinter(r->printer, out.data(), static_cast<DWORD>(out.size()), &n);
}

void DrvSplAbort(HANDLE hDriver) { static_cast<Recording*>(hDriver)->log += "Abort\n"; }

void DrvSplClose(HANDLE hDriver) {
  auto* r = static_cast<Recording*>(hDriver);
  r->log += "Close\n";
  CloseHandle(r->bytes);
  Flush(r);
  delete r;
}

}  // extern "C"
