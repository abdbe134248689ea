// The platform's own controls of the spooler stand-in: the installer's
// registration of drivers and printers, the driver and spool folders, the
// queue runner's view of jobs and the write knob of tests.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <string>
#include <vector>
#include <cstdint>

#include "platform/spooler/kvspooler.h"

namespace kv::spl {

// The data type of journal jobs, which the printer's spooler-side driver
// module prints. "RAW" jobs go to the port as they are.
inline constexpr char16_t kJournalDatatype[] = u"KVJOURNAL";
inline constexpr char16_t kRawDatatype[] = u"RAW";

// The environment and driver version of this installation.
inline constexpr char kEnvironment[] = "Linux x86-64";
inline constexpr DWORD kDriverVersion = 3;

// The driver directory (GetPrinterDriverDirectory) and the folder where the
// files of version-3 drivers lie (the driver folder).
KV_EXPORT std::string DriverDirectory();
KV_EXPORT std::string DriverFolder();
// The spool folder, where jobs keep their spool files.
KV_EXPORT std::string SpoolFolder();

// A driver as an installer registers it. File members are file names inside
// the driver folder.
struct DriverRecord {
  std::string name;
  std::string driverFile;   // kernel-mode graphics driver
  std::string dataFile;     // printer data file
  std::string configFile;   // printer-interface library
  std::string helpFile;
  std::vector<std::string> dependentFiles;
  std::string monitorName;
  std::string defaultDatatype = "RAW";
};

// A printer as an installer creates it.
struct PrinterRecord {
  std::string name;
  std::string port;
  std::string driver;
  std::string serverName;   // set for a network printer
  std::string shareName;
  std::string comment;
  std::string location;
  std::string datatype = "RAW";
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL;
  DWORD priority = DEF_PRIORITY;
};

// Registers (or replaces) a driver; false with the last error set on failure.
// A driver registered again has its printer-interface library (the
// configuration file) upgrade every printer of it: DrvUpgradePrinter level 1
// with the printer's full name and the driver folder.
KV_EXPORT bool AddDriver(const DriverRecord& driver);
// Creates a printer for a registered driver. ERROR_PRINTER_ALREADY_EXISTS
// when the name is taken, ERROR_INVALID_PRINTER_NAME for an empty name or one
// with a backslash or comma, ERROR_UNKNOWN_PRINTER_DRIVER for a driver that
// is not registered. The new printer is listed in section "PrinterPorts" of
// the user profile (WIN.INI: "winspool,<port>,15,45" under its full name),
// and its driver's printer-interface library has DrvPrinterEvent with
// PRINTER_EVENT_INITIALIZE (PRINTER_EVENT_ADD_CONNECTION for a network
// printer, with its full name \\server\name) and PRINTER_EVENT_FLAG_NO_UI.
// A driver without such a library makes no event.
KV_EXPORT bool AddPrinter(const PrinterRecord& printer);
// Removes a printer with its data values, jobs and profile entry.
KV_EXPORT bool DeletePrinter(const std::string& name);
// The names of the installed printers.
KV_EXPORT std::vector<std::string> PrinterNames();

// Services for the engine's printer calls, by the printer handle that the
// engine was given: the full Windows path of the printer's data file (empty
// when the handle or driver is unknown).
KV_EXPORT std::u16string PrinterDataFileName(HANDLE printer);
// The printer name behind a handle (empty for none).
KV_EXPORT std::string PrinterNameOf(HANDLE printer);
// What is wrong with stored settings bytes (a printer's "Default DevMode")
// measured against their own header, in words; empty when they are sound
// or there are none. The spooler hands out only sound ones.
KV_EXPORT std::string StoredDevmodeProblem(const std::vector<uint8_t>& devmode);
// The same for the settings stored with an open printer, with what is done
// about them; empty when they are sound or there are none.
KV_EXPORT std::string StoredDevmodeWords(HANDLE printer);

// The native file that a port writes to: a port is a device name such as
// "LPT1:" (its file C:\Ports\LPT1.prn) or a file right in the ports folder
// C:\Ports. Empty for anything else.
KV_EXPORT std::string PortFilePath(const std::string& port);
// The native ports folder.
KV_EXPORT std::string PortsFolderPath();
// Why a port is refused, in words the user can act on; empty for a port.
KV_EXPORT std::string PortRefusal(const std::string& port);

// Test knob for WritePrinter (spool and port writes alike): each call writes
// at most maxBytesPerCall bytes (0: no limit); once failAfterBytes bytes
// (counted from the call that sets the knob; -1: never) would be passed, the
// calls fail with ERROR_WRITE_FAULT.
struct WriteKnob {
  DWORD maxBytesPerCall = 0;
  int64_t failAfterBytes = -1;
};
KV_EXPORT void SetWriteKnob(const WriteKnob& knob);

// Test fault of the spooler's record reads: the reads of value `name` (in
// any key; "" for none), counted from the call that sets the fault, fail
// with `error` as a database that stays busy would, after the first `skip`
// of them, `failures` times (-1: every read from then on).
struct ReadFault {
  std::string name;
  int skip = 0;
  int failures = 0;
  DWORD error = ERROR_BUSY;
};
KV_EXPORT void SetReadFault(const ReadFault& fault);
// Test fault of the spooler's record changes: every write and removal of
// a value or key fails with `error` (ERROR_DISK_FULL, say) from now on;
// 0 ends the fault.
KV_EXPORT void SetWriteFault(DWORD error);
// How often a read of a job's record is tried before it gives up (each try
// reads "JobId", then "Status").
inline constexpr int kRecordReadTries = 6;
// The reads of the value since the fault was set, failed or not.
KV_EXPORT int ReadFaultReads();

// A finished job as the queue runner sees it.
struct JobEvent {
  enum Kind : uint32_t { kWrite = 1, kStartPage = 2, kEndPage = 3 };
  Kind kind;
  uint64_t offset;  // spool-file offset after the write, or where the page starts or ends
};
struct JobData {
  DWORD id = 0;
  std::string printer;
  std::u16string datatype;
  DWORD status = 0;
  DWORD totalPages = 0, pagesPrinted = 0;
  DWORD error = 0;                // with JOB_STATUS_ERROR: what failed,
  std::string statusText;         // and in words (GetJobW's pStatus)
  std::string spoolFile;          // native path
  std::vector<JobEvent> events;   // in order
  uint64_t size = 0;
};
// The jobs of a printer in order of their ids.
KV_EXPORT std::vector<DWORD> JobIds(const std::string& printer);
// Reads a job's record and events; false when the job is missing or its
// files are damaged.
KV_EXPORT bool ReadJob(const std::string& printer, DWORD jobId, JobData* out);
// Opens the printer handle through which a job is printed: its writes go
// to the port (or the job's output file); GetJobW and SetJobW work on it.
KV_EXPORT HANDLE OpenPrintHandle(const std::string& printer, DWORD jobId);
// Sets or clears status bits of a job (the queue runner's progress).
KV_EXPORT bool UpdateJobStatus(const std::string& printer, DWORD jobId, DWORD set, DWORD clear);
KV_EXPORT bool SetJobPagesPrinted(const std::string& printer, DWORD jobId, DWORD pages);
// Removes a job record and its files.
KV_EXPORT bool DeleteJob(const std::string& printer, DWORD jobId);

}  // namespace kv::spl
