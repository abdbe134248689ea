// Joins the platform's threads once they have ended.
#include "platform/sync/kvreaper.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace kv {
namespace {

struct Reaper {
  std::mutex lock;
  std::vector<pthread_t> retired;  // guarded by lock: ended, not yet joined
  bool exiting = false;            // guarded by lock: the exit handler has run
};

Reaper& TheReaper() {
  // Never destroyed: threads may retire while the process exits.
  static Reaper* reaper = new Reaper;
  return *reaper;
}

void JoinRetired(std::vector<pthread_t>& threads) {
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  threads.clear();
}

void JoinRetiredAtExit() {
  Reaper& reaper = TheReaper();
  std::vector<pthread_t> threads;
  {
    std::lock_guard<std::mutex> guard(reaper.lock);
    reaper.exiting = true;
    threads.swap(reaper.retired);
  }
  pthread_t self = pthread_self();
  for (pthread_t thread : threads)
    if (!pthread_equal(thread, self)) pthread_join(thread, nullptr);
}

}  // namespace

int StartReapedThread(const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(JoinRetiredAtExit); });
  pthread_t thread;
  return pthread_create(&thread, attr, routine, arg);
}

void RetireThisThread() {
  Reaper& reaper = TheReaper();
  std::vector<pthread_t> earlier;
  {
    std::lock_guard<std::mutex> guard(reaper.lock);
    if (reaper.exiting) {
      // Nobody joins after the exit handler: the thread ends on its own.
      pthread_detach(pthread_self());
      return;
    }
    earlier.swap(reaper.retired);
    reaper.retired.push_back(pthread_self());
  }
  // Threads that retired earlier have nothing left to do but end.
  JoinRetired(earlier);
}

}  // namespace kv
