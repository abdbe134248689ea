// The program that the process tests start.
//
// Writes a report to $KV_ROOT/child-<pid>.txt: one "arg=" line per argument,
// then "cmdline=" (GetCommandLineA), "root=" ($KV_ROOT), "cwd=" (the native
// working folder) and "fds=" (how many descriptors above 2 it inherited).
// With the arguments "--wait-mutex <name>" it first waits for that named
// mutex. Exits with 40 + the number of arguments.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

int main(int argc, char** argv) {
  // Descriptors above 2, without the one that lists them.
  int fds = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d)) ++fds;
    }
    closedir(d);
  }
  if (argc == 3 && std::strcmp(argv[1], "--wait-mutex") == 0) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
    if (!mutex || WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return 1;
    ReleaseMutex(mutex);
  }
  const char* root = std::getenv("KV_ROOT");
  if (!root) return 2;
  std::string path = std::string(root) + "/child-" + std::to_string(getpid()) + ".txt";
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "arg=%s\n", argv[i]);
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  std::fprintf(out, "cmdline=%s\nroot=%s\ncwd=%s\nfds=%d\n", GetCommandLineA(), root, cwd, fds);
  std::fclose(out);
  return 40 + argc - 1;
}
