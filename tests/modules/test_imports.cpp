// What the job module and the halftone engine may call, read from the
// functions their files import: neither starts a thread (no thread-starting
// function of the platform, the C library or the C++ library) nor guards a
// static's first use, and the halftone engine takes no lock and waits for
// nothing either.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The undefined symbols of the file's dynamic symbol table; `error` set
// when it does not read as a 64-bit ELF file with one.
std::vector<std::string> Imports(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  auto fits = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
  Elf64_Ehdr h{};
  if (!fits(0, sizeof h)) return *error = "too short", names;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
      h.e_shentsize != sizeof(Elf64_Shdr) || !fits(h.e_shoff, uint64_t{h.e_shnum} * sizeof(Elf64_Shdr)))
    return *error = "not a 64-bit ELF file", names;
  std::vector<Elf64_Shdr> sections(h.e_shnum);
  std::memcpy(sections.data(), bytes.data() + h.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    if (s.sh_link >= sections.size()) return *error = "dynamic symbols without names", names;
    const Elf64_Shdr& strings = sections[s.sh_link];
    if (!fits(s.sh_offset, s.sh_size) || !fits(strings.sh_offset, strings.sh_size))
      return *error = "sections beyond the file", names;
    for (uint64_t at = s.sh_offset; at + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym{};
      std::memcpy(&sym, bytes.data() + at, sizeof sym);
      if (sym.st_shndx != SHN_UNDEF || sym.st_name == 0 || sym.st_name >= strings.sh_size) continue;
      const char* name = bytes.data() + strings.sh_offset + sym.st_name;
      names.emplace_back(name, strnlen(name, strings.sh_size - sym.st_name));
    }
    return names;
  }
  *error = "no dynamic symbols";
  return names;
}

// The functions that start a thread or hand work to one.
bool StartsThreads(const std::string& name) {
  static const char* const kNames[] = {"CreateThread", "CreateRemoteThread", "_beginthread", "_beginthreadex",
                                       "QueueUserWorkItem", "pthread_create", "thrd_create", "clone", "fork"};
  for (const char* n : kNames)
    if (name == n) return true;
  static const char* const kParts[] = {"_M_start_thread", "Threadpool", "TimerQueue", "GOMP_", "__kmpc_fork"};
  for (const char* p : kParts)
    if (name.find(p) != std::string::npos) return true;
  return false;
}

// The functions that take a lock, wait, or ask the kernel to (the C++
// library's first-use guards of function statics, atomics' waits through
// syscall).
bool Locks(const std::string& name) {
  static const char* const kNames[] = {"WaitForSingleObject", "WaitForMultipleObjects", "SignalObjectAndWait",
                                       "Sleep", "SleepEx", "syscall", "__cxa_guard_acquire", "InitOnceExecuteOnce"};
  for (const char* n : kNames)
    if (name == n) return true;
  static const char* const kParts[] = {"pthread_mutex", "pthread_rwlock", "pthread_spin", "pthread_cond",
                                       "pthread_once", "pthread_barrier", "sem_", "Mutex", "mutex",
                                       "CriticalSection", "SRWLock", "ConditionVariable", "condition_variable",
                                       "Semaphore", "Event", "__atomic_wait", "__atomic_notify", "futex",
                                       "__libc_single_threaded"};
  for (const char* p : kParts)
    if (name.find(p) != std::string::npos) return true;
  return false;
}

std::vector<std::string> Matching(const std::string& module, bool (*rule)(const std::string&)) {
  std::string error;
  const std::vector<std::string> names = Imports(std::string(KV_MODULE_DIR) + "/" + module, &error);
  EXPECT_TRUE(error.empty()) << module << ": " << error;
  EXPECT_FALSE(names.empty()) << module << " imports nothing";
  std::vector<std::string> found;
  for (const std::string& n : names)
    if (rule(n)) found.push_back(n);
  return found;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& n : v) s += " " + n;
  return s;
}

TEST(ModuleImports, TheJobModuleAndTheHalftoneEngineStartNoThreads) {
  for (const char* module : {"kvjob.so", "kvtone.so"}) {
    const std::vector<std::string> found = Matching(module, StartsThreads);
    EXPECT_TRUE(found.empty()) << module << " imports" << Joined(found);
  }
}

TEST(ModuleImports, TheHalftoneEngineTakesNoLocks) {
  const std::vector<std::string> found = Matching("kvtone.so", Locks);
  EXPECT_TRUE(found.empty()) << "kvtone.so imports" << Joined(found);
}

// Neither initialises anything on first use under the C++ library's lock
// (a function-local static with a run-time initialiser).
TEST(ModuleImports, TheJobModuleAndTheHalftoneEngineGuardNoStatics) {
  for (const char* module : {"kvjob.so", "kvtone.so"}) {
    const std::vector<std::string> found =
        Matching(module, [](const std::string& n) { return n.rfind("__cxa_guard_", 0) == 0; });
    EXPECT_TRUE(found.empty()) << module << " imports" << Joined(found);
  }
}

// The rules see what they are there to see.
TEST(ModuleImports, TheRulesKnowTheirFunctions) {
  for (const char* n : {"CreateThread", "pthread_create", "_ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE"})
    EXPECT_TRUE(StartsThreads(n)) << n;
  for (const char* n : {"WaitForSingleObject", "pthread_mutex_lock", "__cxa_guard_acquire", "EnterCriticalSection",
                        "syscall", "CreateMutexA"})
    EXPECT_TRUE(Locks(n)) << n;
  for (const char* n : {"GlobalLock", "GlobalUnlock", "memcpy", "GlobalAlloc"}) {
    EXPECT_FALSE(StartsThreads(n)) << n;
    EXPECT_FALSE(Locks(n)) << n;
  }
}

}  // namespace
