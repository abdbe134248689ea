// Internal links between the sources of the sync part.
#pragma once

#include <memory>

#include "platform/sync/kvwaitable.h"

namespace kv {

// The waitable object a handle names, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<Waitable> LookupWaitable(HANDLE handle);

// Gives up the unnamed mutexes that the calling thread owns, as abandoned
// (the thread is ending).
void AbandonOwnedMutexes();

// Unnamed mutexes.
HANDLE NewLocalMutex(bool initialOwner);
BOOL ReleaseLocalMutex(Waitable& mutex);

// Named mutexes (kvnamedmutex.cpp): created (or opened when it exists,
// with ERROR_ALREADY_EXISTS) or only opened. Their InProcess() is false.
HANDLE NewNamedMutex(const char* name, bool initialOwner, bool create);
BOOL ReleaseNamedMutex(Waitable& mutex);

}  // namespace kv
