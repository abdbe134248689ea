// Helpers of the preview program's tests: a printer data file that names the
// preview window stand-in and a job control, the spooler side of a job's
// preview shared memory, and kvpview run as a process of its own.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "common/ppsm/ppsm.h"
#include "platform/files/kvpath.h"
#include "platform/testing/kvtest_modules.h"

extern char** environ;

namespace pvtest {

inline constexpr char kDataFile[] = "C:\\DRV\\kvprn.dat";

// Writes the data file and installs the window stand-in and `jobControl`.
inline void InstallPreview(const std::string& jobControl = "kvpvfakejc.so") {
  kv::test::InstallModule("kvpvwin.so", "C:\\DRV");
  kv::test::InstallModule(jobControl, "C:\\DRV");
  const char* section = "User Mode Printer Driver Information";
  const std::pair<const char*, std::string> keys[] = {
      {"PreviewUII", "kvpvwin.so"},      {"PreviewUI2I", "kvpvwin.so"},   {"PrePrnJobConI", jobControl},
      {"PrePrnUMRI", "kvdespl.so"},      {"PrePrnIMMDI", "kvrast.so"},    {"UIModuleI", "kvui.so"},
      {"UIRESModuleI", "kvuires.so"},    {"UIRES2ModuleI", "kvuires2.so"}, {"HelpFile", "kvhelp.hlp"},
      {"HelpFileS", "kvhelp2.hlp"},      {"WaterMarkDialog", "kvmark.so"}, {"WatFileI", "kvwater.wat"},
      {"LangIDI", "9"}};
  for (const auto& [key, value] : keys) WritePrivateProfileStringA(section, key, value.c_str(), kDataFile);
  WritePrivateProfileStringA("VersionInformation", "DriverName", "KV Preview Test", kDataFile);
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(kv::RootPath() + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream(kv::RootPath() + "/" + name) << text;
}
inline std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\n";
  return s;
}

// The spooler side of one job's preview shared memory.
class Spooler {
 public:
  explicit Spooler(const std::string& tag)
      : base_("KVTESTPV" + std::to_string(getpid()) + tag), ppsm_(base_.c_str(), TRUE) {}
  const std::string& base() const { return base_; }
  PPSMSharedMemory& ppsm() { return ppsm_; }
  void DrvData(LONG layout, LONG copies = 1) {
    SplDrvData d{};
    d.size = sizeof(d);
    d.copies = copies;
    d.layoutCode = layout;
    ppsm_.PPSMAddDrvData(&d);
  }
  void Page(const std::string& path, bool newBlock = false) {
    SplPageRecord r{};
    r.size = sizeof(r);
    r.newDrvData = newBlock;
    std::strncpy(r.path, path.c_str(), sizeof(r.path) - 1);
    ppsm_.PPSMAddLogicalPage(&r);
  }
  // A raw header word, as a hostile writer could set it.
  void SetHeaderWord(size_t offset, uint32_t value) {
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, base_.c_str());
    auto* w = static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, sizeof(PPSMHeader)));
    std::memcpy(w + offset, &value, 4);
    UnmapViewOfFile(w);
    CloseHandle(h);
  }
  // Waits (bounded) for the preview's answer.
  LONG WaitAnswer(int ms = 30000) {
    for (int i = 0; i < ms / 10; ++i) {
      LONG s = ppsm_.PPSMGetPreviewUIStatus();
      if (s == PPSM_UI_PRINT || s == PPSM_UI_CANCEL) return s;
      Sleep(10);
    }
    return 0;
  }

 private:
  std::string base_;
  PPSMSharedMemory ppsm_;
};

// kvpview as a process.
class Program {
 public:
  explicit Program(const std::string& arguments) {
    std::string path = kv::test::ModuleFolder() + "/kvpview.exe";
    std::string arg = arguments;
    std::vector<char*> argv{path.data(), arg.data(), nullptr};
    std::string root = "KV_ROOT=" + kv::RootPath();
    std::vector<char*> env{root.data()};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "KV_ROOT=", 8) != 0) env.push_back(*e);
    env.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
  }
  ~Program() { Kill(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return pid_ > 0; }
  // The exit status (a signal gives 128 + its number), -1 when it still runs
  // after `ms`.
  int Wait(int ms = 60000) {
    for (int i = 0; pid_ > 0 && i < ms / 5; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

inline std::string Arguments(const std::string& base, int flags = 2, int watermark = 0) {
  return base + "," + kDataFile + ",KV Preview Printer," + std::to_string(flags) + "," + std::to_string(watermark);
}

}  // namespace pvtest
