// The print spooler's interface of our platform.
#pragma once

#include <windows.h>

#include "platform/spooler/kvspooler.h"
