// The loader's record of one module, shared by the loader and the resource
// functions (internal to the platform library).
#pragma once

#include <functional>
#include <string>

#include "platform/modules/kvmodules.h"

namespace kv::loader {

struct Module {
  HMODULE handle = nullptr;
  void* dl = nullptr;
  const KvExportTable* exports = nullptr;
  const KvResourceTable* resources = nullptr;
  std::string nativePath;  // as mapped from the Windows path
  std::string realPath;    // identity of the file
  std::string winPath;     // full Windows path it was loaded by
  int refs = 0;
  bool attached = false;   // loaded as a program image (entry point called)
  bool unloading = false;
};

// Runs fn on the module of a handle under the loader's lock (a null handle
// is the program). False when the handle is not a loaded module.
bool WithModule(HMODULE handle, const std::function<void(Module&)>& fn);

}  // namespace kv::loader
