// Several processes and threads share one registry database.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/registry/kvregistry.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/testing/kvtest.h"

// Checks that registry values and access denials made in one process hold in another, and that
// writers running at once lose no values. Each test makes a fresh root and passes its path to a
// helper program, so that the helper and the test's own registry calls work on the same data.
// Start launches the helper and Wait turns its end into one number, which the tests compare with
// the exit code they expect.
extern char** environ;

namespace {

// The first element of args becomes the helper's argv[0], so callers put KV_REG_HELPER there. The
// argv pointers borrow from args, which outlives the spawn call. A failed start gives -1, which
// Wait passes on, so the caller's exit code check fails.
pid_t Start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, KV_REG_HELPER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A helper killed by a signal gives 128 plus its number, for example 137 for signal 9, which no
  // test here expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RegistryProcesses, ValuesCrossProcesses) {
  kv::test::FreshRoot root;
  // Another process writes; this one reads.
  ASSERT_EQ(Wait(Start({KV_REG_HELPER, root.path(), "write", "Software\\Shared", "Count", "3"})), 0);
  HKEY key = nullptr;
  // The path differs in case from the one the helper wrote, so the lookup must ignore case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "count2", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 2u);
  RegCloseKey(key);

  // This one writes; another reads.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size 6 counts the five characters of "LPT1:" and the terminating null.
  ASSERT_EQ(RegSetValueExA(key, "Port", 0, REG_SZ, reinterpret_cast<const BYTE*>("LPT1:"), 6), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Wait(Start({KV_REG_HELPER, root.path(), "read", "Software\\Shared", "port", "LPT1:"})), 0);
  // A value that differs from the expected text must give 5, apart from the 3 expected for a
  // denied key.
  EXPECT_EQ(Wait(Start({KV_REG_HELPER, root.path(), "read", "Software\\Shared", "port", "LPT2:"})), 5);
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
  kv::test::FreshRoot root;
  constexpr int kProcesses = 4, kThreads = 3, kValues = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Nothing waits here, so the helpers can write while the threads below do.
    children.push_back(Start({KV_REG_HELPER, root.path(), "write", "Software\\Busy", "p" + std::to_string(p) + "_",
                              std::to_string(kValues)}));
  }
  std::vector<std::thread> threads;
  // Each thread counts in its own element and the vector never grows, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HKEY key = nullptr;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Busy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kValues; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        DWORD v = static_cast<DWORD>(i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
          ++failures[t];
      }
      RegCloseKey(key);
    });
  }
  for (std::thread& t : threads) t.join();
  for (pid_t c : children) EXPECT_EQ(Wait(c), 0);
  for (int f : failures) EXPECT_EQ(f, 0);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Busy", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Names differ by prefix and index, so none replaces another: (4 + 3) * 60 = 420 values.
  EXPECT_EQ(values, static_cast<DWORD>((kProcesses + kThreads) * kValues));
  DWORD v = 0, size = sizeof v;
  EXPECT_EQ(RegQueryValueExA(key, "p3_59", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 59u);
  RegCloseKey(key);
}

TEST(RegistryProcesses, DeniedKeyIsDeniedInAnotherProcess) {
  kv::test::FreshRoot root;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Closed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Port", 0, REG_SZ, reinterpret_cast<const BYTE*>("X"), 2), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(kv::RegistryDenyAccess(HKEY_LOCAL_MACHINE, "Software\\Closed", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(Wait(Start({KV_REG_HELPER, root.path(), "read", "Software\\Closed", "Port", "X"})), 3);
}

}  // namespace
