// Helpers for tests that load built modules.
#pragma once

#include <string>

namespace kv::test {

// The build folder that every module (kv_add_module) is written to.
std::string ModuleFolder();

// Copies the built module `fileName` (e.g. "kvrec.so") into the Windows
// folder `winFolder` of the current root, creating the folder, and returns
// the Windows path of the copy ("C:\drivers\kvrec.so"). An earlier copy is
// replaced even while a program started from it runs. Throws when the
// module has not been built.
std::string InstallModule(const std::string& fileName, const std::string& winFolder);

}  // namespace kv::test
