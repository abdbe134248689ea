// The raw output job: a small stream of printer commands (the printer-ID
// check sheet of the property pages) sent to the printer past the rendering
// path, through the spooler, unchanged.
#pragma once

#include <windows.h>
#include <winspool.h>

// The platform kind that decides how a job starts and ends.
typedef enum {
  KV_OS_WIN32S = 0,     // or the version cannot be read
  KV_OS_WIN95 = 1,      // consumer platform, major version 4 (or below)
  KV_OS_WIN98 = 2,      // consumer platform, later versions
  KV_OS_NT3 = 3,        // NT, major version below 3, or 3 with another minor version
  KV_OS_NT35 = 4,       // NT 3.5
  KV_OS_NT351 = 5,      // NT 3.51
  KV_OS_NT4 = 6,        // NT 4.0 and later
  KV_OS_OTHER = 7,      // a platform id of no kind above: nothing is started or ended
} WIN32OSTYPE;

// One job, on the caller's stack.
class CKvPrint {
 public:
  enum { kBufferSize = 2048 };
  CKvPrint();
  ~CKvPrint() = default;
  CKvPrint(const CKvPrint&) = delete;
  CKvPrint& operator=(const CKvPrint&) = delete;

  // Opens the printer (ANSI name), starts the job, writes the bytes through
  // the buffer and ends the job; 1 when every step succeeded. The job is
  // ended and the printer closed in every case.
  INT fPrintData(LPCSTR printerName, const BYTE* data, DWORD length);
  // 1 when the version could be read.
  INT fGetOsType(WIN32OSTYPE* type);

  // The steps of fPrintData: open the printer and start the job by the
  // platform's kind; add bytes to the buffer (whole buffers of them and
  // what would overflow it are written at once); write what is waiting,
  // end the job and close the printer. Each 1 when it succeeded.
  INT fInitPrinter(LPCSTR printerName);
  INT fWritePrinter(const BYTE* data, DWORD length);
  INT fTermPrinter();

 private:
  INT fKVOpenJob(LPCSTR printerName);
  INT fKVStartSpool();
  INT fKVStartSpoolPage();
  INT fKVWriteSpool(const BYTE* data, DWORD length);
  INT fKVEndSpoolPage();
  INT fKVEndSpool();
  INT fKVCloseJob();

  HANDLE printer_;
  BYTE buffer_[kBufferSize];
  DWORD waiting_;
};
