// Starting programs from argument vectors.
#include "platform/process/kvprocess.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/files/kvpath.h"
#include "platform/process/kvprocess_control.h"
#include "platform/registry/kvregistry.h"
#include "platform/sync/kvreaper.h"
#include "platform/sync/kvwaitable.h"

// Turns Windows-style requests to start a program into posix_spawn calls and reports the outcome
// in Windows terms. WinExec, CreateProcessA and ShellExecuteA each reduce their input to a
// LaunchRecord through MakeStart and pass it to Launch, which either records it or checks the
// paths and spawns the child. A started child goes to WatchChild, whose thread waits for it and
// finishes its process and thread objects. SplitCommandLine and JoinCommandLine must agree on
// quoting, because GetCommandLineA compares a split line with the real arguments. The recorder and
// the list of command lines are shared between threads, each under its own lock.
extern char** environ;

namespace kv {
namespace {

constexpr const char* kRootVariable = "KV_ROOT";
constexpr const char* kCommandLineVariable = "KV_COMMAND_LINE";

// State of test mode: while on is set, Launch stores each request here and reports success with
// pid 0 instead of starting anything.
struct Recorder {
  std::mutex lock;
  bool on = false;                  // guarded by lock
  std::vector<LaunchRecord> starts;  // guarded by lock
};

// The recorder is allocated once and not deleted, so code that still runs during process exit can
// use it.
Recorder& Records() {
  static Recorder* recorder = new Recorder;
  return *recorder;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The environment of a child: the given one (or ours), with our root and
// the child's command line.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>* given, const std::string& commandLine) {
  std::vector<std::string> env;
  // Drops entries that already set one of our two variables, so the values appended below are the
  // sole ones. The name is matched together with its "=", so KV_ROOTS=x is kept while KV_ROOT=x is
  // not.
  auto keep = [](const std::string& entry) {
    return entry.rfind(std::string(kRootVariable) + "=", 0) != 0 &&
           entry.rfind(std::string(kCommandLineVariable) + "=", 0) != 0;
  };
  if (given) {
    for (const auto& e : *given)
      if (keep(e)) env.push_back(e);
  } else {
    for (char** e = environ; *e; ++e)
      if (keep(*e)) env.emplace_back(*e);
  }
  env.push_back(std::string(kRootVariable) + "=" + RootPath());
  env.push_back(std::string(kCommandLineVariable) + "=" + commandLine);
  return env;
}

// Maps both the errno left by stat and the code returned by posix_spawn. The callers translate the
// result again into their own return values, so a new code here needs a look at their switches.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// Why a native path cannot be started as a program, or 0.
DWORD CheckProgram(const std::string& native) {
  struct stat st;
  if (stat(native.c_str(), &st) != 0) {
    if (errno != ENOENT) return ErrorFromErrno(errno);
    // ENOENT covers a missing file and a missing folder alike. Looking up the parent tells them
    // apart: for /a/b/c, if /a/b does not exist the result is ERROR_PATH_NOT_FOUND, otherwise
    // ERROR_FILE_NOT_FOUND.
    size_t slash = native.rfind('/');
    struct stat dir;
    if (slash != std::string::npos && stat(native.substr(0, slash).c_str(), &dir) != 0) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // Classify depends on this code: a file that exists but has no execute permission is taken for a
  // document.
  if (!S_ISREG(st.st_mode) || access(native.c_str(), X_OK) != 0) return ERROR_BAD_EXE_FORMAT;
  return 0;
}

// Reaps a child and signals its objects when it ends.
struct ChildWatch {
  pid_t pid;
  // Shared with the handle table, so the objects outlive the caller's handles until the child has
  // been reaped.
  std::shared_ptr<EndingObject> process;
  std::shared_ptr<EndingObject> thread;
};

// Blocks until the child ends, then publishes its exit code through both objects. An exit status
// of 3 gives 3, an end by signal 9 gives 128 + 9 = 137, and a failed waitpid leaves 0.
void AwaitChild(std::unique_ptr<ChildWatch> watch) {
  int status = 0;
  DWORD code = 0;
  pid_t r;
  do {
    // A signal handled by this thread can interrupt the wait, which must then be repeated or the
    // child would stay a zombie.
    r = waitpid(watch->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == watch->pid) {
    if (WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) code = 128u + static_cast<DWORD>(WTERMSIG(status));
  }
  // Both objects are finished even when waitpid failed, since anyone waiting on their handles
  // would otherwise hang.
  watch->process->Finish(code);
  watch->thread->Finish(code);
}

void* WatchChildMain(void* arg) {
  // Takes back ownership of the pointer that WatchChild passed as void*, so the watch is freed
  // before the thread retires.
  AwaitChild(std::unique_ptr<ChildWatch>(static_cast<ChildWatch*>(arg)));
  RetireThisThread();
  return nullptr;
}

// Takes over the reaping of a child. Call it once per started pid, because a second waitpid on the
// same child would fail or hit a reused id.
void WatchChild(pid_t pid, std::shared_ptr<EndingObject> process, std::shared_ptr<EndingObject> thread) {
  auto* watch = new ChildWatch{pid, std::move(process), std::move(thread)};
  // Once the thread has started it owns the watch, which must not be touched here any more. If it
  // cannot start, ownership stays here and the call blocks until the child ends.
  if (StartReapedThread(nullptr, WatchChildMain, watch) != 0) {
    // No watcher: wait for the child here rather than leave it unreaped.
    AwaitChild(std::unique_ptr<ChildWatch>(watch));
  }
}

// Starts (or, in test mode, records) one program. On success *pid is the
// child's id (0 in test mode). Returns 0 or a Windows error code.
DWORD Launch(const LaunchRecord& start, const std::vector<std::string>* environment, pid_t* pid) {
  *pid = 0;
  {
    // Test mode comes before every check, so a recorded launch succeeds even when the program does
    // not exist. The lock is released at the end of this block and is not held while a child is
    // started.
    Recorder& recorder = Records();
    std::lock_guard<std::mutex> lock(recorder.lock);
    if (recorder.on) {
      recorder.starts.push_back(start);
      return 0;
    }
  }
  if (start.program.empty()) return ERROR_FILE_NOT_FOUND;
  // Checking first gives precise Windows codes, such as a missing folder as opposed to a missing
  // file, which the single errno from posix_spawn could not tell.
  if (DWORD error = CheckProgram(start.nativeProgram)) return error;
  std::string nativeDirectory;
  if (!start.currentDirectory.empty()) {
    // The folder is checked here because a failed change of directory in the child would come back
    // as an errno that looks like a problem with the program.
    nativeDirectory = MapPath(start.currentDirectory.c_str());
    struct stat st;
    if (stat(nativeDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
  }

  // posix_spawn wants arrays of char* ended by a null. The pointers lead into args and env, so
  // neither vector may be changed between filling the arrays and the spawn.
  std::vector<std::string> args = start.argv;
  if (args.empty()) args.push_back(start.program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(environment, start.commandLine);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard input, output and error reach the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The change of folder happens in the child; doing it here would move the working folder of
  // every thread in this process.
  if (!nativeDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, nativeDirectory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A child inherits blocked and ignored signals. Starting with an empty mask and default actions
  // keeps settings of this process or of the calling thread from reaching the program.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and the default set have no effect unless their flags are set here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The plain posix_spawn takes the path as it stands, where posix_spawnp would search PATH. It
  // returns the error number directly instead of setting errno.
  int rc = posix_spawn(pid, start.nativeProgram.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *pid = 0;
    return ErrorFromErrno(rc);
  }
  return 0;
}

LaunchRecord MakeStart(const char* function, const std::string& commandLine, const std::string& program,
                       std::vector<std::string> argv) {
  // The Windows path is kept for the record, and the mapped one is what gets started. An empty
  // program stays empty in both, so that Launch can refuse it.
  LaunchRecord start;
  start.function = function;
  start.commandLine = commandLine;
  start.program = program;
  start.nativeProgram = program.empty() ? std::string() : MapPath(program.c_str());
  start.argv = std::move(argv);
  return start;
}

// Handles for a started child (or a finished stand-in in test mode).
bool MakeHandles(pid_t pid, HANDLE* process, HANDLE* thread) {
  // Both objects carry the pid, as a started child has no separate thread id here.
  auto p = MakeEndingObject(ObjectKind::Process, static_cast<DWORD>(pid));
  auto t = MakeEndingObject(ObjectKind::Thread, static_cast<DWORD>(pid));
  // Pid 0 means the launch was just recorded. The objects are finished at once with code 0, so a
  // caller that waits on them returns immediately.
  if (pid == 0) {
    p->Finish(0);
    t->Finish(0);
  } else {
    // The watcher is set up before the handles are made, so the child is reaped even if
    // InsertHandle fails.
    WatchChild(pid, p, t);
  }
  *process = InsertHandle(p);
  *thread = InsertHandle(t);
  // The caller gets both handles or neither: when one could not be made, the other is closed
  // again.
  if (!*process || !*thread) {
    if (*process) CloseKernelHandle(*process);
    if (*thread) CloseKernelHandle(*thread);
    return false;
  }
  return true;
}

// A file named by ShellExecuteA or FindExecutableA, relative to lpDirectory
// when it is not absolute.
std::string ShellPath(const char* file, const char* directory) {
  std::string path = file;
  // A drive letter or a leading slash of either kind counts as absolute, so the folder is ignored
  // for C:\a.txt and \a.txt alike.
  bool absolute = (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
  if (!absolute && directory && *directory) {
    std::string dir = directory;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    path = dir + path;
  }
  return path;
}

enum class ShellKind { Missing, MissingFolder, Program, Document };

// Sorts a path by what CheckProgram says about it. Every error other than the two for missing
// things ends as Document, which includes a folder, so the registry lookup then decides whether it
// can be opened.
ShellKind Classify(const std::string& winPath) {
  std::string native = MapPath(winPath.c_str());
  DWORD error = CheckProgram(native);
  if (error == 0) return ShellKind::Program;
  if (error == ERROR_FILE_NOT_FOUND) return ShellKind::Missing;
  if (error == ERROR_PATH_NOT_FOUND) return ShellKind::MissingFolder;
  return ShellKind::Document;
}

// The default value of a key under HKEY_CLASSES_ROOT, "" when missing.
std::string ClassValue(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return {};
  char buf[2048];
  // One byte of the buffer is held back for the zero written below, because registry data need not
  // end with one.
  DWORD type = 0, size = sizeof buf - 1;
  LSTATUS rc = RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  // A value of another type counts as missing. The text of a REG_EXPAND_SZ value is returned
  // unexpanded.
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  buf[size] = 0;
  return buf;
}

// The argument vector that opens a document with the verb, from the
// program registered for its extension (HKEY_CLASSES_ROOT\.ext names a
// class, whose shell\<verb>\command holds the command line). The
// registered line is split first and the document's path put into the
// elements that ask for it (%1, %L), so that the path is always exactly one
// argument; without either it comes last. Empty when nothing is registered.
std::vector<std::string> DocumentCommand(const std::string& winPath, const std::string& verb) {
  std::string full = FullWindowsPath(winPath.c_str());
  size_t name = full.find_last_of("\\/");
  size_t dot = full.rfind('.');
  // A dot before the last separator belongs to a folder name: C:\v1.2\readme has no extension and
  // so no program.
  if (dot == std::string::npos || (name != std::string::npos && dot < name)) return {};
  // The lookup key keeps its dot, as in .txt, and the class name found there leads to the command.
  std::string cls = ClassValue(full.substr(dot));
  if (cls.empty()) return {};
  std::string line = ClassValue(cls + "\\shell\\" + verb + "\\command");
  if (line.empty()) return {};
  // Splitting before substitution keeps a path with blanks whole. For the line view.exe /p %1 and
  // the document C:\my file.txt the result is view.exe, /p and C:\my file.txt, three elements in
  // all.
  std::vector<std::string> args = SplitCommandLine(line.c_str());
  bool placed = false;
  for (auto& arg : args) {
    std::string out;
    for (size_t i = 0; i < arg.size(); ++i) {
      // Handles the placeholders in one pass, so a percent sign inside the inserted path is not
      // read again. %% gives a single percent sign, and an unknown pair such as %2 or a percent
      // sign at the end stays as written.
      if (arg[i] == '%' && i + 1 < arg.size()) {
        char c = arg[i + 1];
        if (c == '1' || c == 'L' || c == 'l') {
          out += full;
          placed = true;
          ++i;
          continue;
        }
        if (c == '*') {  // further parameters: none
          ++i;
          continue;
        }
        if (c == '%') {
          out += '%';
          ++i;
          continue;
        }
      }
      out += arg[i];
    }
    arg = out;
  }
  if (!placed) args.push_back(full);
  // An empty first element means the registered line names no program, which callers treat like no
  // registration.
  if (args.empty() || args[0].empty()) return {};
  return args;
}

// The shell functions return their status as a handle value, where 32 or below means failure.
HINSTANCE ShellResult(int code) { return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(code)); }

struct CommandLineState {
  std::mutex lock;
  // Holds pointers so that growth of the vector does not move a string whose characters
  // GetCommandLineA has already handed out. For the same reason lines are added but not changed or
  // freed.
  std::vector<std::string*> lines;  // every line handed out stays valid
};

CommandLineState& CommandLines() {
  static CommandLineState* state = new CommandLineState;
  return *state;
}

// The kernel gives the arguments one after another, each ended by a zero. Empty arguments are
// kept: a, zero, zero, b, zero yields a, an empty string and b.
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\0', at);
    // Covers a last argument without its closing zero; at then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

}  // namespace

// Splits by the Windows rules, with separate treatment for the program name. Null gives an empty
// vector, but any other input gives at least one element, even if that is an empty string, and
// CreateProcessA relies on this when it takes argv[0].
std::vector<std::string> SplitCommandLine(const char* commandLine) {
  std::vector<std::string> out;
  if (!commandLine) return out;
  const char* p = commandLine;
  while (IsBlank(*p)) ++p;
  std::string program;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') program += *p++;
    if (*p == '"') ++p;
  } else {
    while (*p && !IsBlank(*p)) program += *p++;
  }
  out.push_back(program);
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    std::string arg;
    // Quotes switch this on and off within one argument, so a" "b is a single argument of three
    // characters.
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
      if (*p == '\\') {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        // Backslashes are special just before a quote, where each pair gives one. Three and a
        // quote give one backslash and a literal quote; four and a quote give two backslashes, and
        // the quote is left for the next turn, where it opens or closes quoting.
        if (p[n] == '"') {
          arg.append(n / 2, '\\');
          p += n;
          if (n % 2) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(n, '\\');
          p += n;
        }
      } else if (*p == '"') {
        // Two quotes in a row inside a quoted part stand for one literal quote, and the quoted
        // part goes on.
        if (quoted && p[1] == '"') {
          arg += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        arg += *p++;
      }
    }
    out.push_back(arg);
  }
  return out;
}

// Builds a line that SplitCommandLine takes apart into the same arguments, provided the program
// name holds no quote. Change the quoting in both functions together.
std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i) line += ' ';
    // An empty argument needs quotes or it would vanish when split. Backslashes alone do not call
    // for quoting, as they are literal when no quote follows.
    bool plain = !a.empty() && a.find_first_of(" \t\"") == std::string::npos;
    if (i == 0) {
      // The program name cannot hold a quote; it is quoted when it has blanks.
      line += plain ? a : "\"" + a + "\"";
      continue;
    }
    if (plain) {
      line += a;
      continue;
    }
    line += '"';
    // Counts the backslashes held back until the next character shows whether they must be
    // doubled.
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Doubles the waiting backslashes and adds one to escape the quote itself: one backslash
        // and a quote are written as three backslashes and a quote.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

// The newest line is the one GetCommandLineA returns, and pointers it gave out earlier stay valid.
// A line set before the first such call also keeps it from working one out by itself.
void SetCommandLine(const std::string& commandLine) {
  CommandLineState& state = CommandLines();
  std::lock_guard<std::mutex> lock(state.lock);
  state.lines.push_back(new std::string(commandLine));
}

void SetLaunchRecording(bool on) {
  Recorder& recorder = Records();
  std::lock_guard<std::mutex> lock(recorder.lock);
  // Switching the mode does not clear the list; ClearRecordedLaunches does that.
  recorder.on = on;
}

std::vector<LaunchRecord> RecordedLaunches() {
  Recorder& recorder = Records();
  std::lock_guard<std::mutex> lock(recorder.lock);
  // Returns a copy made under the lock, so the caller can read it while other threads go on
  // starting programs.
  return recorder.starts;
}

void ClearRecordedLaunches() {
  Recorder& recorder = Records();
  std::lock_guard<std::mutex> lock(recorder.lock);
  recorder.starts.clear();
}

}  // namespace kv

using namespace kv;

KVAPI UINT WINAPI WinExec(LPCSTR lpCmdLine, UINT uCmdShow) {
  if (!lpCmdLine) return ERROR_FILE_NOT_FOUND;
  std::vector<std::string> argv = SplitCommandLine(lpCmdLine);
  std::string program = argv.empty() ? std::string() : argv[0];
  LaunchRecord start = MakeStart("WinExec", lpCmdLine, program, argv);
  start.startupFlags = STARTF_USESHOWWINDOW;
  start.showWindow = static_cast<WORD>(uCmdShow);
  pid_t pid = 0;
  DWORD error = Launch(start, nullptr, &pid);
  if (error == 0) {
    // Pid 0 comes from test mode, where there is no child to watch.
    if (pid != 0) {
      // Nobody waits for it, but it is reaped when it ends.
      WatchChild(pid, MakeEndingObject(ObjectKind::Process, DWORD(pid)), MakeEndingObject(ObjectKind::Thread, DWORD(pid)));
    }
    return 33;
  }
  // WinExec reports failure as 31 or below, with 0 for lack of memory. The codes passed through
  // unchanged fit that range, and ERROR_DIRECTORY, which would not, cannot occur because no folder
  // is set here.
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY: return 0;
    case ERROR_BAD_EXE_FORMAT: return ERROR_BAD_FORMAT;
    default: return error;
  }
}

KVAPI BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                                 LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                 LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation) {
  if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwCreationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string commandLine = lpCommandLine ? lpCommandLine : "";
  std::vector<std::string> argv = SplitCommandLine(commandLine.c_str());
  std::string program;
  if (lpApplicationName) {
    // The application name decides what is started, while the child's argument vector still comes
    // from the command line, so its first element may differ from the program.
    program = lpApplicationName;
    // Without a command line the name becomes the only argument, and JoinCommandLine quotes it if
    // it has blanks.
    if (commandLine.empty()) {
      argv = {program};
      commandLine = JoinCommandLine(argv);
    }
  } else {
    program = argv[0];
  }
  LaunchRecord start = MakeStart("CreateProcessA", commandLine, program, argv);
  start.currentDirectory = lpCurrentDirectory ? lpCurrentDirectory : "";
  start.startupFlags = lpStartupInfo->dwFlags;
  start.showWindow = lpStartupInfo->wShowWindow;

  std::vector<std::string> environment;
  // A null block lets the child inherit our environment. A block that is present but empty gives
  // it nothing except the two variables that ChildEnvironment adds.
  if (lpEnvironment) {
    // A block of "name=value" strings, each ended by a zero, the block by
    // another zero.
    for (const char* e = static_cast<const char*>(lpEnvironment); *e; e += std::strlen(e) + 1)
      environment.emplace_back(e);
  }
  pid_t pid = 0;
  DWORD error = Launch(start, lpEnvironment ? &environment : nullptr, &pid);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  HANDLE process = nullptr, thread = nullptr;
  // From here the child is already running, or only recorded when pid is 0; MakeHandles covers
  // both cases.
  if (!MakeHandles(pid, &process, &thread)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  lpProcessInformation->hProcess = process;
  lpProcessInformation->hThread = thread;
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

KVAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The value -1 is the pseudo handle for the current process, which is running by definition and
  // has no entry to look up.
  if (hProcess == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1))) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto process = LookupHandleAs<EndingObject>(hProcess, ObjectKind::Process);
  if (!process) return FALSE;
  *lpExitCode = process->ExitCode();
  return TRUE;
}

KVAPI DWORD WINAPI GetProcessId(HANDLE Process) {
  if (Process == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1))) return static_cast<DWORD>(getpid());
  auto process = LookupHandleAs<EndingObject>(Process, ObjectKind::Process);
  return process ? process->id : 0;
}

KVAPI BOOL WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress, LPVOID lpBuffer, SIZE_T nSize,
                                    SIZE_T* lpNumberOfBytesRead) {
  // Cleared first, so the early failures below report zero bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (hProcess != reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (nSize > 0 && (!lpBaseAddress || !lpBuffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const pid_t self = getpid();
  SIZE_T done = 0;
  // One call may copy fewer bytes than asked, so each turn continues at done. When an address
  // cannot be read the system reports EFAULT instead of raising a fault in this thread, and the
  // bytes copied so far are reported.
  while (done < nSize) {
    iovec local{static_cast<char*>(lpBuffer) + done, nSize - done};
    iovec remote{const_cast<char*>(static_cast<const char*>(lpBaseAddress)) + done, nSize - done};
    const ssize_t n = process_vm_readv(self, &local, 1, &remote, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      SetLastError(n == 0 || errno == EFAULT ? ERROR_PARTIAL_COPY : ERROR_ACCESS_DENIED);
      return FALSE;
    }
    done += SIZE_T(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

KVAPI BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, DWORD_PTR* lpProcessAffinityMask,
                                         DWORD_PTR* lpSystemAffinityMask) {
  if (!lpProcessAffinityMask || !lpSystemAffinityMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hProcess != reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr int kBits = static_cast<int>(sizeof(DWORD_PTR) * 8);
  DWORD_PTR mine = 0, all = 0;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // Processors beyond the width of the mask are left out, since a shift by 64 or more would be
  // undefined.
  for (int i = 0; i < kBits; ++i) {
    if (CPU_ISSET(i, &set)) mine |= DWORD_PTR{1} << i;
    // Assumes online processors are numbered from 0: four of them give 0xF. Numbers can have gaps,
    // so the process's own bits are merged in below to keep its mask within the system mask.
    if (i < online) all |= DWORD_PTR{1} << i;
  }
  *lpProcessAffinityMask = mine;
  *lpSystemAffinityMask = all | mine;
  return TRUE;
}

KVAPI HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                     LPCSTR lpDirectory, INT nShowCmd) {
  if (!lpFile || !*lpFile) return ShellResult(SE_ERR_FNF);
  std::string verb = lpOperation && *lpOperation ? lpOperation : "open";
  std::string path = ShellPath(lpFile, lpDirectory);
  std::vector<std::string> argv;
  switch (Classify(path)) {
    case ShellKind::Missing: return ShellResult(SE_ERR_FNF);
    case ShellKind::MissingFolder: return ShellResult(SE_ERR_PNF);
    case ShellKind::Document:
      argv = DocumentCommand(path, verb);
      if (argv.empty()) return ShellResult(SE_ERR_NOASSOC);
      break;
    case ShellKind::Program:
      // A program has no registered verbs here, so anything but open, in either case of letters,
      // has no association.
      if (!EqualsNoCase(verb, "open")) return ShellResult(SE_ERR_NOASSOC);
      argv = {path};
      if (lpParameters && *lpParameters) {
        // The placeholder x takes the part of the program name, which is split by other rules, so
        // that the parameters are all read as arguments. It is skipped when they are appended.
        std::vector<std::string> more = SplitCommandLine((std::string("x ") + lpParameters).c_str());
        argv.insert(argv.end(), more.begin() + 1, more.end());
      }
      break;
  }
  std::string commandLine = JoinCommandLine(argv);
  // For a document argv[0] is the registered program and the document is among the arguments; for
  // a program it is the path itself.
  LaunchRecord start = MakeStart("ShellExecuteA", commandLine, argv[0], argv);
  start.currentDirectory = lpDirectory ? lpDirectory : "";
  start.startupFlags = STARTF_USESHOWWINDOW;
  start.showWindow = static_cast<WORD>(nShowCmd);
  pid_t pid = 0;
  DWORD error = Launch(start, nullptr, &pid);
  if (error == 0) {
    if (pid != 0)
      WatchChild(pid, MakeEndingObject(ObjectKind::Process, DWORD(pid)), MakeEndingObject(ObjectKind::Thread, DWORD(pid)));
    return ShellResult(42);
  }
  // Launch can still fail after Classify succeeded, for example when the registered program is
  // missing, so its codes are mapped here as well.
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return ShellResult(SE_ERR_FNF);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return ShellResult(SE_ERR_PNF);
    case ERROR_ACCESS_DENIED: return ShellResult(SE_ERR_ACCESSDENIED);
    case ERROR_NOT_ENOUGH_MEMORY: return ShellResult(SE_ERR_OOM);
    default: return ShellResult(ERROR_BAD_FORMAT);
  }
}

KVAPI HINSTANCE WINAPI FindExecutableA(LPCSTR lpFile, LPCSTR lpDirectory, LPSTR lpResult) {
  if (!lpResult) return ShellResult(SE_ERR_OOM);
  // The result starts out empty, so a caller that ignores a failure code reads an empty string.
  lpResult[0] = '\0';
  if (!lpFile || !*lpFile) return ShellResult(SE_ERR_FNF);
  std::string path = ShellPath(lpFile, lpDirectory);
  switch (Classify(path)) {
    case ShellKind::Missing: return ShellResult(SE_ERR_FNF);
    case ShellKind::MissingFolder: return ShellResult(SE_ERR_PNF);
    case ShellKind::Document: {
      std::vector<std::string> argv = DocumentCommand(path, "open");
      if (argv.empty()) return ShellResult(SE_ERR_NOASSOC);
      path = argv[0];
      break;
    }
    case ShellKind::Program: break;
  }
  std::string full = FullWindowsPath(path.c_str());
  // The buffer holds MAX_PATH bytes including the closing zero, so the path itself must be shorter
  // than that.
  if (full.size() >= MAX_PATH) return ShellResult(SE_ERR_OOM);
  std::memcpy(lpResult, full.c_str(), full.size() + 1);
  return ShellResult(42);
}

KVAPI LPSTR WINAPI GetCommandLineA(void) {
  CommandLineState& state = CommandLines();
  std::lock_guard<std::mutex> lock(state.lock);
  // The line is worked out at the first call and kept, so later calls return the same pointer
  // until SetCommandLine adds a newer line.
  if (state.lines.empty()) {
    // The line our parent gave is ours only when it splits into the
    // arguments we were really started with (it may have been inherited
    // from further up).
    std::vector<std::string> args = OwnArguments();
    const char* given = std::getenv(kCommandLineVariable);
    if (given && SplitCommandLine(given) == args) {
      state.lines.push_back(new std::string(given));
    } else {
      state.lines.push_back(new std::string(JoinCommandLine(args)));
    }
  }
  return state.lines.back()->data();
}
