// Whole pages of a mapping.
//
// The kernel maps and unmaps whole pages, so a mapping of n bytes holds
// every page that n bytes touch. Unmapping names the same whole pages, so
// that the race checker forgets what it saw in all of them: the loader may
// map a module at those addresses next without telling it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace kv {

inline size_t WholePages(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Unmaps the pages of a mapping made at `base` for `bytes` bytes.
inline int UnmapPages(void* base, size_t bytes) { return ::munmap(base, WholePages(bytes)); }

}  // namespace kv
