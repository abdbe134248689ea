#include "platform/testing/kvtest.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/files/kvpath.h"

namespace kv::test {

std::string MakeTempFolder(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

FreshRoot::FreshRoot() : path_(MakeTempFolder("kvroot-")), previous_(kv::RootPath()) {
  kv::SetRoot(path_);
}

FreshRoot::~FreshRoot() {
  kv::SetRoot(previous_);
  if (!std::getenv("KV_KEEP_ROOT")) RemoveTree(path_);
}

}  // namespace kv::test
