// kvpview: the preview program. The printer-interface library starts it with
// one argument string: base name of the job's preview shared memory, printer
// data file, printer name, flags and watermark support, separated by commas.
#include <string>

#include "preview/pvapp.h"

int main(int argc, char** argv) {
  // A command line split at blanks is joined again: the fields are
  // separated by commas, and a printer name may hold blanks.
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) arguments += ' ';
    arguments += argv[i];
  }
  static PreviewApp app;
  app.InitInstance(arguments.c_str());
  return 0;
}
