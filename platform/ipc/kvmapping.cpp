// File mappings: sections on files or on the paging file, and their views.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files/kvfiles.h"
#include "platform/files/kvfiles_control.h"
#include "platform/files/kvhandle.h"
#include "platform/ipc/kvipc.h"
#include "platform/ipc/kvipc_control.h"
#include "platform/ipc/kvshm.h"
#include "platform/memory/kvpages.h"

namespace kv {
namespace {

// The offset of a view must be a multiple of this. shm::kHeaderSize is 65536 too, so adding it to
// such an offset for a named section still gives mmap a page-aligned position.
constexpr uint64_t kGranularity = 65536;

// The memory a mapping stands for; shared by its handles and its views.
struct Section {
  int fd = -1;                          // owned; -1 for a named section
  std::shared_ptr<shm::Object> named;   // a named paging-file section
  uint64_t dataOffset = 0;              // where the section begins in fd
  // Length in bytes without any header; MapViewOfFile checks views against it.
  uint64_t size = 0;
  // One of the three PAGE_ values CreateFileMappingA accepts; for a named section, the one its
  // creator chose.
  DWORD protect = 0;
  // Runs when the last handle and the last view have let go, so a view stays usable after its
  // mapping handle is closed.
  ~Section() {
    if (fd >= 0) close(fd);
  }
};

class MappingHandle : public KernelObject {
 public:
  MappingHandle(std::shared_ptr<Section> s, DWORD a)
      : KernelObject(ObjectKind::FileMapping), section(std::move(s)), access(a) {}
  std::shared_ptr<Section> section;
  DWORD access;  // FILE_MAP_ rights of this handle
};

struct View {
  // The length asked for, not rounded up to whole pages: FindView does not match an address in the
  // last page beyond it.
  size_t length;
  std::shared_ptr<Section> section;
  bool shared;  // a shared view (not copy-on-write): its pages live in the section
};

struct Views {
  std::mutex lock;
  std::map<uintptr_t, View> byBase;  // guarded by lock
};

Views& AllViews() {
  // Never deleted, so threads still running during exit can use the table after static destructors
  // have started.
  static Views* views = new Views;
  return *views;
}

void SetErrorFromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM: SetLastError(ERROR_ACCESS_DENIED); break;
    case ENOSPC: SetLastError(ERROR_DISK_FULL); break;
    case EFBIG:
    case ENOMEM: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
    case EMFILE:
    case ENFILE: SetLastError(ERROR_TOO_MANY_OPEN_FILES); break;
    case EBADF: SetLastError(ERROR_INVALID_HANDLE); break;
    default: SetLastError(ERROR_GEN_FAILURE); break;
  }
}

// Sets the last error only when there is a handle, so a failure keeps what InsertHandle left. A
// valid handle can still come with ERROR_ALREADY_EXISTS.
HANDLE InsertMapping(std::shared_ptr<Section> section, DWORD access, DWORD lastError) {
  HANDLE handle = InsertHandle(std::make_shared<MappingHandle>(std::move(section), access));
  if (handle) SetLastError(lastError);
  return handle;
}

// The view containing `address` (Views lock held), or end().
std::map<uintptr_t, View>::iterator FindView(Views& views, const void* address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  // upper_bound gives the first base above the address, so the candidate is the entry before it.
  // With views at 0x10000 (length 0x3000) and 0x50000, address 0x12000 steps back to 0x10000 and
  // matches; 0x13000 does not, as the end is exclusive.
  auto it = views.byBase.upper_bound(a);
  // The table is empty or every base lies above the address; there is no entry to step back to.
  if (it == views.byBase.begin()) return views.byBase.end();
  --it;
  if (a >= it->first + it->second.length) return views.byBase.end();
  return it;
}

}  // namespace

uint64_t MappingSize(HANDLE hFileMappingObject) {
  auto mapping = LookupHandleAs<MappingHandle>(hFileMappingObject, ObjectKind::FileMapping);
  return mapping ? mapping->section->size : 0;
}

bool QueryView(const void* address, void** base, size_t* size) {
  Views& views = AllViews();
  std::lock_guard<std::mutex> lock(views.lock);
  auto it = FindView(views, address);
  if (it == views.byBase.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return false;
  }
  if (base) *base = reinterpret_cast<void*>(it->first);
  if (size) *size = it->second.length;
  return true;
}

}  // namespace kv

using namespace kv;

KVAPI HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                       DWORD dwMaximumSizeLow, LPCSTR lpName) {
  // Only the low byte selects the protection; higher bits, where Win32 puts its SEC_ flags, are
  // ignored.
  const DWORD protect = flProtect & 0xFFu;
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE && protect != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t requested = (uint64_t(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  const bool named = lpName && *lpName;
  auto section = std::make_shared<Section>();
  section->protect = protect;

  if (hFile == INVALID_HANDLE_VALUE) {
    // Without a file there is no size to fall back on, so zero is refused here, while for a file
    // it means the whole file.
    if (requested == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (named) {
      bool existed = false;
      auto object = shm::Object::Create(shm::Kind::Mapping, lpName, requested, protect, nullptr, &existed);
      if (!object) return nullptr;
      section->named = object;
      section->dataOffset = shm::kHeaderSize;
      // Size and protection come from the object, not from the arguments: asking for 4096 bytes of
      // an existing 1 MiB mapping yields a section of 1 MiB.
      section->size = object->dataSize();
      section->protect = object->protect();
      return InsertMapping(section, FILE_MAP_ALL_ACCESS, existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    int fd = memfd_create("kv-section", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(requested)) != 0) {
      // Translate errno before close, which may change it.
      SetErrorFromErrno(errno);
      if (fd >= 0) close(fd);
      return nullptr;
    }
    section->fd = fd;
    section->size = requested;
    return InsertMapping(section, FILE_MAP_ALL_ACCESS, ERROR_SUCCESS);
  }

  if (named) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  int fileFd = NativeFd(hFile);
  if (fileFd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  int mode = fcntl(fileFd, F_GETFL);
  struct stat st;
  if (mode < 0 || fstat(fileFd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out and compared.
  mode &= O_ACCMODE;
  const bool readable = mode == O_RDONLY || mode == O_RDWR;
  // Every mapping needs a readable descriptor, even for writable views. Copy-on-write needs no
  // more than that, since its writes never reach the file.
  if (!readable || (protect == PAGE_READWRITE && mode != O_RDWR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  uint64_t size = requested ? requested : fileSize;
  if (size == 0) {
    SetLastError(ERROR_FILE_INVALID);  // an empty file cannot be mapped
    return nullptr;
  }
  if (size > fileSize) {
    // A read-write mapping larger than the file grows the file; the others
    // cannot.
    if (protect != PAGE_READWRITE) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (ftruncate(fileFd, static_cast<off_t>(size)) != 0) {
      SetErrorFromErrno(errno);
      return nullptr;
    }
  }
  // The section keeps the file open after its handle is closed.
  int fd = fcntl(fileFd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    SetErrorFromErrno(errno);
    return nullptr;
  }
  section->fd = fd;
  section->size = size;
  return InsertMapping(section, FILE_MAP_ALL_ACCESS, ERROR_SUCCESS);
}

KVAPI HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = shm::Object::Open(shm::Kind::Mapping, lpName);
  if (!object) return nullptr;
  // Write access is refused at opening. FILE_MAP_COPY is not, because such a view leaves the
  // shared data unchanged.
  if ((dwDesiredAccess & FILE_MAP_WRITE) && object->protect() != PAGE_READWRITE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto section = std::make_shared<Section>();
  section->named = object;
  section->dataOffset = shm::kHeaderSize;
  section->size = object->dataSize();
  section->protect = object->protect();
  return InsertMapping(section, dwDesiredAccess, ERROR_SUCCESS);
}

KVAPI LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                                  DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  auto mapping = LookupHandleAs<MappingHandle>(hFileMappingObject, ObjectKind::FileMapping);
  if (!mapping) return nullptr;
  const Section& section = *mapping->section;

  // What kind of view: shared writable, copy-on-write or shared read-only.
  const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  // Write wins over copy, and copy over read: FILE_MAP_ALL_ACCESS contains the write bit and so
  // gives a shared writable view.
  const bool copy = !write && (dwDesiredAccess & FILE_MAP_COPY) != 0;
  const bool read = !write && !copy && (dwDesiredAccess & FILE_MAP_READ) != 0;
  if (!write && !copy && !read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD rights = mapping->access;
  // A writable view needs both a read-write section and the write right on this handle; for the
  // other kinds any one of the three rights is enough.
  if ((write && (section.protect != PAGE_READWRITE || !(rights & FILE_MAP_WRITE))) ||
      (!write && !(rights & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY)))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }

  const uint64_t offset = (uint64_t(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
  // overflowing sum. With size 0x30000 and offset 0x20000, up to 0x10000 bytes may be mapped.
  if (offset >= section.size || dwNumberOfBytesToMap > section.size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);  // the view would reach past the section
    return nullptr;
  }
  // Zero maps the rest of the section: size 100000 at offset 65536 gives 34464 bytes.
  const size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : static_cast<size_t>(section.size - offset);

  int prot = write || copy ? PROT_READ | PROT_WRITE : PROT_READ;
  int flags = copy ? MAP_PRIVATE : MAP_SHARED;
  // A named object keeps no descriptor open, so each view opens one and closes it after mmap; the
  // mapping does not need it any longer.
  int fd = section.named ? section.named->OpenFd() : section.fd;
  if (fd < 0) return nullptr;
  void* base = mmap(nullptr, length, prot, flags, fd, static_cast<off_t>(section.dataOffset + offset));
  int mapError = errno;
  if (section.named) close(fd);
  errno = mapError;
  if (base == MAP_FAILED) {
    SetErrorFromErrno(errno);
    return nullptr;
  }
  Views& views = AllViews();
  std::lock_guard<std::mutex> lock(views.lock);
  // Holding the section here lets the view outlive the handle.
  views.byBase[reinterpret_cast<uintptr_t>(base)] = View{length, mapping->section, !copy};
  SetLastError(ERROR_SUCCESS);
  return base;
}

KVAPI BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  // Dropping the last reference may close a file or make a named object take its cross-process
  // lock, work that should not hold up other users of the view table.
  std::shared_ptr<Section> section;  // dropped after the lock is released
  {
    Views& views = AllViews();
    std::lock_guard<std::mutex> lock(views.lock);
    // Any address inside the view will do, and the whole view goes.
    auto it = FindView(views, lpBaseAddress);
    if (it == views.byBase.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Unmapping and erasing share one lock. Otherwise a concurrent MapViewOfFile could be given
    // the same base, and its new entry would be the one erased.
    kv::UnmapPages(reinterpret_cast<void*>(it->first), it->second.length);
    section = std::move(it->second.section);
    views.byBase.erase(it);
  }
  return TRUE;
}

KVAPI BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  Views& views = AllViews();
  std::lock_guard<std::mutex> lock(views.lock);
  auto it = FindView(views, lpBaseAddress);
  if (it == views.byBase.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  const uintptr_t end = it->first + it->second.length;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t from = reinterpret_cast<uintptr_t>(lpBaseAddress);
  // Zero, or a count past the end, means up to the end of the view. This must come before `from`
  // is rounded down, or the range would end too early.
  uintptr_t to = dwNumberOfBytesToFlush && dwNumberOfBytesToFlush < end - from ? from + dwNumberOfBytesToFlush : end;
  // msync wants a page-aligned start. With 4096-byte pages, 0x100 bytes at 0x11234 become 0x11000
  // to 0x11334; the view's base is page-aligned, so rounding never goes below it.
  from &= ~(page - 1);
  if (msync(reinterpret_cast<void*>(from), to - from, MS_SYNC) != 0) {
    SetErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// Nothing is ever locked here, so the result is FALSE with ERROR_NOT_LOCKED in every case. What
// callers get is the Win32 side effect of unlocking pages that are not locked: they leave the
// working set.
KVAPI BOOL WINAPI VirtualUnlock(LPVOID lpAddress, SIZE_T dwSize) {
  Views& views = AllViews();
  std::lock_guard<std::mutex> lock(views.lock);
  auto it = FindView(views, lpAddress);
  // Shared views only: in a copy-on-write view, discarding pages would lose the process's own
  // changes.
  if (it != views.byBase.end() && it->second.shared && dwSize > 0) {
    // Every page that holds a byte of the range, within the view.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(lpAddress);
    const uintptr_t end = it->first + it->second.length;
    // With 4096-byte pages, 2 bytes at 0x10FFF give 0x10000 to 0x11001, and madvise rounds the
    // length up, so both pages are dropped.
    const uintptr_t to = dwSize < end - start ? start + dwSize : end;
    const uintptr_t from = start & ~(page - 1);
    // The section keeps the contents: the next touch maps them in again.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
  SetLastError(ERROR_NOT_LOCKED);
  return FALSE;
}
