// Threads and thread-local storage.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/sync/kvreaper.h"
#include "platform/sync/kvsyncimpl.h"

namespace kv {
namespace {

class ThreadObject : public EndingObject {
 public:
  ThreadObject() : EndingObject(ObjectKind::Thread) {}
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD suspendCount = 0;  // guarded by WaitLock()
  bool running = false;    // guarded by WaitLock(): the thread has recorded its id
  DWORD exitThreadCode = 0;  // set by ExitThread on the thread itself
};

// The object of the calling thread when CreateThread started it.
thread_local ThreadObject* t_self = nullptr;
thread_local std::weak_ptr<ThreadObject> t_selfRef;

// GetCurrentThread() stands for the calling thread's object (when it has
// one), so that DuplicateHandle can make a real handle of it.
std::shared_ptr<KernelObject> ResolvePseudoHandle(HANDLE handle) {
  if (handle == GetCurrentThread()) return t_selfRef.lock();
  return nullptr;
}

[[maybe_unused]] const bool g_resolverSet = (SetPseudoHandleResolver(&ResolvePseudoHandle), true);

// Ends the thread's object when the thread leaves its start routine, by
// returning or through ExitThread (which unwinds the stack).
struct Finisher {
  ThreadObject* self;
  DWORD code = 0;
  bool returned = false;
  ~Finisher() {
    // Mutexes the thread still owns are abandoned before its handle is
    // signalled, so a waiter on the thread sees them free.
    AbandonOwnedMutexes();
    self->Finish(returned ? code : self->exitThreadCode);
    t_self = nullptr;
  }
};

// Hands the thread to the reaper once everything else has run, on either
// way out.
struct Retirer {
  ~Retirer() { RetireThisThread(); }
};

void* ThreadMain(void* arg) {
  Retirer retirer;
  std::shared_ptr<ThreadObject> self(std::move(*static_cast<std::shared_ptr<ThreadObject>*>(arg)));
  delete static_cast<std::shared_ptr<ThreadObject>*>(arg);
  t_self = self.get();
  t_selfRef = self;
  {
    std::unique_lock<std::mutex> lock(WaitLock());
    self->id = GetCurrentThreadId();
    self->running = true;
    WakeWaiters(*self);
    while (self->suspendCount > 0) SleepUntilWoken(lock, *self, nullptr);
  }
  Finisher finisher{self.get()};
  finisher.code = self->start(self->parameter);
  finisher.returned = true;
  return nullptr;
}

// ---- Thread-local storage ----

constexpr DWORD kTlsSlots = 1088;

struct TlsTable {
  std::mutex lock;
  bool used[kTlsSlots] = {};                   // guarded by lock
  std::atomic<uint32_t> generation[kTlsSlots] = {};  // bumped by TlsAlloc and TlsFree
};

TlsTable& Tls() {
  static TlsTable* table = new TlsTable;
  return *table;
}

struct TlsValue {
  uint32_t generation = 0;
  void* value = nullptr;
};
thread_local std::vector<TlsValue> t_tls;

bool TlsIndexValid(DWORD index, uint32_t* generation) {
  if (index >= kTlsSlots) return false;
  uint32_t g = Tls().generation[index].load(std::memory_order_acquire);
  // Odd generations are allocated slots.
  if ((g & 1) == 0) return false;
  *generation = g;
  return true;
}

}  // namespace

}  // namespace kv

using namespace kv;

KVAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                                 LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto self = std::make_shared<ThreadObject>();
  self->start = lpStartAddress;
  self->parameter = lpParameter;
  self->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE handle = InsertHandle(self);
  if (!handle) return nullptr;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack is at least the system's default; a larger request is kept.
  size_t defaultSize = 0;
  pthread_attr_getstacksize(&attr, &defaultSize);
  if (dwStackSize > defaultSize) pthread_attr_setstacksize(&attr, (dwStackSize + 65535) & ~size_t(65535));
  auto* arg = new std::shared_ptr<ThreadObject>(self);
  int rc = StartReapedThread(&attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    CloseKernelHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The thread's id is its kernel thread id, known once it runs.
  std::unique_lock<std::mutex> lock(WaitLock());
  while (!self->running) SleepUntilWoken(lock, *self, nullptr);
  if (lpThreadId) *lpThreadId = self->id;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

KVAPI DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto thread = LookupHandle(hThread, ObjectKind::Thread);
  if (!thread) return static_cast<DWORD>(-1);
  auto* self = dynamic_cast<ThreadObject*>(thread.get());
  ChangeLock lock;
  if (!self) return 0;  // the main thread of a started process runs already
  DWORD previous = self->suspendCount;
  if (previous > 0 && --self->suspendCount == 0) WakeWaiters(*self);
  return previous;
}

KVAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hThread == GetCurrentThread()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto thread = LookupHandleAs<EndingObject>(hThread, ObjectKind::Thread);
  if (!thread) return FALSE;
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

KVAPI DWORD WINAPI GetThreadId(HANDLE Thread) {
  if (Thread == GetCurrentThread()) return GetCurrentThreadId();
  auto thread = LookupHandleAs<EndingObject>(Thread, ObjectKind::Thread);
  if (!thread) return 0;
  std::lock_guard<std::mutex> lock(WaitLock());
  return thread->id;
}

KVAPI void WINAPI ExitThread(DWORD dwExitCode) {
  if (t_self) t_self->exitThreadCode = dwExitCode;
  // Unwinds the thread's stack (destructors run), then ends it. The
  // Finisher of a thread made by CreateThread records the code.
  pthread_exit(nullptr);
}

KVAPI DWORD WINAPI GetCurrentThreadId(void) {
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

KVAPI DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

KVAPI HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

KVAPI HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

KVAPI DWORD WINAPI TlsAlloc(void) {
  TlsTable& table = Tls();
  std::lock_guard<std::mutex> lock(table.lock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (!table.used[i]) {
      table.used[i] = true;
      table.generation[i].fetch_add(1, std::memory_order_acq_rel);  // now odd: allocated
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

KVAPI BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
  TlsTable& table = Tls();
  std::lock_guard<std::mutex> lock(table.lock);
  if (dwTlsIndex >= kTlsSlots || !table.used[dwTlsIndex]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  table.used[dwTlsIndex] = false;
  // Every thread's value of the slot is forgotten: a later TlsAlloc of the
  // same index starts with null everywhere.
  table.generation[dwTlsIndex].fetch_add(1, std::memory_order_acq_rel);
  return TRUE;
}

KVAPI LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
  uint32_t generation;
  if (!TlsIndexValid(dwTlsIndex, &generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (dwTlsIndex >= t_tls.size() || t_tls[dwTlsIndex].generation != generation) return nullptr;
  return t_tls[dwTlsIndex].value;
}

KVAPI BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  uint32_t generation;
  if (!TlsIndexValid(dwTlsIndex, &generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwTlsIndex >= t_tls.size()) t_tls.resize(dwTlsIndex + 1);
  t_tls[dwTlsIndex] = {generation, lpTlsValue};
  return TRUE;
}
