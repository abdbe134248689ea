// The status program kvstatus: the printer-interface library's status
// client starts it, hidden, when the printer's stored status is missing or
// old, and reads what it leaves in the registry.
//
// Command line: "<driver folder>kvstatus.EXE" *F"<parameter file>" *T"@"
// (the program path quoted, the parameter file's name and extension without
// its folder). The parameter file lies in the temporary folder
// (GetTempPathA) and holds, without a line end: a double quote, the key
// text "SOFTWARE\KAVRO\PRINTER\<driver>\", an at sign, the printer name as
// the spooler reports it, a double quote.
//
// The program writes under HKEY_LOCAL_MACHINE, key text + printer name with
// every backslash turned into a comma: KB_STATUS (REG_SZ, the status text,
// at most 259 characters), KB_TIME (REG_BINARY, the local SYSTEMTIME of
// the status), then KB_FLAG (REG_DWORD) 2; or KB_FLAG 1 when it obtained no
// status. Any other KB_FLAG means it is still at work.
#pragma once

#define KB_STATUS_PROGRAM "kvstatus.EXE"
#define KB_PARAMETER_PREFIX "zik"

#define KB_VALUE_FLAG "KB_FLAG"
#define KB_VALUE_TIME "KB_TIME"
#define KB_VALUE_STATUS "KB_STATUS"

#define KB_FLAG_DONE_WITHOUT_STATUS 1
#define KB_FLAG_STATUS_READY 2

// The status text holds at most this many bytes with its NUL.
#define KB_STATUS_TEXT_SIZE 260
