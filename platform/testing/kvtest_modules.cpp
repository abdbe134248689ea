#include "platform/testing/kvtest_modules.h"

#include <filesystem>
#include <stdexcept>

#include "platform/files/kvpath.h"

namespace kv::test {

std::string ModuleFolder() { return KV_TEST_MODULE_DIR; }

std::string InstallModule(const std::string& fileName, const std::string& winFolder) {
  namespace fs = std::filesystem;
  fs::path source = fs::path(ModuleFolder()) / fileName;
  if (!fs::is_regular_file(source)) throw std::runtime_error("module not built: " + source.string());
  std::string folder = kv::FullWindowsPath(winFolder.c_str());
  fs::path target = kv::MapPath(folder.c_str());
  fs::create_directories(target);
  // Copied beside the target and renamed over it: a program started from an
  // earlier copy may still be running, and its file cannot be written then.
  fs::path part = target / (fileName + ".part");
  fs::copy_file(source, part, fs::copy_options::overwrite_existing);
  fs::rename(part, target / fileName);
  if (folder.back() != '\\') folder += '\\';
  return folder + fileName;
}

}  // namespace kv::test
