// Reading a whole file that a person names on a host program's command line.
#pragma once

#include <string>

namespace kv::host {

// Opens the plain file `path` for reading, never waiting on a pipe or a
// device. The descriptor, or -1 with a message in `error` ("PATH: is a
// folder, not WHAT", "PATH: is not a plain file ...", "PATH: cannot open
// (...)").
int OpenPlainFile(const std::string& path, const char* what, std::string* error);
// Reads the plain file `path` into `out`. False with a message in `error`
// (as OpenPlainFile's, or a read error) for a folder, a device or a pipe, a
// file that cannot be read, or a read that fails; never throws.
bool ReadWholeFile(const std::string& path, const char* what, std::string* out, std::string* error);
// Only the checks: a plain file that can be read.
bool CheckPlainFile(const std::string& path, const char* what, std::string* error);

}  // namespace kv::host
