// Global memory and private heaps.
#pragma once

#include "platform/base/kvbase.h"
