// The job module and the halftone engine start no threads: a photograph
// printed on photo media with enhancement, the process on one processor
// and on all of them, and every thread the platform starts (this program
// puts its own CreateThread before the platform's) is counted by the
// module that asked for it and the module of its start routine.
#include <dlfcn.h>
#include <sched.h>
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "host/kvprint/kvprint.h"
#include "tests/whole_jobs/wholejob.h"

namespace {

std::mutex g_mu;
std::map<std::string, int> g_started;  // "caller -> start routine" modules: threads

std::string ModuleOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return "?";
  const std::string path = info.dli_fname;
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool JobOrTone(const std::string& module) {
  return module.rfind("kvjob", 0) == 0 || module.rfind("kvtone", 0) == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HANDLE WINAPI CreateThread(
    LPSECURITY_ATTRIBUTES attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
    LPDWORD id) {
  using Fn = HANDLE (*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
  static const Fn platform = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "CreateThread"));
  {
    const std::string key = ModuleOf(__builtin_return_address(0)) + " -> " +
                            ModuleOf(reinterpret_cast<const void*>(start));
    std::lock_guard<std::mutex> lock(g_mu);
    ++g_started[key];
  }
  return platform(attributes, stack, start, parameter, flags, id);
}

namespace wholejob {
namespace {

class ThreadsJob : public WholeJob {
 protected:
  void SetUp() override {
    WholeJob::SetUp();
    sched_getaffinity(0, sizeof all_, &all_);
  }
  void TearDown() override { sched_setaffinity(0, sizeof all_, &all_); }

  // The threads started while the photograph printed, with the process (its
  // main thread, whose mask the threads it starts inherit) on `processors`
  // processors (0: all it had).
  std::map<std::string, int> PrintPhotograph(int processors) {
    cpu_set_t set = all_;
    if (processors > 0) {
      CPU_ZERO(&set);
      for (int c = 0, n = 0; c < CPU_SETSIZE && n < processors; ++c)
        if (CPU_ISSET(c, &all_)) CPU_SET(c, &set), ++n;
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    // A photograph large enough for every part of the enhancement and the
    // halftone engine to have work for all processors.
    const kv::print::Picture photo = kv::print::SamplePhoto(1600, 1200);
    const kv::raster::BitmapView view =
        kv::raster::MakeView(kv::raster::Format::Bgr24, photo.width, photo.height,
                             const_cast<uint8_t*>(photo.bits.data()), static_cast<ptrdiff_t>(photo.Stride()), true);
    const std::string file = folder_ + "/photo.png";
    EXPECT_TRUE(kv::raster::WritePng(view, file));
    kv::print::Settings s = QuickSettings();
    s.quality = -1;
    s.qualityName = "Photo";  // photo paper, the six-ink photo mode
    s.enhance = true;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_started.clear();
    }
    Printed p;
    decode_.pictures = false;
    EXPECT_TRUE(Print("kvdraw 1\npicture 36 36 324 252 " + file + "\n", s, &p));
    EXPECT_TRUE(p.report.queuePrinted) << p.report.queueError;
    EXPECT_TRUE(p.decodeError.empty()) << p.decodeError;
    EXPECT_EQ(sched_setaffinity(0, sizeof all_, &all_), 0);
    std::lock_guard<std::mutex> lock(g_mu);
    return g_started;
  }

  cpu_set_t all_{};
};

std::string Listed(const std::map<std::string, int>& started) {
  std::string s;
  for (const auto& [key, n] : started) s += "  " + key + ": " + std::to_string(n) + "\n";
  return s;
}

TEST_F(ThreadsJob, NoneStartedByTheJobModuleOrTheHalftoneEngine) {
  for (const int processors : {1, 0}) {
    SCOPED_TRACE(processors ? "one processor" : "all processors");
    const std::map<std::string, int> started = PrintPhotograph(processors);
    int ours = 0, all = 0;
    for (const auto& [key, n] : started) {
      all += n;
      const size_t arrow = key.find(" -> ");
      if (JobOrTone(key.substr(0, arrow)) || JobOrTone(key.substr(arrow + 4))) ours += n;
    }
    EXPECT_EQ(ours, 0) << "threads started, by caller -> start routine:\n" << Listed(started);
    // The count sees the threads the spooler side starts for the job.
    EXPECT_GT(all, 0) << "no thread seen at all";
  }
}

}  // namespace
}  // namespace wholejob
