// Threads, waits, events, semaphores, mutexes and critical sections.
#pragma once

#include "platform/base/kvbase.h"
