// Modules are loaded and unloaded again and again during a job's life; one
// that keeps thread-local storage leaves the threads that touched it with
// storage of a module that is gone. No module of the build may have a TLS
// segment.
#include <gtest/gtest.h>

#include <elf.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// True when the ELF file has a PT_TLS program header; false with `error`
// set when it does not read as a 64-bit ELF file.
bool HasTls(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr h{};
  if (!in.read(reinterpret_cast<char*>(&h), sizeof h) || std::string(reinterpret_cast<char*>(h.e_ident), 4) != ELFMAG ||
      h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_phentsize != sizeof(Elf64_Phdr)) {
    *error = "not a 64-bit ELF file";
    return false;
  }
  for (int i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr p{};
    in.seekg(static_cast<std::streamoff>(h.e_phoff + static_cast<uint64_t>(i) * sizeof p));
    if (!in.read(reinterpret_cast<char*>(&p), sizeof p)) {
      *error = "truncated program headers";
      return false;
    }
    if (p.p_type == PT_TLS) return true;
  }
  return false;
}

TEST(Modules, NoneKeepsThreadLocalStorage) {
  std::vector<std::string> modules;
  for (const auto& e : std::filesystem::directory_iterator(KV_MODULE_DIR))
    if (e.path().extension() == ".so") modules.push_back(e.path().string());
  ASSERT_GT(modules.size(), 10u) << KV_MODULE_DIR;
  for (const std::string& m : modules) {
    std::string error;
    EXPECT_FALSE(HasTls(m, &error)) << m << " has thread-local storage";
    EXPECT_TRUE(error.empty()) << m << ": " << error;
  }
}

}  // namespace
