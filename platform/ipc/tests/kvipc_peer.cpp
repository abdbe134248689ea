// The other process of the named-object tests.
//
//   kvipc_peer hold <mutex> <mapping> <value>
//       opens the mapping and the mutex, takes the mutex, writes the value
//       into the first word of the mapping, says "held" on standard output
//       and waits for standard input to close, still owning the mutex.
//   kvipc_peer release <mutex> <mapping> <value>
//       the same, but releases the mutex before saying "released".
//   kvipc_peer create <mutex>
//       creates the mutex owned, says "created" and waits.
// Exit status 0 on success, 2 when an object cannot be opened.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace {

void WaitForStdinToClose() {
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

void Say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "create") == 0) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, argv[2]);
    if (!mutex) return 2;
    Say("created");
    WaitForStdinToClose();
    return 0;
  }
  if (argc != 5) return 1;
  bool release = std::strcmp(argv[1], "release") == 0;
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, argv[3]);
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
  if (!mapping || !mutex) return 2;
  auto* words = static_cast<volatile DWORD*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (!words) return 2;
  if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 3;
  words[0] = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
  if (release) {
    if (!ReleaseMutex(mutex)) return 4;
    Say("released");
  } else {
    Say("held");
  }
  WaitForStdinToClose();
  return 0;
}
