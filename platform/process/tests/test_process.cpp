// Command lines and program starts.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/files/kvpath.h"
#include "platform/process/kvprocess_control.h"
#include "platform/registry/kvregistry.h"

namespace {

using Args = std::vector<std::string>;

// ---- Splitting ----

TEST(Affinity, ProcessorsOfThisProcessOnly) {
  // Each bit of the two masks stands for one processor. The process's own mask must have as many
  // bits set as sched_getaffinity reports processors, must not be empty, and must lie within the
  // second mask.
  DWORD_PTR mine = 0, all = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &all));
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int expected = 0;
  // Only as many processors are counted as a DWORD_PTR has bits, since the mask cannot show more.
  for (int i = 0; i < int(sizeof(DWORD_PTR) * 8); ++i) expected += CPU_ISSET(i, &set) ? 1 : 0;
  EXPECT_EQ(__builtin_popcountll(mine), expected);
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(mine & ~all, 0u);
  // Each row breaks one thing: a missing output pointer gives ERROR_INVALID_PARAMETER, and a null
  // process handle gives ERROR_ACCESS_DENIED although both pointers are good.
  struct Case {
    HANDLE process;
    DWORD_PTR* mine;
    DWORD_PTR* all;
    DWORD error;
  } cases[] = {
      {GetCurrentProcess(), nullptr, &all, ERROR_INVALID_PARAMETER},
      {GetCurrentProcess(), &mine, nullptr, ERROR_INVALID_PARAMETER},
      {nullptr, &mine, &all, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(GetProcessAffinityMask(c.process, c.mine, c.all));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// Copies of this process's memory: whole ranges, a range that runs into a
// page that is not mapped (the bytes before it), and the refusals.
TEST(ReadMemory, CopiesThisProcesssBytes) {
  std::vector<BYTE> from(300000), to(300000, 0);
  // Without the i / 251 term the pattern would repeat every 256 bytes. With it, index 0 holds 0
  // and index 256 holds 1 (1792 + 1, cut to a byte), so a block copied from the wrong place shows
  // up.
  for (size_t i = 0; i < from.size(); ++i) from[i] = BYTE(i * 7 + i / 251);
  SIZE_T got = 1;
  // Starting 3 bytes in makes the source unaligned, and the 299997 bytes left span many pages.
  ASSERT_TRUE(ReadProcessMemory(GetCurrentProcess(), from.data() + 3, to.data(), from.size() - 3, &got));
  EXPECT_EQ(got, from.size() - 3);
  EXPECT_TRUE(std::equal(to.begin(), to.end() - 3, from.begin() + 3));
  // A read of no bytes succeeds even with both addresses null, and still writes the count: it goes
  // from 299997 to 0.
  EXPECT_TRUE(ReadProcessMemory(GetCurrentProcess(), nullptr, nullptr, 0, &got));
  EXPECT_EQ(got, 0u);

  const long page = sysconf(_SC_PAGESIZE);
  // Two neighbouring pages are mapped together and the second is then given back, so that the
  // address right after the first page is known to have been freed.
  auto* two = static_cast<BYTE*>(mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  std::memset(two, 0x5A, size_t(page));
  ASSERT_EQ(munmap(two + page, size_t(page)), 0);
  std::fill(to.begin(), to.end(), 0);
  // The range begins 100 bytes before the end of the mapped page and asks for 300. The 100
  // readable bytes must arrive and be counted even though the call as a whole fails with
  // ERROR_PARTIAL_COPY.
  EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), two + page - 100, to.data(), 300, &got));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PARTIAL_COPY));
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(std::count(to.begin(), to.begin() + 100, 0x5A), 100);
  munmap(two, size_t(page));

  EXPECT_FALSE(ReadProcessMemory(nullptr, from.data(), to.data(), 10, &got));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A null source, accepted above for zero bytes, is refused as soon as there is something to
  // copy.
  EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), nullptr, to.data(), 10, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Each row pairs a raw line with the arguments expected from it. In the row with "say ""hi""", the
// first quote opens, each doubled quote inside yields one literal quote, and the last one closes,
// leaving say "hi" as a single argument.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"prog", {"prog"}},
      {"  prog  a   b  ", {"prog", "a", "b"}},
      {"prog\ta\tb", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\X\\kvmsg.exe\" BRIMOLA NULL 21002 0 kv.dat",
       {"C:\\Program Files\\X\\kvmsg.exe", "BRIMOLA", "NULL", "21002", "0", "kv.dat"}},
      {"C:\\Program Files\\X\\kvmsg.exe a", {"C:\\Program", "Files\\X\\kvmsg.exe", "a"}},
      {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},  // backslashes in the program name are plain
      {"p \"two words\" last", {"p", "two words", "last"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\"quoted\\\"", {"p", "\"quoted\""}},        // \" is a literal quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},             // 2n backslashes + quote: n, quote acts
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},               // 2n+1: n and a literal quote
      {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},             // not before a quote: literal
      {"p \"trail\\\\\"", {"p", "trail\\"}},
      {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},    // "" inside quotes
      {"p \"\"", {"p", ""}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(kv::SplitCommandLine(c.line), c.args) << c.line;
  // A null line gives no elements at all, whereas the empty line in the table gives one empty
  // program name.
  EXPECT_TRUE(kv::SplitCommandLine(nullptr).empty());
}

// Only the round trip is checked, not the joined text itself. The hard cases are an empty
// argument, which vanishes unless quoted, and a blank together with a trailing backslash: the
// argument needs quotes, and the backslash must be doubled or it would turn the closing quote into
// a literal one.
TEST(CommandLine, JoinSplitsBackToTheSameArguments) {
  std::vector<Args> vectors = {
      {"C:\\Program Files\\X Y\\kvmsg.exe", "plain", "two words", "quote\"inside", "back\\slash", "trail\\",
       "trail space\\", "", "\\\"", "tab\there"},
      {"prog"},
  };
  for (const Args& args : vectors) EXPECT_EQ(kv::SplitCommandLine(kv::JoinCommandLine(args).c_str()), args);
}

// ---- Starting programs ----

class Programs : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so it must cope with what an earlier one left behind:
  // the mkdir results are ignored because the folders may exist already.
  void SetUp() override {
    // The child program, installed under a folder with blanks in its name.
    std::string folder = kv::MapPath("C:\\Program Files");
    mkdir(folder.c_str(), 0755);
    folder += "/X Y";
    mkdir(folder.c_str(), 0755);
    program_ = "C:\\Program Files\\X Y\\kvchild.exe";
    std::string native = folder + "/kvchild.exe";
    // symlink fails when the name is taken, so a link from an earlier run has to go first.
    unlink(native.c_str());
    ASSERT_EQ(symlink(KV_CHILD_PATH, native.c_str()), 0);
    // A document (not executable) and a folder.
    std::ofstream(kv::MapPath("C:\\readme.txt")) << "text";
    mkdir(kv::MapPath("C:\\work").c_str(), 0755);
  }

  // The child's report, by key (arguments in order under "arg").
  std::multimap<std::string, std::string> Report(DWORD pid) {
    // The name must match the one the child builds from its own pid. Read it only after the child
    // has ended, or the report may be incomplete; a missing file gives an empty map.
    std::ifstream in(kv::RootPath() + "/child-" + std::to_string(pid) + ".txt");
    std::multimap<std::string, std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      // Only the first '=' separates, so a value may contain more of them: "arg=a=b" is stored as
      // "a=b" under "arg".
      size_t eq = line.find('=');
      if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
  }
  static Args ArgsOf(const std::multimap<std::string, std::string>& report) {
    Args args;
    // A multimap keeps equal keys in the order they were inserted, so the arguments come back in
    // argv order with the program name first.
    auto range = report.equal_range("arg");
    for (auto it = range.first; it != range.second; ++it) args.push_back(it->second);
    return args;
  }

  // Starts a command line and waits for the child; returns its report.
  std::multimap<std::string, std::string> Run(const std::string& line, DWORD* exitCode,
                                              const char* directory = nullptr) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable command line, so it gets a copy and the caller's string
    // stays as it was.
    std::string copy = line;
    EXPECT_TRUE(CreateProcessA(nullptr, copy.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                               directory, &si, &pi))
        << GetLastError();
    // EXPECT_TRUE does not end the function. After a failed start the zeroed handle is still null,
    // so the caller gets an empty report and its exit code variable is left alone.
    if (!pi.hProcess) return {};
    // The child closes its report before it exits, so waiting here is what makes the Report call
    // below see the whole file.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, exitCode));
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Report(pi.dwProcessId);
  }

  // The child's Windows path, set by SetUp. It contains blanks, so the tests quote it wherever it
  // begins a command line.
  std::string program_;
};

TEST_F(Programs, QuotedProgramPathAndArgumentsReachTheChildExactly) {
  // A pipe without close-on-exec: it must not reach the child.
  int leak[2];
  ASSERT_EQ(pipe(leak), 0);
  // As the child should see it, quote\"inside becomes quote"inside, and the two backslashes before
  // the closing quote become one, giving trail\.
  std::string line = "\"" + program_ + "\" plain \"two words\" quote\\\"inside back\\slash \"trail\\\\\"";
  DWORD code = 0;
  auto report = Run(line, &code);
  // The pipe is closed only after Run, so both ends were open while the child was started; the
  // "fds" check below relies on this.
  close(leak[0]);
  close(leak[1]);
  Args expected = {program_, "plain", "two words", "quote\"inside", "back\\slash", "trail\\"};
  EXPECT_EQ(ArgsOf(report), expected);
  // The child returns 40 + argc - 1. Six elements including the program name give 45.
  EXPECT_EQ(code, 40u + 5u);
  auto one = [&](const char* key) { return report.count(key) ? report.find(key)->second : "<none>"; };
  EXPECT_EQ(one("cmdline"), line);
  EXPECT_EQ(one("root"), kv::RootPath());
  EXPECT_EQ(one("fds"), "0");
}

// Shell characters must arrive as plain text. Only blanks separate, so $(echo x) reaches the child
// as the two arguments "$(echo" and "x)".
TEST_F(Programs, NothingPassesThroughAShell) {
  DWORD code = 0;
  auto report = Run("\"" + program_ + "\" a;b $(echo x) `id` |c >out &", &code);
  Args expected = {program_, "a;b", "$(echo", "x)", "`id`", "|c", ">out", "&"};
  EXPECT_EQ(ArgsOf(report), expected);
  struct stat st;
  EXPECT_NE(stat(kv::MapPath("C:\\out").c_str(), &st), 0);
}

TEST_F(Programs, WorkingFolderAndApplicationName) {
  DWORD code = 0;
  auto report = Run("\"" + program_ + "\" x", &code, "C:\\work");
  // Stops the test when there is no report, because the next line dereferences what find returns.
  ASSERT_TRUE(report.count("cwd"));
  EXPECT_EQ(report.find("cwd")->second, kv::MapPath("C:\\work"));

  // With an application name, the command line only gives the arguments
  // (its first element is the child's argv[0]).
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  char line[] = "whatever one";
  // The program to start comes from the first parameter alone; "whatever" names no program and
  // merely shows up as argv[0].
  ASSERT_TRUE(CreateProcessA(program_.c_str(), line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 60000);
  EXPECT_EQ(ArgsOf(Report(pi.dwProcessId)), (Args{"whatever", "one"}));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Programs, RunningChildIsStillActiveUntilItEnds) {
  // The pid in the name keeps test processes running at the same time from sharing one mutex.
  std::string name = "kvtest-" + std::to_string(getpid()) + "-gate";
  // Created already owned by this thread, so the child blocks in its wait until the mutex is
  // released here.
  HANDLE gate = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(gate, nullptr);
  // The first round lets the child finish by itself, the second kills it while it waits. Both
  // rounds need the mutex to be held here when the child starts.
  for (bool kill_it : {false, true}) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = "\"" + program_ + "\" --wait-mutex " + name;
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30), WAIT_TIMEOUT);
    if (kill_it) {
      // The reported process id is used directly as the native pid.
      kill(static_cast<pid_t>(pi.dwProcessId), SIGKILL);
    } else {
      ReleaseMutex(gate);
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // A normal end gives 40 + 2 arguments = 42. An end by signal is reported as 128 plus the
    // signal number, 137 for SIGKILL.
    EXPECT_EQ(code, kill_it ? 128u + SIGKILL : 42u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // After the normal round the mutex has to be taken back, or the next child would not block. In
    // the kill round it was never released, so it is still held for the ReleaseMutex after the
    // loop.
    if (!kill_it) {
      ASSERT_EQ(WaitForSingleObject(gate, 60000), WAIT_OBJECT_0);
    }
  }
  ReleaseMutex(gate);
  CloseHandle(gate);
}

// Each line goes through both CreateProcessA and WinExec. The two columns differ for the text file
// because WinExec reports failure by a result below 32: ERROR_BAD_EXE_FORMAT is 193, so
// ERROR_BAD_FORMAT (11) stands in its place.
TEST_F(Programs, FailuresToStart) {
  struct Case {
    std::string line;
    DWORD error;   // CreateProcessA's last error
    UINT winExec;  // WinExec's result
  } cases[] = {
      // No guessing where an unquoted path with blanks ends.
      {"C:\\Program Files\\X Y\\kvchild.exe a", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {"C:\\missing.exe", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {"C:\\nofolder\\missing.exe", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"C:\\readme.txt", ERROR_BAD_EXE_FORMAT, ERROR_BAD_FORMAT},
      {"C:\\work", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      // No extension is added.
      {"\"C:\\Program Files\\X Y\\kvchild\"", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string copy = c.line;
    EXPECT_FALSE(CreateProcessA(nullptr, copy.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), c.error) << c.line;
    EXPECT_EQ(WinExec(c.line.c_str(), SW_SHOW), c.winExec) << c.line;
  }
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string line = "\"" + program_ + "\"";
  // The program itself is valid here; the refusal comes from the CREATE_SUSPENDED flag, and in the
  // next call from the missing working folder, which has an error code of its own.
  EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                              &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\nofolder", &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // The same command line does start without the flag and the folder, which shows that those
  // caused the two failures above.
  EXPECT_GT(WinExec(line.c_str(), SW_HIDE), 31u);
}

TEST_F(Programs, ShellExecuteRunsProgramsAndRefusesUnregisteredDocuments) {
  char found[MAX_PATH] = "x";
  // The returned handle is really a number: above 32 means success, and lower values are error
  // codes.
  EXPECT_GT(reinterpret_cast<INT_PTR>(FindExecutableA(program_.c_str(), nullptr, found)), 32);
  EXPECT_STREQ(found, program_.c_str());
  // A bare name is looked up in the given folder, and the answer is the full path.
  EXPECT_GT(reinterpret_cast<INT_PTR>(FindExecutableA("kvchild.exe", "C:\\Program Files\\X Y", found)), 32);
  EXPECT_STREQ(found, program_.c_str());
  // An existing file without a registered program gives SE_ERR_NOASSOC and empties the buffer,
  // which still held the program's path. A missing file gives SE_ERR_FNF, even though its
  // extension is not registered here either.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(FindExecutableA("C:\\readme.txt", nullptr, found)), SE_ERR_NOASSOC);
  EXPECT_STREQ(found, "");
  EXPECT_EQ(reinterpret_cast<INT_PTR>(FindExecutableA("C:\\none.htm", nullptr, found)), SE_ERR_FNF);

  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "C:\\readme.txt", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "C:\\none.exe", nullptr, nullptr, SW_SHOW)),
            SE_ERR_FNF);
  // A program can be opened but has no "print" command, so the verb is refused like a document
  // without an association.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "print", program_.c_str(), nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
  EXPECT_GT(reinterpret_cast<INT_PTR>(
                ShellExecuteA(nullptr, nullptr, program_.c_str(), "\"a b\" c", "C:\\work", SW_SHOWNORMAL)),
            32);
}

// A document opens with the program registered for its extension; its path
// is one argument whatever it holds.
TEST_F(Programs, DocumentsOpenWithTheirRegisteredProgram) {
  // Writes the unnamed default value of a key under HKEY_CLASSES_ROOT. The size includes the final
  // NUL, as REG_SZ data requires. A failed ASSERT in here leaves only the lambda, not the test.
  auto setDefault = [](const char* key, const std::string& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, key, &h), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(h);
  };
  // The look-up takes two steps: the extension's key names a class, and the class holds one
  // command line per verb under shell. "print" has no %1 on purpose, and "edit" is not registered
  // at all.
  setDefault(".kvdoc", "kvdocfile");
  setDefault("kvdocfile\\shell\\open\\command", "\"" + program_ + "\" --doc \"%1\"");
  setDefault("kvdocfile\\shell\\print\\command", "\"" + program_ + "\" --print");
  std::ofstream(kv::MapPath("C:\\work\\my file.kvdoc")) << "doc";
  // A quote in a file name is possible on the native file system. It would end the quoted "%1"
  // early if the path were pasted in unescaped.
  std::ofstream(kv::MapPath("C:\\work\\a\" b.kvdoc")) << "doc";

  char found[MAX_PATH] = "";
  EXPECT_GT(reinterpret_cast<INT_PTR>(FindExecutableA("C:\\work\\my file.kvdoc", nullptr, found)), 32);
  EXPECT_STREQ(found, program_.c_str());

  kv::ClearRecordedLaunches();
  kv::SetLaunchRecording(true);
  // The null verb uses the registered open command, and the relative name is resolved against
  // C:\work, so the recorded argument is the full path.
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "my file.kvdoc", nullptr, "C:\\work", SW_SHOW)),
            32);
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "C:\\work\\a\" b.kvdoc", nullptr, nullptr, SW_SHOW)),
            32);
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "print", "C:\\work\\my file.kvdoc", nullptr, nullptr, 0)),
            32);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "edit", "C:\\work\\my file.kvdoc", nullptr, nullptr, 0)),
            SE_ERR_NOASSOC);
  // Switching recording off keeps the records. It comes before the ASSERT below, which could
  // otherwise leave the test with the process-wide mode still on.
  kv::SetLaunchRecording(false);
  auto starts = kv::RecordedLaunches();
  // Four calls but three records: the refused "edit" leaves none.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].argv, (Args{program_, "--doc", "C:\\work\\my file.kvdoc"}));
  EXPECT_EQ(starts[0].currentDirectory, "C:\\work");
  EXPECT_EQ(starts[1].argv, (Args{program_, "--doc", "C:\\work\\a\" b.kvdoc"}));
  // The recorded line splits back into the same arguments, so the quote in the path was escaped
  // when the line was built.
  EXPECT_EQ(kv::SplitCommandLine(starts[1].commandLine.c_str()), starts[1].argv);
  EXPECT_EQ(starts[2].argv, (Args{program_, "--print", "C:\\work\\my file.kvdoc"}));  // no %1: last
  kv::ClearRecordedLaunches();
}

TEST_F(Programs, TestModeRecordsInsteadOfStarting) {
  // Records are process-wide, so anything left by another test would upset the count and the
  // indexes below.
  kv::ClearRecordedLaunches();
  kv::SetLaunchRecording(true);
  EXPECT_GT(WinExec("\"C:\\Program Files\\KV\\kvmsg.exe\" BRIMOLA NULL 21004 0 KV.DAT", SW_SHOWNORMAL), 31u);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  char line[] = "C:\\drv\\kvstamp.exe C:\\WINDOWS\\System32";
  ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi));
  // A timeout of 0 does not wait, so the handle has to be signalled already.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
  // Starts at 1 so that the 0 checked below must come from the call.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // ShellExecuteA looks at the file even while recording, so this start uses the installed child
  // and not an invented path.
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", program_.c_str(), "-x", nullptr, SW_SHOW)), 32);
  kv::SetLaunchRecording(false);

  auto starts = kv::RecordedLaunches();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].function, "WinExec");
  EXPECT_EQ(starts[0].commandLine, "\"C:\\Program Files\\KV\\kvmsg.exe\" BRIMOLA NULL 21004 0 KV.DAT");
  EXPECT_EQ(starts[0].argv, (Args{"C:\\Program Files\\KV\\kvmsg.exe", "BRIMOLA", "NULL", "21004", "0", "KV.DAT"}));
  EXPECT_EQ(starts[0].showWindow, SW_SHOWNORMAL);
  EXPECT_EQ(starts[0].nativeProgram, kv::MapPath("C:\\Program Files\\KV\\kvmsg.exe"));
  EXPECT_EQ(starts[1].function, "CreateProcessA");
  EXPECT_EQ(starts[1].program, "C:\\drv\\kvstamp.exe");
  EXPECT_EQ(starts[1].argv, (Args{"C:\\drv\\kvstamp.exe", "C:\\WINDOWS\\System32"}));
  EXPECT_EQ(starts[1].startupFlags, STARTF_USESHOWWINDOW);
  EXPECT_EQ(starts[1].showWindow, SW_HIDE);
  EXPECT_EQ(starts[2].function, "ShellExecuteA");
  // ShellExecuteA gets the program and its parameters separately; the recorded line is the one
  // built from them, with the path quoted because of its blanks.
  EXPECT_EQ(starts[2].commandLine, "\"" + program_ + "\" -x");
  EXPECT_EQ(starts[2].argv, (Args{program_, "-x"}));
  kv::ClearRecordedLaunches();
  EXPECT_TRUE(kv::RecordedLaunches().empty());
}

// A command line handed down from further up (not by the parent that
// started us) is not taken for ours.
TEST_F(Programs, AnInheritedCommandLineThatDoesNotFitIsIgnored) {
  // posix_spawn goes around the platform's own start functions, and this environment is all the
  // child gets. KV_ROOT has to be in it, or the child exits with 2 and writes no report.
  std::string root = "KV_ROOT=" + kv::RootPath();
  // Names another program and other arguments than the argv below, so it cannot be this child's
  // own line.
  std::string stale = "KV_COMMAND_LINE=other.exe /x";
  char* env[] = {root.data(), stale.data(), nullptr};
  std::string path = KV_CHILD_PATH, arg = "two words";
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, env), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  auto report = Report(static_cast<DWORD>(pid));
  ASSERT_TRUE(report.count("cmdline"));
  // The child falls back to a line joined from its real arguments, with "two words" in quotes.
  EXPECT_EQ(report.find("cmdline")->second, kv::JoinCommandLine({path, arg}));
}

TEST(CommandLineOfOurs, HostProgramsCanSetIt) {
  // Made from our own arguments first.
  std::string own = GetCommandLineA();
  EXPECT_NE(own.find("test_process"), std::string::npos);
  kv::SetCommandLine("kvprint.exe /job 1");
  EXPECT_STREQ(GetCommandLineA(), "kvprint.exe /job 1");
}

}  // namespace
