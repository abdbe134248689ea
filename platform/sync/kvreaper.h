// Threads the platform starts for itself or for CreateThread are joinable,
// and each one hands itself to the reaper as the last thing it does. The
// reaper joins them, and at process exit it joins every thread that has
// finished its work, so that no thread is still tearing itself down while
// the process runs its exit handlers.
#pragma once

#include <pthread.h>

namespace kv {

// Starts a joinable thread running `routine(arg)`; `attr` may be null.
// Returns 0 or the pthread_create error.
int StartReapedThread(const pthread_attr_t* attr, void* (*routine)(void*), void* arg);

// Called by a thread started by StartReapedThread when it ends: joins the
// threads that retired before it and leaves itself to be joined later.
void RetireThisThread();

}  // namespace kv
