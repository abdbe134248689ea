// A mistake on a host program's command line, told short: what was wrong,
// the usage's first line, and where the rest of it is.
#pragma once

#include <string>

namespace kv::host {

// "PROGRAM: WHAT\nUSAGE-LINE\nsee PROGRAM --help for every option\n".
std::string MistakeWords(const std::string& program, const std::string& what, const std::string& usage);

}  // namespace kv::host
