// Windows path mapping onto the root folder.
#include "platform/files/kvpath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kv {
namespace {

// Translates Windows paths to native paths under a root folder and back. Parse splits a path into
// a drive and clean components; MapPath walks those down from the root, FullWindowsPath joins them
// with backslashes, and UnmapPath works back from a native path. The root and the current
// directory are process-wide and set up on first use by RootLocked. The mutex is not recursive, so
// code that holds it must call RootLocked, never RootPath or CurrentDirectory.
std::mutex g_mutex;
std::string g_root;        // guarded by g_mutex
std::string g_currentDir;  // guarded by g_mutex

// Makes each level in turn: "/r/c/Windows" creates "/r", "/r/c" and "/r/c/Windows". The results of
// mkdir are ignored, since levels that already exist fail harmlessly.
void MakeDirs(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
    }
    if (i < path.size()) partial.push_back(path[i]);
  }
}

void CreateUsualFolders(const std::string& root) {
  static const char* const kFolders[] = {
      "c/Windows", "c/Windows/System32", "c/Windows/Temp", "c/Program Files",
  };
  for (const char* folder : kFolders) MakeDirs(root + "/" + folder);
}

// The caller holds g_mutex. An empty g_root means not chosen yet, so KV_ROOT is read once and
// later changes to it have no effect.
std::string RootLocked() {
  if (g_root.empty()) {
    const char* env = std::getenv("KV_ROOT");
    std::string root = (env && *env) ? env : "/tmp/kvroot-" + std::to_string(::getuid());
    // A relative root is tied to the working directory of this moment, so that a later chdir does
    // not move it.
    if (root[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    g_root = root;
    CreateUsualFolders(g_root);
  }
  if (g_currentDir.empty()) g_currentDir = "C:\\";
  return g_root;
}

// Splits the path after its drive into components, resolving `.` and `..`.
void AppendComponents(std::vector<std::string>& out, const std::string& rest) {
  std::string part;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
      // At the top of the drive there is nothing to pop, so `a\..\..\b` gives just `b`. The list
      // may already hold the current directory, which `..` can climb out of.
      if (part == "..") {
        if (!out.empty()) out.pop_back();
      } else if (!part.empty() && part != ".") {
        out.push_back(part);
      }
      part.clear();
    } else {
      part.push_back(rest[i]);
    }
  }
}

struct ParsedPath {
  std::string drive;  // "C" or "UNC"
  std::vector<std::string> parts;
};

// With the current directory `C:\Temp`: `D:x` gives D and [x], `C:x` and `x` give C and [Temp, x],
// `\x` gives C and [x], and `\\s\x` gives UNC and [s, x]. Null counts as an empty path, which is
// the current directory.
ParsedPath Parse(const char* winPath, const std::string& currentDir) {
  std::string path = winPath ? winPath : "";
  ParsedPath parsed;
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    parsed.drive = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    std::string rest = path.substr(2);
    if (rest.empty() || !isSep(rest[0])) {
      // Drive-relative: relative to the current directory when it is on that drive.
      if (!currentDir.empty() && std::toupper(static_cast<unsigned char>(currentDir[0])) == parsed.drive[0])
        AppendComponents(parsed.parts, currentDir.substr(2));
    }
    AppendComponents(parsed.parts, rest);
  } else if (path.size() >= 2 && isSep(path[0]) && isSep(path[1])) {
    parsed.drive = "UNC";
    AppendComponents(parsed.parts, path.substr(2));
  } else if (!path.empty() && isSep(path[0])) {
    parsed.drive = currentDir.empty() ? "C" : currentDir.substr(0, 1);
    AppendComponents(parsed.parts, path);
  } else {
    parsed.drive = currentDir.empty() ? "C" : currentDir.substr(0, 1);
    if (currentDir.size() > 2) AppendComponents(parsed.parts, currentDir.substr(2));
    AppendComponents(parsed.parts, path);
  }
  return parsed;
}

// Finds `name` in `dir` whatever its case; returns it as written when absent.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  struct stat st;
  std::string exact = dir + "/" + name;
  // An exact match wins before the folder is scanned, which settles the choice when two names
  // differ only in case.
  if (::lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (struct dirent* e = ::readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string RootPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return RootLocked();
}

void SetRoot(const std::string& nativeRoot) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_root = nativeRoot;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
  // Done under the lock, so no other thread gets the new root before its folders have been
  // attempted.
  CreateUsualFolders(g_root);
  g_currentDir = "C:\\";
}

std::string FullWindowsPath(const char* winPath) {
  std::string currentDir = CurrentDirectory();
  ParsedPath parsed = Parse(winPath, currentDir);
  // Each part adds its own leading backslash, so one here makes the `\\` of a UNC path.
  std::string out = parsed.drive == "UNC" ? "\\" : parsed.drive + ":";
  if (parsed.parts.empty()) return out + "\\";
  for (const std::string& part : parsed.parts) out += "\\" + part;
  return out;
}

std::string MapPath(const char* winPath) {
  std::string root = RootPath();
  ParsedPath parsed = Parse(winPath, CurrentDirectory());
  std::string native = root + "/" + (parsed.drive == "UNC" ? std::string("unc") : std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(parsed.drive[0])))));
  // Each lookup uses the folder as it is spelled on disk, so the parts must be resolved from left
  // to right: `c:\WINDOWS\new.txt` becomes `<root>/c/Windows/new.txt`.
  for (const std::string& part : parsed.parts) native += "/" + MatchComponent(native, part);
  return native;
}

std::string UnmapPath(const std::string& nativePath) {
  std::string root = RootPath();
  // The slash is part of the comparison, so with the root `/r` the path `/r2/c` counts as outside.
  if (nativePath.compare(0, root.size() + 1, root + "/") != 0) return std::string();
  std::string rest = nativePath.substr(root.size() + 1);
  size_t slash = rest.find('/');
  std::string drive = rest.substr(0, slash);
  std::string tail = slash == std::string::npos ? std::string() : rest.substr(slash);
  std::string out;
  if (drive == "unc") {
    out = "\\";
  } else if (drive.size() == 1 && std::isalpha(static_cast<unsigned char>(drive[0]))) {
    out = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])))) + ":";
  } else {
    return std::string();
  }
  for (char c : tail) out.push_back(c == '/' ? '\\' : c);
  // A bare `C:` would be read as drive-relative, so the drive root gets its backslash.
  if (out.size() == 2) out += "\\";
  return out;
}

std::string CurrentDirectory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  RootLocked();
  return g_currentDir;
}

// Stores the path unchecked. Parse drops the first two characters as the drive, so callers pass a
// full path, as SetCurrentDirectoryA does.
void SetCurrentDirectoryPath(const std::string& fullWinPath) {
  std::lock_guard<std::mutex> lock(g_mutex);
  RootLocked();
  g_currentDir = fullWinPath;
}

}  // namespace kv
