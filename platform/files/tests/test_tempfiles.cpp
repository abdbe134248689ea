// Temporary folder and temporary file names, also under concurrent callers
// in several threads and two processes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/files/kvpath.h"
#include "platform/testing/kvtest.h"

// POSIX leaves this declaration to the program; StartChild copies the list it points to.
extern char** environ;

namespace {

// With kThreads this makes 4 * 150 = 600 names per MakeNames call, and 1200 when two processes
// share a folder, well inside the 65535 non-zero numbers a name can carry.
constexpr int kNamesPerThread = 150;
constexpr int kThreads = 4;

// Makes names in C:\Windows\Temp from several threads; returns them all.
std::vector<std::string> MakeNames(const char* prefix) {
  // Sized before the threads start and not resized afterwards, so each thread can append to its
  // own inner vector without a lock.
  std::vector<std::vector<std::string>> perThread(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the references stay good
    // because the threads are joined before this function returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNamesPerThread; ++i) {
        char name[MAX_PATH];
        // A failed call adds nothing, so callers must compare the number of names with the 600
        // expected.
        if (GetTempFileNameA("C:\\Windows\\Temp", prefix, 0, name) != 0) perThread[t].push_back(name);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> all;
  for (auto& names : perThread) all.insert(all.end(), names.begin(), names.end());
  return all;
}

TEST(TempPath, IsTheRootsTempFolderWithSizeQuery) {
  kv::test::FreshRoot root;
  const std::string expected = "C:\\Windows\\Temp\\";
  char buf[MAX_PATH];
  // On success the length excludes the NUL, here 16; when the buffer is too small the result is
  // the size needed with the NUL, here 17.
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), expected.size());
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_EQ(GetTempPathA(0, nullptr), expected.size() + 1);
  // Filling the buffer shows whether the call that lacks room writes to it: the first byte must
  // still be 'z' afterwards.
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(GetTempPathA(DWORD(expected.size()), buf), expected.size() + 1);  // no room for the NUL
  EXPECT_EQ(buf[0], 'z');
  ASSERT_EQ(GetTempPathA(sizeof buf, buf), expected.size());
  EXPECT_NE(GetFileAttributesA(buf) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(TempFileName, CreatesTheFileAndFormsTheName) {
  kv::test::FreshRoot root;
  char name[MAX_PATH];
  // A number of 0 asks the function to choose one and to create the file. Only three letters of
  // the prefix count, so DSPX becomes DSP.
  UINT unique = GetTempFileNameA("C:\\Windows\\Temp", "DSPX", 0, name);
  ASSERT_NE(unique, 0u);
  EXPECT_LE(unique, 0xFFFFu);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(C:\\Windows\\Temp\\DSP[0-9A-F]{1,4}\.TMP)"))) << name;
  char hex[8];
  // %X prints no leading zeros, which matches the one to four digits the pattern above allows.
  std::snprintf(hex, sizeof hex, "%X", unique);
  EXPECT_NE(std::string(name).find(std::string("DSP") + hex + ".TMP"), std::string::npos);
  EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // exists, empty
  // CREATE_ALWAYS succeeds on an existing file and still sets ERROR_ALREADY_EXISTS, so the last
  // error proves that the file was there. It has to be read before another call can change it.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);

  // A folder with a trailing separator, a short prefix and a given number:
  // only the name is formed.
  EXPECT_EQ(GetTempFileNameA("C:\\Windows\\Temp\\", "k", 0x1A2B, name), 0x1A2Bu);
  EXPECT_STREQ(name, "C:\\Windows\\Temp\\k1A2B.TMP");
  EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);

  EXPECT_EQ(GetTempFileNameA("C:\\NoSuchFolder", "DSP", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // 3 + 260 = 263 characters, more than MAX_PATH allows.
  std::string longFolder = "C:\\" + std::string(MAX_PATH, 'a');
  EXPECT_EQ(GetTempFileNameA(longFolder.c_str(), "DSP", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
}

TEST(TempFileName, UniqueUnderConcurrentThreads) {
  kv::test::FreshRoot root;
  std::vector<std::string> names = MakeNames("JCP");
  ASSERT_EQ(names.size(), size_t(kThreads * kNamesPerThread));
  std::set<std::string> distinct;
  // Native paths are compared, so two spellings of one file would count once and make the set too
  // small.
  for (const std::string& name : names) distinct.insert(kv::MapPath(name.c_str()));
  EXPECT_EQ(distinct.size(), names.size());
}

TEST(ExclusiveCreate, OneOfManyThreadsWins) {
  kv::test::FreshRoot root;
  // Each round takes a new name, so its race begins with the file missing.
  for (int round = 0; round < 20; ++round) {
    std::string name = "C:\\Windows\\Temp\\race" + std::to_string(round) + ".dat";
    // Losers count only when they fail with ERROR_FILE_EXISTS; a failure for another reason leaves
    // the sum below four and the test fails.
    std::atomic<int> winners{0}, exists{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
          winners.fetch_add(1);
          CloseHandle(h);
        } else if (GetLastError() == ERROR_FILE_EXISTS) {
          exists.fetch_add(1);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(exists.load(), kThreads - 1);
  }
}

// The child side of the two-process test: runs only when started by it.
TEST(TempFileName, ChildMakesNames) {
  const char* rootDir = std::getenv("KV_TEMPNAME_CHILD_ROOT");
  const char* out = std::getenv("KV_TEMPNAME_CHILD_OUT");
  // In an ordinary run the variables are unset and the test is skipped.
  if (!rootDir || !out) GTEST_SKIP() << "started only by UniqueUnderTwoProcesses";
  // Takes over the parent's root instead of making a fresh one, so that both processes compete for
  // names in the same folder.
  kv::SetRoot(rootDir);
  std::ofstream file(out);
  for (const std::string& name : MakeNames("DSP")) file << name << "\n";
}

// Starts this test program again, running only `test`, with the root and
// output file named in its environment.
pid_t StartChild(const char* test, const std::string& rootDir, const std::string& out) {
  std::string rootVar = "KV_TEMPNAME_CHILD_ROOT=" + rootDir;
  std::string outVar = "KV_TEMPNAME_CHILD_OUT=" + out;
  // Holds bare pointers into rootVar and outVar, which therefore have to live until posix_spawn
  // returns. The closing null pointer marks the end of the list.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(rootVar.data());
  env.push_back(outVar.data());
  env.push_back(nullptr);
  std::string filter = std::string("--gtest_filter=") + test;
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns its error number directly; the -1 given here is refused by ChildSucceeded.
  if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return -1;
  return child;
}

bool ChildSucceeded(pid_t child) {
  int status = 0;
  // The test for child > 0 comes first because waitpid with -1 would wait for any child. A child
  // ended by a signal counts as failed.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(TempFileName, UniqueUnderTwoProcesses) {
  kv::test::FreshRoot root;
  std::string out = root.path() + "/child-names.txt";
  pid_t child = StartChild("TempFileName.ChildMakesNames", root.path(), out);
  ASSERT_GT(child, 0);
  // Runs while the child is making its names; waiting for the child first would remove the
  // contention under test.
  std::vector<std::string> mine = MakeNames("DSP");
  ASSERT_TRUE(ChildSucceeded(child));

  std::vector<std::string> theirs;
  // Read only after the child has ended, when its output is complete.
  std::ifstream file(out);
  for (std::string line; std::getline(file, line);) theirs.push_back(line);
  ASSERT_EQ(theirs.size(), size_t(kThreads * kNamesPerThread));
  ASSERT_EQ(mine.size(), size_t(kThreads * kNamesPerThread));
  std::set<std::string> distinct;
  for (const std::string& name : mine) distinct.insert(kv::MapPath(name.c_str()));
  for (const std::string& name : theirs) distinct.insert(kv::MapPath(name.c_str()));
  EXPECT_EQ(distinct.size(), mine.size() + theirs.size());
  for (const std::string& name : distinct) EXPECT_EQ(::access(name.c_str(), F_OK), 0) << name;
}

}  // namespace

namespace {

// The child side of DeleteOnClose.GoneWhenTheProcessEnds.
TEST(DeleteOnClose, ChildLeavesItsHandleOpen) {
  const char* rootDir = std::getenv("KV_TEMPNAME_CHILD_ROOT");
  if (!rootDir) GTEST_SKIP() << "started only by GoneWhenTheProcessEnds";
  kv::SetRoot(rootDir);
  // Neither handle is closed in this test, so removing doc.tmp is left to the end of the process.
  HANDLE h = CreateFileA("C:\\Windows\\Temp\\doc.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The same file without the delete flag: it must survive, which shows that the flag decides and
  // not a general clean-up.
  HANDLE keep = CreateFileA("C:\\Windows\\Temp\\keep.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(keep, INVALID_HANDLE_VALUE);
}

TEST(DeleteOnClose, GoneWhenTheProcessEnds) {
  kv::test::FreshRoot root;
  ASSERT_TRUE(ChildSucceeded(StartChild("DeleteOnClose.ChildLeavesItsHandleOpen", root.path(), "")));
  EXPECT_EQ(GetFileAttributesA("C:\\Windows\\Temp\\doc.tmp"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA("C:\\Windows\\Temp\\keep.tmp"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
