// Helpers for tests: fresh roots and handles that close themselves.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <windows.h>

namespace kv::test {

// Creates a fresh, empty root folder under the system's temporary folder and
// makes it this process's root. The destructor switches back to the previous
// root and removes the folder (unless KV_KEEP_ROOT is set).
class FreshRoot {
 public:
  FreshRoot();
  ~FreshRoot();
  FreshRoot(const FreshRoot&) = delete;
  FreshRoot& operator=(const FreshRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Makes a new empty folder under the system's temporary folder.
std::string MakeTempFolder(const char* prefix);

// Removes a folder and everything in it.
void RemoveTree(const std::string& path);

// Waits until every process this process started has ended, for at most
// `ms` milliseconds; false when some still run. Programs a test starts
// without waiting for them (those an install launches, say) write into the
// root, so the root is removed only once they are done.
bool WaitForChildren(int ms);

// How many of the memory pages that hold [p, p + n) this process has
// mapped in, and how many pages that is ({0, 0} when it cannot be read).
std::pair<size_t, size_t> PagesPresent(const void* p, size_t n);

// A kernel handle closed when it goes (null and INVALID_HANDLE_VALUE are
// left alone).
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE v = nullptr) : h(v) {}
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator HANDLE() const { return h; }
};

}  // namespace kv::test
