/*
 * Gives tests a private root folder and takes it down again, and reads from /proc which children
 * of this process still run and which of its pages are mapped in. A FreshRoot makes a folder,
 * remembers the root that was set and points the process at the new one. At its end it waits for
 * child processes, then restores the old root, then deletes the folder. Nested FreshRoot objects
 * must therefore end in the reverse order of their creation.
 */
#include "platform/testing/kvtest.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/files/kvpath.h"

namespace kv::test {

std::string MakeTempFolder(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the X's in the string's own buffer, so pattern then names the created folder.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

namespace {

// The processes this process started that are still running.
int RunningChildren() {
  const pid_t self = ::getpid();
  int running = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    int ppid = 0;
    // Reading starts after the last ')', so "7 (a b) S 42" yields state S and parent 42. A zombie
    // has already ended; counting it would hold WaitForChildren until its deadline.
    if (close && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == self && state != 'Z') ++running;
  }
  ::closedir(proc);
  return running;
}

}  // namespace

bool WaitForChildren(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (RunningChildren() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 10);
  }
  return true;
}

std::pair<size_t, size_t> PagesPresent(const void* p, size_t n) {
  if (n == 0) return {0, 0};
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) / page;
  // The last byte picks the last page: with 4096-byte pages, 10 bytes from address 4090 end at
  // 4099 and touch pages 0 and 1.
  const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + n - 1) / page;
  std::vector<uint64_t> entries(last - first + 1);
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {0, 0};
  const ssize_t want = ssize_t(entries.size() * sizeof(uint64_t));
  const ssize_t got = pread(fd, entries.data(), size_t(want), off_t(first * sizeof(uint64_t)));
  close(fd);
  if (got != want) return {0, 0};
  size_t present = 0;
  for (uint64_t e : entries) present += (e >> 63) & 1;  // bit 63: the page is mapped in
  return {present, entries.size()};
}

FreshRoot::FreshRoot() : path_(MakeTempFolder("kvroot-")), previous_(kv::RootPath()) {
  kv::SetRoot(path_);
}

FreshRoot::~FreshRoot() {
  // Programs started in this root and left to run on their own write into
  // it until they end.
  WaitForChildren(10000);
  kv::SetRoot(previous_);
  if (!std::getenv("KV_KEEP_ROOT")) RemoveTree(path_);
}

}  // namespace kv::test
