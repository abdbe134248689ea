// Named mutexes and named mappings, in one process and between two.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/files/kvpath.h"
#include "platform/ipc/kvshm.h"
#include "platform/testing/kvpeer.h"
#include "platform/testing/kvtest.h"

namespace {

// Names that no other test program running at the same time uses.
std::string Name(const char* what) { return std::string("kvtest-") + std::to_string(getpid()) + "-" + what; }

using kv::test::Handle;
using kv::test::Peer;

// ---- Within one process ----

TEST(NamedMutex, CreateOpenAndAlreadyExists) {
  std::string name = Name("m1");
  // A value no call here sets, so ERROR_SUCCESS below proves that creating a new mutex resets the
  // error.
  SetLastError(99);
  Handle first(CreateMutexA(nullptr, TRUE, name.c_str()));
  ASSERT_NE(first.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  Handle second(CreateMutexA(nullptr, TRUE, name.c_str()));
  ASSERT_NE(second.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Handle opened(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()));
  ASSERT_NE(opened.h, nullptr);
  // One object: owned by this thread through the first handle (the second
  // create did not take it), busy for another thread through any handle.
  std::thread other([&] {
    // A timeout of 0 only polls, while the 30 ms below really waits; both must find the mutex
    // busy.
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(second, 30), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  other.join();
  // The mutex was taken through another handle: ownership belongs to the thread, not to the
  // handle. The next release fails, so the ownership count was one and the second create added
  // nothing to it.
  EXPECT_TRUE(ReleaseMutex(opened));
  EXPECT_FALSE(ReleaseMutex(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST(NamedMutex, RecursiveAndWakesAWaiterOnRelease) {
  std::string name = Name("m2");
  Handle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  // With a timeout of 0 this would give WAIT_TIMEOUT if the owner could not take its mutex again.
  // The count is now two and needs two releases.
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    // The thread may get here before or after the releases, and the result is the same. The limit
    // turns a lost wake-up into a failure and not a hang.
    result = WaitForSingleObject(mutex, 60000);
    ReleaseMutex(mutex);
  });
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(NamedMutex, TimedWaitOnAHeldMutexTimesOut) {
  std::string name = Name("m3");
  Handle mutex(CreateMutexA(nullptr, TRUE, name.c_str()));
  std::thread other([&] {
    // The steady clock does not jump with the system time. The wait may last longer than 80 ms but
    // must not end early.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, 80), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
    // Also among other objects.
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The event has index 0 and the mutex index 1, so WAIT_OBJECT_0 below names the event.
    HANDLE set[2] = {event, mutex};
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 40), WAIT_TIMEOUT);
    SetEvent(event);
    // Waiting for all fails because the mutex is still held. It must not use up the event; that
    // one is manual-reset, so the next wait finds it set.
    EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 40), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 40), WAIT_OBJECT_0);
  });
  other.join();
  ReleaseMutex(mutex);
}

TEST(NamedMutex, ThreadEndingWhileOwningAbandonsIt) {
  std::string name = Name("m4");
  Handle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  // Takes the mutex and ends without releasing it.
  std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
  owner.join();
  // WAIT_ABANDONED still hands over ownership, so the release succeeds. That release also clears
  // the mark, and the next wait gives a plain WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(NamedMutex, StaysOwnedWhenItsOwnerClosesItsHandle) {
  std::string name = Name("m5");
  // Two events fix the order: closed says that the owner has given up its handle, and checked lets
  // the owner end once the main thread has seen the mutex still busy.
  Handle closed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle checked(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::thread owner([&] {
    HANDLE mine = CreateMutexA(nullptr, TRUE, name.c_str());
    CloseHandle(mine);
    SetEvent(closed);
    WaitForSingleObject(checked, INFINITE);
    // Ends owning the mutex, with no handle to it.
  });
  ASSERT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_OBJECT_0);
  // The only handle is closed by now, yet the name is found: the owning thread keeps the mutex in
  // being.
  Handle mutex(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()));
  ASSERT_NE(mutex.h, nullptr);
  // A timeout and not WAIT_ABANDONED, because the owner is still running.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  SetEvent(checked);
  owner.join();
  EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(NamedObjects, GoAwayWithTheLastHandle) {
  std::string name = Name("gone");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  HANDLE again = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_TRUE(mutex && again);
  CloseHandle(mutex);
  Handle still(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()));
  EXPECT_NE(still.h, nullptr);
  CloseHandle(again);
  CloseHandle(still.h);
  still.h = nullptr;
  // Clears the error, so the code checked below must come from the failing open.
  SetLastError(0);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The name is free for every kind again. While the mutex lived, this call would report
  // ERROR_INVALID_HANDLE, as the next test shows.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedObjects, ANameBelongsToOneKind) {
  std::string name = Name("kind");
  Handle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_NE(mutex.h, nullptr);
  // Both kinds share one set of names. Another kind under the name is neither ERROR_ALREADY_EXISTS
  // when creating nor ERROR_FILE_NOT_FOUND when opening.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NamedObjects, NamesStayInsideTheSharedMemoryNamespace) {
  struct Case {
    const char* windows;
    const char* tail;  // what follows the user and root part; null = no name
  } cases[] = {
      {"KAVROPPEXESMNAME12_PRAM", "KAVROPPEXESMNAME12_PRAM"},
      {"Local\\job", "job"},
      {"Global\\job", "job"},
      {"a/b", "a%2Fb"},
      {"a_b", "a_b"},
      {"..\\..\\etc", "..%5C..%5Cetc"},
      {"sp ace%", "sp%20ace%25"},
      {"", nullptr},
      {"Local\\", nullptr},
  };
  for (const Case& c : cases) {
    std::string shm = kv::shm::ObjectName(c.windows);
    if (!c.tail) {
      EXPECT_EQ(shm, "") << c.windows;
      continue;
    }
    // Strictly longer, because the slash and the user and root part come first. Only the end is
    // compared, since that front part varies.
    ASSERT_GT(shm.size(), std::strlen(c.tail)) << c.windows;
    EXPECT_EQ(shm.substr(shm.size() - std::strlen(c.tail)), c.tail) << c.windows;
    EXPECT_EQ(shm[0], '/');
    // One slash at the start and none after it, so a name such as "..\..\etc" cannot lead to
    // another directory.
    EXPECT_EQ(shm.find('/', 1), std::string::npos);
    EXPECT_EQ(shm.find('\\'), std::string::npos);
  }
  // Case matters; different roots never meet.
  EXPECT_NE(kv::shm::ObjectName("Job"), kv::shm::ObjectName("job"));
  // 300 characters are over the 255 a file name may have on Linux. The result is empty, as for a
  // missing name, and the error code tells the reason.
  EXPECT_EQ(kv::shm::ObjectName(std::string(300, 'x').c_str()), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(NamedObjects, AreOwnerOnlyAndRefuseForeignObjects) {
  std::string name = Name("perm");
  Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name.c_str()));
  ASSERT_NE(mapping.h, nullptr);
  std::string shm = kv::shm::ObjectName(name.c_str());
  struct stat st;
  // Linux shows shared memory objects as files under /dev/shm, so the mode can be read from there.
  ASSERT_EQ(stat(("/dev/shm" + shm).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An object that others may open is not ours to trust.
  std::string foreign = Name("foreign");
  std::string foreignShm = kv::shm::ObjectName(foreign.c_str());
  int fd = shm_open(foreignShm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Set afterwards, because the umask could strip bits from a mode given to shm_open.
  fchmod(fd, 0666);
  ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, foreign.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  close(fd);
  // No handle of ours holds this object, so it has to be removed by hand.
  shm_unlink(foreignShm.c_str());
}

// ---- Between two processes ----

TEST(CrossProcess, KilledOwnerLeavesTheMutexAbandoned) {
  std::string mutexName = Name("xm1"), mappingName = Name("xs1");
  Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, mappingName.c_str()));
  // Created without an owner, so that the peer can take it. Both objects must exist before the
  // peer starts, because "hold" only opens and exits with 2 if it finds nothing.
  Handle mutex(CreateMutexA(nullptr, FALSE, mutexName.c_str()));
  ASSERT_TRUE(mapping.h && mutex.h);
  // Volatile, because another process changes the word.
  auto* words = static_cast<volatile DWORD*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(words, nullptr);

  Peer peer(KV_PEER_PATH, {"hold", mutexName, mappingName, "4711"});
  // The peer speaks only after it has taken the mutex and written the value, so the checks below
  // need no waiting of their own.
  ASSERT_EQ(peer.ReadLine(), "held");
  EXPECT_EQ(words[0], 4711u);  // written through the peer's view
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
  peer.Kill();
  EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // One clean release ends the abandoned state, also when the dead owner was another process.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Removes the volatile, which the parameter of UnmapViewOfFile does not accept.
  UnmapViewOfFile(const_cast<DWORD*>(words));
}

TEST(CrossProcess, AWaiterBlockedOnTheOwnerIsWokenByItsDeath) {
  std::string mutexName = Name("xm2"), mappingName = Name("xs2");
  Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, mappingName.c_str()));
  Handle mutex(CreateMutexA(nullptr, FALSE, mutexName.c_str()));
  Peer peer(KV_PEER_PATH, {"hold", mutexName, mappingName, "1"});
  ASSERT_EQ(peer.ReadLine(), "held");
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    // The kill may come before or during this wait, and both must end in WAIT_ABANDONED. If the
    // death woke nobody, the join below would hang.
    result = WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  });
  peer.Kill();
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_ABANDONED);
}

TEST(CrossProcess, CleanReleaseIsNotAbandoned) {
  std::string mutexName = Name("xm3"), mappingName = Name("xs3");
  Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, mappingName.c_str()));
  Handle mutex(CreateMutexA(nullptr, FALSE, mutexName.c_str()));
  auto* words = static_cast<volatile DWORD*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(words, nullptr);
  Peer peer(KV_PEER_PATH, {"release", mutexName, mappingName, "99"});
  ASSERT_EQ(peer.ReadLine(), "released");
  EXPECT_EQ(words[0], 99u);
  // The peer is still running here and waits on its standard input, so the mutex is free because
  // of the release and not because of an exit.
  EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(peer.Finish(), 0);
  // Asked again after the peer has ended: an exit without owning the mutex must not mark it
  // abandoned.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  UnmapViewOfFile(const_cast<DWORD*>(words));
}

TEST(CrossProcess, ObjectsOfADeadCreatorAreGone) {
  std::string mutexName = Name("xm4");
  {
    Peer peer(KV_PEER_PATH, {"create", mutexName});
    ASSERT_EQ(peer.ReadLine(), "created");
    // Opened before the kill, so one living holder remains when the creator dies.
    Handle opened(OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str()));
    ASSERT_NE(opened.h, nullptr);
    peer.Kill();
    // This process still holds it: the object stays, abandoned.
    EXPECT_EQ(WaitForSingleObject(opened, 10000), WAIT_ABANDONED);
    ReleaseMutex(opened);
  }
  // Nobody holds it any more.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A creator that dies as the only holder: the next opener finds nothing,
  // the next creator makes a new object.
  {
    Peer peer(KV_PEER_PATH, {"create", mutexName});
    ASSERT_EQ(peer.ReadLine(), "created");
    // This process has no handle this time, so nothing living holds the object when the name is
    // looked up.
    peer.Kill();
  }
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  {
    Peer peer(KV_PEER_PATH, {"create", mutexName});
    ASSERT_EQ(peer.ReadLine(), "created");
    peer.Kill();
  }
  Handle fresh(CreateMutexA(nullptr, FALSE, mutexName.c_str()));
  ASSERT_NE(fresh.h, nullptr);
  // The last error was ERROR_FILE_NOT_FOUND, so success had to be set. It means a new mutex and
  // not the dead one, and the wait below agrees by not reporting WAIT_ABANDONED.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
  ReleaseMutex(fresh);
}

// Looks at the file directly. Opening by name would not do, because it reports an object with only
// dead holders as not found even while its file may still be there.
bool ShmExists(const std::string& windowsName) {
  struct stat st;
  return stat(("/dev/shm" + kv::shm::ObjectName(windowsName.c_str())).c_str(), &st) == 0;
}

TEST(CrossProcess, AProcessLetsGoOfItsObjectsWhenItExits) {
  std::string name = Name("exit");
  Peer peer(KV_PEER_PATH, {"create", name});
  ASSERT_EQ(peer.ReadLine(), "created");
  EXPECT_TRUE(ShmExists(name));
  EXPECT_EQ(peer.Finish(), 0);  // returns from main with its handle open
  EXPECT_FALSE(ShmExists(name));
}

TEST(CrossProcess, ObjectsWhoseHoldersAllDiedAreSweptAway) {
  std::string stale = Name("stale");
  {
    Peer peer(KV_PEER_PATH, {"create", stale});
    ASSERT_EQ(peer.ReadLine(), "created");
    // A killed process runs no cleanup, so the file stays behind, unlike after the normal exit in
    // the test above.
    peer.Kill();
  }
  EXPECT_TRUE(ShmExists(stale));  // nobody has looked at it yet
  // A new process sweeps before its first named object.
  Peer next(KV_PEER_PATH, {"create", Name("sweeper")});
  // The sweep comes before the peer's first object, so once it has said "created" the stale file
  // must be gone. This process never opens the stale name itself.
  ASSERT_EQ(next.ReadLine(), "created");
  EXPECT_FALSE(ShmExists(stale));
}

TEST(CrossProcess, PeerCannotOpenWhatDoesNotExist) {
  Peer peer(KV_PEER_PATH, {"hold", Name("nomutex"), Name("nomapping"), "1"});
  // The peer exits before it prints anything, so its output ends without a line and an empty
  // string comes back.
  EXPECT_EQ(peer.ReadLine(), "");
  EXPECT_EQ(peer.Finish(), 2);
}

}  // namespace
