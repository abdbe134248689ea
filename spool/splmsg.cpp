// Messages the user must see, shown by the outside message program.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

#include "common/modname/kvmodname.h"
#include "spool/spljob.h"

namespace {

// A token of the command line; quoted when it holds a blank, so that the
// program receives it as one argument.
void Append(std::string* line, const char* token) {
  if (!line->empty()) *line += ' ';
  if (std::strpbrk(token, " \t")) {
    *line += '"';
    *line += token;
    *line += '"';
  } else {
    *line += token;
  }
}

}  // namespace

UINT DispMessage(LPCSTR dataFile, WORD code) {
  if (!dataFile) return 0;
  char program[KV_MODULE_PATH_MAX];
  if (!KVGetModuleName(0, kKeyDispMsgModule, program, dataFile)) return 0;
  const char* name = dataFile;
  for (const char* p = dataFile; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  char number[8];
  std::snprintf(number, sizeof(number), "%u", static_cast<unsigned>(code));
  std::string line;
  Append(&line, program);
  Append(&line, "BRIMOLA");
  Append(&line, "KAVRO/PrinterDriver");
  Append(&line, number);
  Append(&line, "0");
  Append(&line, name);
  return WinExec(line.c_str(), SW_SHOWNORMAL);
}

void SplMessage(SplJob* job, WORD code) {
  if (job) DispMessage(job->dataFile, code);
}
