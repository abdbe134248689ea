// Named objects shared between processes (see kvshm.h).
#include "platform/ipc/kvshm.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/files/kvpath.h"

namespace kv::shm {

// An object opened or made by this process, before it is adopted.
struct Opened {
  int fd = -1;
  Header* header = nullptr;
};

namespace {

// How long an opener waits for a creator to finish the header (a creator
// needs microseconds; an object still unfinished after this was left by a
// creator that died half-way).
constexpr auto kReadyWait = std::chrono::seconds(2);

// The start time of a process (field 22 of /proc/<pid>/stat), 0 when the
// process does not exist or has ended (zombie), kUnknownStart when it cannot
// be told (then the process counts as alive).
constexpr uint64_t kUnknownStart = ~uint64_t(0);

uint64_t ProcessStart(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return errno == ENOENT || errno == ESRCH ? 0 : kUnknownStart;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  ++p;
  // Fields after the command: 3 = state ... 22 = start time.
  int field = 2;
  char state = 0;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    ++field;
    if (field == 3) state = *p;
    if (field == 22) {
      if (state == 'Z' || state == 'X' || state == 'x') return 0;
      return std::strtoull(p, nullptr, 10);
    }
    while (*p && *p != ' ') ++p;
  }
  return 0;
}

struct Self {
  int pid;
  uint64_t start;
};

const Self& Me() {
  // A start time that cannot be read is stored as 0: others then check only
  // that the process exists.
  static const Self self{static_cast<int>(getpid()),
                         ProcessStart(getpid()) == kUnknownStart ? 0 : ProcessStart(getpid())};
  return self;
}

// Objects this process holds, by shared memory name; one Object per name.
struct Registry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Object>> objects;
};

Registry& Objects() {
  static Registry* registry = new Registry;
  return *registry;
}

uint32_t RootHash() {
  uint32_t h = 2166136261u;
  for (unsigned char c : RootPath()) h = (h ^ c) * 16777619u;
  return h;
}

void SetErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: SetLastError(ERROR_FILE_NOT_FOUND); break;
    case EACCES:
    case EPERM: SetLastError(ERROR_ACCESS_DENIED); break;
    case ENOMEM:
    case ENOSPC:
    case EFBIG: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
    case EMFILE:
    case ENFILE: SetLastError(ERROR_TOO_MANY_OPEN_FILES); break;
    case ENAMETOOLONG: SetLastError(ERROR_FILENAME_EXCED_RANGE); break;
    default: SetLastError(ERROR_GEN_FAILURE); break;
  }
}

bool HolderAlive(const Holder& h) {
  int pid = h.pid.load();
  if (pid == 0) return false;
  if (pid == Me().pid) return true;
  uint64_t start = ProcessStart(pid);
  if (start == kUnknownStart) return true;
  uint64_t recorded = h.start.load();
  return start != 0 && (recorded == 0 || start == recorded);
}

// Strikes out dead holders and returns the number of live ones. Called with
// the header's lock held.
int PruneHolders(Header& header) {
  int live = 0;
  for (Holder& h : header.holders) {
    if (h.pid.load() == 0) continue;
    if (HolderAlive(h)) {
      ++live;
    } else {
      h.pid.store(0);
    }
  }
  return live;
}

bool AddHolder(Header& header) {
  for (Holder& h : header.holders) {
    if (h.pid.load() == 0) {
      h.start.store(Me().start);
      h.pid.store(Me().pid);
      return true;
    }
  }
  return false;
}

void RemoveHolder(Header& header) {
  for (Holder& h : header.holders) {
    if (h.pid.load() == Me().pid) {
      h.pid.store(0);
      return;
    }
  }
}

Header* MapHeader(int fd) {
  void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<Header*>(p);
}

}  // namespace

bool InitRobustMutex(pthread_mutex_t* mutex, bool recursive) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

namespace {

// Removes a name whose object never became ready, unless the name has come
// to stand for another object meanwhile.
void UnlinkIfSame(const std::string& name, int fd) {
  struct stat mine, now;
  std::string path = "/dev/shm" + name;
  if (fstat(fd, &mine) == 0 && stat(path.c_str(), &now) == 0 && mine.st_ino == now.st_ino && mine.st_dev == now.st_dev)
    shm_unlink(name.c_str());
}

enum class OpenResult { Opened, Missing, Failed };

// Opens the existing object `name` (Registry lock held).
OpenResult OpenExisting(const std::string& name, Kind kind, Opened* out) {
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return OpenResult::Missing;
    SetErrorFromErrno(errno);
    return OpenResult::Failed;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return OpenResult::Failed;
  }
  // Wait for the creator to size the object and fill its header.
  Header* header = nullptr;
  auto giveUp = std::chrono::steady_clock::now() + kReadyWait;
  for (;;) {
    if (!header && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= kHeaderSize) header = MapHeader(fd);
    if (header && header->ready.load(std::memory_order_acquire) == 1) break;
    if (std::chrono::steady_clock::now() >= giveUp) {
      if (header) munmap(header, kHeaderSize);
      UnlinkIfSame(name, fd);
      close(fd);
      return OpenResult::Missing;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (header->magic != kMagic || header->version != kVersion) {
    munmap(header, kHeaderSize);
    close(fd);
    SetLastError(ERROR_INVALID_DATA);
    return OpenResult::Failed;
  }
  if (header->kind != static_cast<uint32_t>(kind)) {
    munmap(header, kHeaderSize);
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return OpenResult::Failed;
  }
  if (header->dataSize > static_cast<uint64_t>(st.st_size) - kHeaderSize) {
    munmap(header, kHeaderSize);
    close(fd);
    SetLastError(ERROR_INVALID_DATA);
    return OpenResult::Failed;
  }
  int rc = LockRobust(&header->lock);
  if (rc != 0 && rc != EOWNERDEAD) {
    munmap(header, kHeaderSize);
    close(fd);
    SetLastError(ERROR_GEN_FAILURE);
    return OpenResult::Failed;
  }
  OpenResult result = OpenResult::Opened;
  if (header->removed) {
    result = OpenResult::Missing;
  } else if (PruneHolders(*header) == 0) {
    // Every process that held it has died: it is gone, as it would be on
    // the original system.
    header->removed = 1;
    shm_unlink(name.c_str());
    result = OpenResult::Missing;
  } else if (!AddHolder(*header)) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    result = OpenResult::Failed;
  }
  pthread_mutex_unlock(&header->lock);
  if (result != OpenResult::Opened) {
    munmap(header, kHeaderSize);
    close(fd);
    return result;
  }
  out->fd = fd;
  out->header = header;
  return OpenResult::Opened;
}

// At exit the process lets go of every object it still holds (the
// mappings stay: other threads may still be running).
void LeaveAllAtExit() {
  std::vector<std::shared_ptr<Object>> live;
  {
    Registry& registry = Objects();
    std::lock_guard<std::mutex> lock(registry.lock);
    for (auto& entry : registry.objects)
      if (auto object = entry.second.lock()) live.push_back(std::move(object));
  }
  for (auto& object : live) object->Leave();
}

// Removes the objects of this user (of any root) whose holders have all
// died, which nobody would otherwise open again. Objects still being made
// are left alone.
void SweepDeadObjects() {
  std::string prefix = "kv-" + std::to_string(static_cast<unsigned>(geteuid())) + "-";
  DIR* dir = opendir("/dev/shm");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    std::string name = std::string("/") + entry->d_name;
    int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) continue;
    struct stat st;
    Header* header = nullptr;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
        static_cast<uint64_t>(st.st_size) >= kHeaderSize)
      header = MapHeader(fd);
    close(fd);
    if (!header) continue;
    if (header->ready.load(std::memory_order_acquire) == 1 && header->magic == kMagic &&
        header->version == kVersion) {
      int rc = LockRobust(&header->lock);
      if (rc == 0 || rc == EOWNERDEAD) {
        if (!header->removed && PruneHolders(*header) == 0) {
          header->removed = 1;
          shm_unlink(name.c_str());
        }
        pthread_mutex_unlock(&header->lock);
      }
    }
    munmap(header, kHeaderSize);
  }
  closedir(dir);
}

// Once per process, before its first named object.
void FirstUse() {
  static std::once_flag once;
  std::call_once(once, [] {
    SweepDeadObjects();
    std::atexit(LeaveAllAtExit);
  });
}

}  // namespace

int LockRobust(pthread_mutex_t* mutex) {
  int rc = pthread_mutex_lock(mutex);
  if (rc == EOWNERDEAD) pthread_mutex_consistent(mutex);
  return rc;
}

std::string ObjectName(const char* windowsName) {
  if (!windowsName || !*windowsName) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  std::string name = windowsName;
  for (const char* prefix : {"Local\\", "Global\\"}) {
    size_t n = std::strlen(prefix);
    if (name.size() >= n && EqualsNoCase(name.substr(0, n), prefix)) {
      name = name.substr(n);
      break;
    }
  }
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  char head[64];
  std::snprintf(head, sizeof head, "/kv-%u-%08x-", static_cast<unsigned>(geteuid()), RootHash());
  std::string out = head;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.size() > 250) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  return out;
}

std::shared_ptr<Object> Object::Adopt(const std::string& name, const Opened& opened) {
  std::shared_ptr<Object> object(new Object);
  object->name_ = name;
  close(opened.fd);
  object->header_ = opened.header;
  object->dataSize_ = opened.header->dataSize;
  object->protect_ = opened.header->protect;
  return object;
}

namespace {

// The object of `name` this process holds already, if any: *found, and the
// object, or null with ERROR_INVALID_HANDLE when it is of another kind. An
// entry whose object has gone is dropped.
std::shared_ptr<Object> Live(Registry& registry, const std::string& name, Kind kind, bool* found) {
  *found = false;
  auto it = registry.objects.find(name);
  if (it == registry.objects.end()) return nullptr;
  std::shared_ptr<Object> object = it->second.lock();
  if (!object) {
    registry.objects.erase(it);
    return nullptr;
  }
  *found = true;
  if (object->header()->kind != static_cast<uint32_t>(kind)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

}  // namespace

std::shared_ptr<Object> Object::Create(Kind kind, const char* windowsName, uint64_t dataSize, uint32_t protect,
                                       const std::function<bool(Header&)>& init, bool* existed) {
  *existed = false;
  std::string name = ObjectName(windowsName);
  if (name.empty()) return nullptr;
  FirstUse();
  if (dataSize > (uint64_t(1) << 46)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Registry& registry = Objects();
  std::lock_guard<std::mutex> lock(registry.lock);
  bool found = false;
  if (std::shared_ptr<Object> object = Live(registry, name, kind, &found); found) {
    *existed = object != nullptr;
    return object;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Header* header = nullptr;
      if (ftruncate(fd, static_cast<off_t>(kHeaderSize + dataSize)) != 0 || !(header = MapHeader(fd))) {
        SetErrorFromErrno(errno);
        shm_unlink(name.c_str());
        close(fd);
        return nullptr;
      }
      new (header) Header();
      header->magic = kMagic;
      header->version = kVersion;
      header->kind = static_cast<uint32_t>(kind);
      header->dataSize = dataSize;
      header->protect = protect;
      header->removed = 0;
      if (!InitRobustMutex(&header->lock, false) || (init && !init(*header))) {
        SetLastError(ERROR_GEN_FAILURE);
        munmap(header, kHeaderSize);
        shm_unlink(name.c_str());
        close(fd);
        return nullptr;
      }
      AddHolder(*header);
      header->ready.store(1, std::memory_order_release);
      std::shared_ptr<Object> object = Adopt(name, Opened{fd, header});
      registry.objects[name] = object;
      SetLastError(ERROR_SUCCESS);
      return object;
    }
    if (errno != EEXIST) {
      SetErrorFromErrno(errno);
      return nullptr;
    }
    Opened opened;
    OpenResult r = OpenExisting(name, kind, &opened);
    if (r == OpenResult::Failed) return nullptr;
    if (r == OpenResult::Opened) {
      std::shared_ptr<Object> object = Adopt(name, opened);
      registry.objects[name] = object;
      *existed = true;
      SetLastError(ERROR_ALREADY_EXISTS);
      return object;
    }
  }
  SetLastError(ERROR_GEN_FAILURE);
  return nullptr;
}

std::shared_ptr<Object> Object::Open(Kind kind, const char* windowsName) {
  std::string name = ObjectName(windowsName);
  if (name.empty()) return nullptr;
  FirstUse();
  Registry& registry = Objects();
  std::lock_guard<std::mutex> lock(registry.lock);
  bool found = false;
  if (std::shared_ptr<Object> object = Live(registry, name, kind, &found); found) return object;
  Opened opened;
  OpenResult r = OpenExisting(name, kind, &opened);
  if (r == OpenResult::Missing) SetLastError(ERROR_FILE_NOT_FOUND);
  if (r != OpenResult::Opened) return nullptr;
  std::shared_ptr<Object> object = Adopt(name, opened);
  registry.objects[name] = object;
  return object;
}

void Object::Leave() {
  if (left_.exchange(true)) return;
  int rc = LockRobust(&header_->lock);
  if (rc == 0 || rc == EOWNERDEAD) {
    RemoveHolder(*header_);
    if (PruneHolders(*header_) == 0 && !header_->removed) {
      header_->removed = 1;
      shm_unlink(name_.c_str());
    }
    pthread_mutex_unlock(&header_->lock);
  }
}

Object::~Object() {
  if (!header_) return;
  Leave();
  munmap(header_, kHeaderSize);
}

int Object::OpenFd() const {
  // The name stays while this process holds the object.
  int fd = shm_open(name_.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) SetErrorFromErrno(errno);
  return fd;
}

}  // namespace kv::shm
