// The scripts of the outside stand-ins: a file of the root with one
// key=value a line (blank lines and lines starting with '#' are skipped;
// the last value of a key counts).
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "outside/common/rootlog.h"

namespace kv::outside {

inline std::map<std::string, std::string> ReadScript(const std::string& name) {
  std::map<std::string, std::string> values;
  std::istringstream in(ReadRootFile(name));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// A script value, or `fallback` when the key is missing.
inline std::string ScriptValue(const std::map<std::string, std::string>& script, const std::string& key,
                               const std::string& fallback) {
  auto it = script.find(key);
  return it == script.end() ? fallback : it->second;
}

}  // namespace kv::outside
